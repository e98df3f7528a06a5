#!/bin/bash
# Installs what is missing, builds the two programs the main job runs, and runs
# it: a simulated unit on loopback, a capture of a few seconds of its samples
# with kaltrion-cmd into a csv file, the unit stopped again.
# The build goes to build/ with the default preset, as scripts/test.sh builds,
# which later builds the rest there. Its output goes to build/quickstart-build.log,
# shown when the build fails; on a terminal one line shows its progress.
#   KALTRION_QUICKSTART_OUT   the csv file (default: build/quickstart-capture.csv)
#   KALTRION_QUICKSTART_BIN   a build folder to take the programs from, without
#                             installing or building (the tests use it)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(kaltrion-cmd kaltrion-sim)

# progress LOG: on the terminal, Ninja's last "[done/total]" in LOG, every half second.
progress(){
	local step
	while :; do
		step="$(grep -o '^\[[0-9]*/[0-9]*\]' "$1" 2>/dev/null | tail -n 1 || true)"
		if [ -n "$step" ]; then
			printf '\r  %s' "$step"
		fi
		sleep 0.5
	done
}

build(){
	local log="$PWD/build/quickstart-build.log" t0=$SECONDS rc=0 progress_pid="" steps
	mkdir -p build
	: >"$log"
	echo "Building ${targets[*]} in build/ ..."
	if [ -t 1 ]; then
		progress "$log" &
		progress_pid=$!
		trap 'kill "$progress_pid" 2>/dev/null || true' EXIT
	fi
	scripts/build.sh default "${targets[@]}" >"$log" 2>&1 || rc=$?
	if [ -n "$progress_pid" ]; then
		kill "$progress_pid" 2>/dev/null || true
		wait "$progress_pid" 2>/dev/null || true
		trap - EXIT
		printf '\r\033[K'
	fi
	if [ "$rc" -ne 0 ]; then
		echo "The build failed; its log ($log):" >&2
		cat "$log" >&2
		exit 1
	fi
	steps="$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 | tr -d '[]' | cut -d/ -f2 || true)"
	echo "Built in $((SECONDS - t0)) s (${steps:-no} build steps; log: build/quickstart-build.log)."
}

if [ -n "${KALTRION_QUICKSTART_BIN:-}" ]; then
	bin="$KALTRION_QUICKSTART_BIN"
else
	scripts/deps.sh
	build
	bin="$PWD/build"
fi
address=127.0.0.61		# a loopback address of its own, so a unit at 127.0.0.1 is left alone
rate=8000			# samples per second
seconds=3
out="${KALTRION_QUICKSTART_OUT:-$PWD/build/quickstart-capture.csv}"
log="$(mktemp)"
sim_pid=""

stop_sim(){
	if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
		kill -TERM "$sim_pid" 2>/dev/null || true
		wait "$sim_pid" 2>/dev/null || true
	fi
	sim_pid=""
	rm -f "$log"
}
trap stop_sim EXIT

echo "Starting a simulated unit on $address ..."
"$bin/sim/kaltrion-sim" --address "$address" --no-pty --serial QUICK0001 >"$log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
	grep -q '^tcp ' "$log" && break
	kill -0 "$sim_pid" 2>/dev/null || break
	sleep 0.1
done
if ! grep -q '^tcp ' "$log"; then
	echo "The simulated unit did not start:" >&2
	cat "$log" >&2
	exit 1
fi

"$bin/cmd/kaltrion-cmd" -d "vrexn://$address" -i
echo "Capturing $seconds s at $rate samples/s ..."
rm -f "$out"
"$bin/cmd/kaltrion-cmd" -d "vrexn://$address" -s "$rate" -c $((rate * seconds)) -f csv -o "$out"

echo "Stopping the simulated unit."
stop_sim
trap - EXIT

lines=$(wc -l <"$out")
echo "Captured $lines samples of 16 channels (one line per sample) into:"
echo "  $out"
