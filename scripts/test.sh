#!/bin/bash
# Installs what is missing, builds, and runs every test: the default build, the
# ASan+UBSan build, a TSan build of the threaded tests, a clang UBSan build, and
# each fuzz target for a short time. One line per stage with its time. A stage's
# output goes to build-logs/<stage>.log; the end of it is shown when the stage
# fails. A failed stage does not stop the later ones (a failed build skips its
# tests); the exit status is 1 when any stage failed.
# A test that fails is run once more on its own: a test that then passes does not
# fail the stage, but its name stands in the stage's line ("passed on rerun"), and
# the first run's output stays in the log. A sanitizer's report in any test's
# output fails the stage, also when the test passed or passed on its rerun. With
# CI=true a test that ctest reports as skipped fails the stage too (see
# tests/tools/TestSkip.h for the one skip CI allows).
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

# reports DIR: the sanitizer reports in the output of the tests ctest ran last in
# DIR, one line each with its test's name. LastTest.log holds every test's whole
# output, also that of tests that passed (a report of a program a test ran).
reports(){
	awk '/^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); name = $0; next }
		/^Output:$/ { output = 1; next }
		/^<end of output>$/ { output = 0; next }
		output && /runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|SUMMARY: [A-Za-z]*Sanitizer/ {
			print name ": " $0 }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# skips DIR CTEST_OUTPUT: the tests with skips that CI does not allow: those ctest
# reported as skipped, and those that skipped some of their cases and passed (a
# QtTest program's "SKIP   :" line, a Python unittest run's "OK (skipped=N)"; a
# GoogleTest case is a test of its own). All but those whose output says that
# the skip stays one in CI (a TSan build without a private network namespace,
# tests/tools/TestSkip.h).
skips(){
	local names
	names="$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$2")"
	awk -v names="$names" '
		BEGIN { n = split(names, a, "\n"); for(i = 1; i <= n; i++) if(a[i] != "") skipped[a[i]] = 1 }
		/^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); name = $0; next }
		/^Output:$/ { output = 1; next }
		/^<end of output>$/ { output = 0; next }
		output && (/^SKIP   : / || /^OK \(skipped=[0-9]+/) { skipped[name] = 1 }
		/keeps this a skip in CI/ { allowed[name] = 1 }
		END { for(t in skipped) if(!(t in allowed)) print t }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null | sort
}

# tests PRESET: runs the preset's tests; those that fail run once more.
tests(){
	local p="$1" dir=build failed_file out rc found skipped=""
	[ "$p" = default ] || dir="build-$p"
	failed_file="$dir/Testing/Temporary/LastTestsFailed.log"
	out="$logs/.ctest-$p"
	rm -f "$failed_file"
	# A build that made no tests fails: "No tests were found" is no pass.
	ctest --preset "$p" -j"$jobs" --no-tests=error 2>&1 | tee "$out"
	rc=${PIPESTATUS[0]}
	found="$(reports "$dir")"
	[ "${CI:-}" = true ] && skipped="$(skips "$dir" "$out" | paste -sd' ')"
	if [ "$rc" -ne 0 ] && [ -s "$failed_file" ]; then
		local names
		names="$(cut -d: -f2- "$failed_file" | paste -sd' ')"
		echo "== the failed tests once more: $names"
		ctest --preset "$p" -j"$jobs" --rerun-failed 2>&1 | tee "$out"
		[ "${PIPESTATUS[0]}" -eq 0 ] && rc=0 && echo "passed on rerun: $names"
		found="$found${found:+$'\n'}$(reports "$dir")"
		found="$(printf '%s\n' "$found" | sed '/^$/d')"
		# A test that failed and then skipped did not pass.
		[ "${CI:-}" = true ] && skipped="$skipped${skipped:+ }$(skips "$dir" "$out" | paste -sd' ')"
	fi
	if [ -n "$found" ]; then
		echo "== sanitizer reports (the stage fails, whatever the tests' outcome):"
		printf '%s\n' "$found" | head -n 30
		echo "sanitizer reports in: $(printf '%s\n' "$found" | cut -d: -f1 | sort -u | paste -sd' ')"
		rc=1
	fi
	if [ -n "$skipped" ]; then
		echo "skipped, which CI does not allow (CI installs every tool): $skipped"
		rc=1
	fi
	return "$rc"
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
