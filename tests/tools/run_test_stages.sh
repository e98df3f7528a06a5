#!/bin/bash
# The test stages of scripts/test.sh decide from ctest's outcome and logs:
# a test that fails and passes on its rerun passes the stage (named as such),
# anything else that failed, skipped in CI or left a sanitizer report fails
# it. Each case runs scripts/test.sh (stage "default" only) on a small project
# of one test, which behaves in its first and second run as the case says.
# Arguments: build dir, source dir.
set -euo pipefail
src="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

mkdir -p "$dir/p/scripts"
cp "$src/scripts/test.sh" "$src/scripts/build.sh" "$dir/p/scripts/"
printf '#!/bin/bash\nexit 0\n' >"$dir/p/scripts/deps.sh"
chmod +x "$dir/p/scripts/"*.sh
cat >"$dir/p/CMakePresets.json" <<'EOF'
{
  "version": 6,
  "configurePresets": [ { "name": "default", "generator": "Ninja", "binaryDir": "${sourceDir}/build" } ],
  "buildPresets": [ { "name": "default", "configurePreset": "default" } ],
  "testPresets": [ { "name": "default", "configurePreset": "default", "output": { "outputOnFailure": true } } ]
}
EOF
cat >"$dir/p/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(stages NONE)
enable_testing()
file(READ ${CMAKE_SOURCE_DIR}/plan plan)
if(NOT plan MATCHES "^none")
  add_test(NAME one COMMAND sh ${CMAKE_SOURCE_DIR}/one.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(one PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
EOF
# one.sh: does what line <run> of the file "plan" says (pass, fail, skip,
# skip-allowed, report: passes with a sanitizer's report in its output,
# qt-some-skipped and py-some-skipped: passes with one of its cases skipped, as
# a QtTest program and a Python unittest run print it); with the plan "none"
# the project has no test.
cat >"$dir/p/one.sh" <<'EOF'
n=$(($(cat "$1/runs" 2>/dev/null || echo 0) + 1))
echo "$n" >"$1/runs"
case "$(sed -n "${n}p" "$1/plan")" in
pass) exit 0;;
skip) echo "[  SKIPPED ] 1 test"; exit 0;;
skip-allowed) echo "no private network namespace (a TSan build keeps this a skip in CI)"; echo "[  SKIPPED ] 1 test"; exit 0;;
qt-some-skipped) printf 'SKIP   : T::a() no tool\nTotals: 3 passed, 0 failed, 1 skipped, 0 blacklisted, 5ms\n'; exit 0;;
py-some-skipped) printf 'Ran 2 tests in 0.001s\n\nOK (skipped=1)\n'; exit 0;;
report) echo "x.cpp:1:2: runtime error: signed integer overflow"; exit 0;;
*) exit 1;;
esac
EOF

failures=0
# name | CI | first run, rerun | exit status of scripts/test.sh | text its output holds
while IFS='|' read -r name ci plan want text; do
	rm -rf "$dir/p/build" "$dir/p/build-logs" "$dir/p/runs"
	tr ' ' '\n' <<<"$plan" >"$dir/p/plan"
	got=0
	CI="$ci" KALTRION_STAGES=default bash "$dir/p/scripts/test.sh" >"$dir/out" 2>&1 || got=$?
	if [ "$got" != "$want" ] || ! grep -q -s -- "$text" "$dir/out" "$dir/p/build-logs/test-default.log"; then
		echo "FAIL: $name: exit $got (wanted $want), looked for \"$text\":"
		cat "$dir/out"
		failures=$((failures + 1))
	fi
done <<'EOF'
passes|true|pass|0|all stages passed
fails, passes on the rerun|true|fail pass|0|passed on rerun: one
fails twice|true|fail fail|1|failed: test-default
skips in CI|true|skip|1|skipped, which CI does not allow
skips in CI where the skip is allowed|true|skip-allowed|0|all stages passed
skips outside CI|false|skip|0|all stages passed
passes with a QtTest case skipped in CI|true|qt-some-skipped|1|CI installs every tool): one
passes with a unittest case skipped in CI|true|py-some-skipped|1|CI installs every tool): one
fails, skips on the rerun in CI|true|fail skip|1|skipped, which CI does not allow
passes with a sanitizer report|false|report|1|sanitizer reports in: one
fails, passes on the rerun with a report|false|fail report|1|sanitizer reports in: one
no test at all|true|none|1|No tests were found
EOF
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
