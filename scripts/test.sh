#!/bin/bash
# Installs what is missing, builds, and runs every test: the default build, the
# ASan+UBSan build, a TSan build of the threaded tests, a clang UBSan build, and
# each fuzz target for a short time. One line per stage with its time. A stage's
# output goes to build-logs/<stage>.log; the end of it is shown when the stage
# fails. A failed stage does not stop the later ones (a failed build skips its
# tests); the exit status is 1 when any stage failed.
# A test that fails is run once more on its own: a test that then passes does not
# fail the stage, but its name stands in the stage's line ("passed on rerun"), and
# the first run's output stays in the log.
#   KALTRION_STAGES="default asan"   run only these presets (default: all of them)
#   KALTRION_FUZZ_SECONDS=N          seconds per fuzz target (default 20)
set -uo pipefail
cd "$(dirname "$0")/.."
logs=build-logs
mkdir -p "$logs"
jobs="$(nproc)"
presets="${KALTRION_STAGES:-default asan tsan clang-ubsan fuzz}"
fuzz_seconds="${KALTRION_FUZZ_SECONDS:-20}"
failed=()
flaky=()

# cpu: CPU seconds (user + system) used by this script's finished children so far.
# (times runs in this shell, not in a command substitution's.)
cpu_children(){
	times >"$logs/.times"
	cpu=$(tail -n 1 "$logs/.times" | awk '{ n = 0; for(i = 1; i <= 2; i++){ split($i, t, "m"); n += t[1] * 60 + t[2] } printf "%d", n }')
}

# stage NAME COMMAND...: runs COMMAND with its output in build-logs/NAME.log; one line
# with the wall-clock time and the CPU time it took.
stage(){
	local name="$1"
	shift
	local t0=$SECONDS c0 log="$logs/$name.log" ok=0
	cpu_children
	c0=$cpu
	"$@" >"$log" 2>&1 || ok=1
	cpu_children
	if [ $ok -eq 0 ]; then
		local summary
		summary="$(grep -hoE '[0-9]+% tests passed.*|^fuzz_[a-z]+: [0-9]+ runs' "$log" | paste -sd' ' | cut -c1-200)"
		summary="$summary$(grep -hE '^passed on rerun: ' "$log" | sed 's/^/; /' | cut -c1-200)"
		grep -q '^passed on rerun: ' "$log" && flaky+=("$name")
		printf '%-18s %5d s (CPU %5d s)  ok  %s\n' "$name" $((SECONDS - t0)) $((cpu - c0)) "$summary"
		return 0
	fi
	printf '%-18s %5d s (CPU %5d s)  FAILED (%s), its end:\n' "$name" $((SECONDS - t0)) $((cpu - c0)) "$log"
	tail -n 40 "$log" | sed 's/^/    /'
	failed+=("$name")
	return 1
}

# tests PRESET: runs the preset's tests; those that fail run once more.
tests(){
	local p="$1" dir=build failed_file
	[ "$p" = default ] || dir="build-$p"
	failed_file="$dir/Testing/Temporary/LastTestsFailed.log"
	rm -f "$failed_file"
	ctest --preset "$p" -j"$jobs" && return 0
	[ -s "$failed_file" ] || return 1
	local names
	names="$(cut -d: -f2- "$failed_file" | paste -sd' ')"
	echo "== the failed tests once more: $names"
	ctest --preset "$p" -j"$jobs" --rerun-failed || return 1
	echo "passed on rerun: $names"
}

start=$SECONDS
stage deps scripts/deps.sh || exit 1
for p in $presets; do
	case "$p" in
	fuzz)
		stage build-fuzz scripts/build.sh fuzz && stage fuzz scripts/fuzz.sh "$fuzz_seconds"
		;;
	*)
		stage "build-$p" scripts/build.sh "$p" && stage "test-$p" tests "$p"
		;;
	esac
done

[ ${#flaky[@]} -eq 0 ] || echo "tests that failed once and passed on rerun, in: ${flaky[*]} (see their logs)"
if [ ${#failed[@]} -eq 0 ]; then
	echo "all stages passed in $((SECONDS - start)) s"
	exit 0
fi
echo "failed: ${failed[*]} (after $((SECONDS - start)) s)"
exit 1
