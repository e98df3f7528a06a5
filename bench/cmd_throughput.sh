#!/bin/bash
# Capture throughput of kaltrion-cmd against sigrok-cli (not run by CI).
#
# A simulated unit on loopback pushes its blocks as fast as the connection takes
# (kaltrion-sim --fast); kaltrion-cmd captures N samples of its 16 channels into
# a csv and a kaltr file. In the same run sigrok-cli's demo driver writes a csv
# of 16 analog channels and the same N samples. Each figure is samples per second
# over the whole program run (start, connection and set-up included; keep N
# large so that they do not count). Prints one line per case.
#
# Usage: bench/cmd_throughput.sh [build dir (default build)] [samples (default 2000000)] [runs (default 3)]
set -uo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
samples="${2:-2000000}"
runs="${3:-3}"
address=127.0.0.62
dir="$(mktemp -d)"
sim_pid=""

cleanup(){
	if [ -n "$sim_pid" ]; then
		kill -TERM "$sim_pid" 2>/dev/null
		wait "$sim_pid" 2>/dev/null
	fi
	rm -rf "$dir"
}
trap cleanup EXIT

if ! command -v sigrok-cli >/dev/null; then
	SUDO=""
	[ "$(id -u)" -ne 0 ] && SUDO=sudo
	echo "Installing sigrok-cli ..."
	$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends sigrok-cli
fi

now(){ date +%s.%N; }
rate(){ awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.0f", n / (b - a) }'; }

"$build/sim/kaltrion-sim" --address "$address" --no-pty --fast >"$dir/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^tcp ' "$dir/sim.log" && break; sleep 0.1; done
grep -q '^tcp ' "$dir/sim.log" || { cat "$dir/sim.log"; echo "kaltrion-sim did not start"; exit 1; }

echo "samples: $samples, 16 channels, $runs runs each; figures in samples/s (best, all runs)"
for format in csv kaltr; do
	results=""
	best=0
	for r in $(seq "$runs"); do
		t0=$(now)
		"$build/cmd/kaltrion-cmd" -d "vrexn://$address" -s 1000000 -c "$samples" -f "$format" \
			-o "$dir/capture.$format" >"$dir/cmd.out" 2>"$dir/cmd.err"
		status=$?
		t1=$(now)
		if [ $status -ne 0 ]; then
			results="$results failed($(head -c 80 "$dir/cmd.err" | tr '\n' ' '))"
			continue
		fi
		x=$(rate "$samples" "$t0" "$t1")
		results="$results $x"
		[ "$x" -gt "$best" ] && best=$x
	done
	size=$(stat -c %s "$dir/capture.$format" 2>/dev/null || echo 0)
	printf "kaltrion-cmd %-6s %10s  (runs:%s; file %s bytes)\n" "$format" "$best" "$results" "$size"
	rm -f "$dir/capture.$format"
done

results=""
best=0
for r in $(seq "$runs"); do
	t0=$(now)
	sigrok-cli --driver demo:logic_channels=0:analog_channels=16 --config samplerate=1000000000 \
		--samples "$samples" -O csv -o "$dir/sigrok.csv" >/dev/null 2>&1
	status=$?
	t1=$(now)
	if [ $status -ne 0 ]; then
		results="$results failed"
		continue
	fi
	x=$(rate "$samples" "$t0" "$t1")
	results="$results $x"
	[ "$x" -gt "$best" ] && best=$x
done
size=$(stat -c %s "$dir/sigrok.csv" 2>/dev/null || echo 0)
printf "sigrok-cli   %-6s %10s  (runs:%s; file %s bytes; demo driver, 16 analog channels)\n" "csv" "$best" "$results" "$size"
