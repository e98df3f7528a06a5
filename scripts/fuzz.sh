#!/bin/bash
# Runs the libFuzzer targets of the fuzz build (cmake --preset fuzz && cmake --build
# --preset fuzz) for a bounded time each, starting from their seed corpora.
#   scripts/fuzz.sh SECONDS [NAME...]     # default: every target in build-fuzz/
# New inputs go to a scratch folder (the checked-in corpora stay as they are); a
# finding is kept in build-fuzz/findings/ and ends the script with status 1. One
# line per target, in the order given: executions and the outcome.
#   FUZZ_PARALLEL=N  fuzz N targets at a time (default 2), each for SECONDS
#   FUZZ_JOBS=N      run N fuzzing processes per target (libFuzzer -jobs/-workers)
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
seconds="${1:?usage: scripts/fuzz.sh SECONDS [NAME...]}"
shift
root="$PWD"
bin="$root/build-fuzz/tests/fuzz"
jobs="${FUZZ_JOBS:-1}"
parallel="${FUZZ_PARALLEL:-2}"
findings="$root/build-fuzz/findings"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
	for f in "$bin"/fuzz_*; do names+=("${f##*/fuzz_}"); done
	# Nothing fuzzed is no pass.
	if [ ${#names[@]} -eq 0 ]; then
		echo "fuzz: no fuzz target in $bin (cmake --preset fuzz && cmake --build --preset fuzz)"
		exit 1
	fi
fi
mkdir -p "$findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fuzz NAME: one target for the given seconds, in a folder of its own; its line
# goes to $work/NAME.line, and $work/NAME.failed marks a finding.
fuzz(){
	local name="$1" exe="$bin/fuzz_$1" dir="$work/$1"
	local log="$dir/run.log"
	if [ ! -x "$exe" ]; then
		echo "fuzz_$name: not built (cmake --build --preset fuzz)" >"$work/$name.line"
		touch "$work/$name.failed"
		return
	fi
	mkdir -p "$dir/corpus"
	# -close_fd_mask=1: the library's diagnostics on stdout would only slow the search.
	local args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -close_fd_mask=1
		-print_final_stats=1 -artifact_prefix="$findings/${name}-")
	if [ "$jobs" -gt 1 ]; then
		args+=(-jobs="$jobs" -workers="$jobs")
	fi
	if (cd "$dir" && "$exe" "${args[@]}" "$dir/corpus" "$root/tests/fuzz/corpus_$name") >"$log" 2>&1; then
		local runs
		runs=$(cat "$log" "$dir"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ { n += $2 } END { print n + 0 }')
		echo "fuzz_$name: $runs runs in ${seconds} s, no finding" >"$work/$name.line"
	else
		{
			echo "fuzz_$name: FINDING (kept in $findings/):"
			cat "$log" "$dir"/fuzz-*.log 2>/dev/null | grep -E 'ERROR|runtime error|SUMMARY|Test unit written' | head -20 || tail -30 "$log"
		} >"$work/$name.line"
		touch "$work/$name.failed"
	fi
}

running=0
for name in "${names[@]}"; do
	if [ "$running" -ge "$parallel" ]; then
		wait -n || true
		running=$((running - 1))
	fi
	fuzz "$name" &
	running=$((running + 1))
done
wait || true

status=0
for name in "${names[@]}"; do
	cat "$work/$name.line"
	[ -e "$work/$name.failed" ] && status=1
done
exit $status
