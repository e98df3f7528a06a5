#!/bin/bash
# The skip patterns of tests/tools/TestSkips.cmake on sample outputs of QtTest
# programs and Python unittest runs, as ctest judges them: a run whose every
# case skipped is a skip, one with some cases run stays a pass, one with a
# failure fails. Each case is a test of a small project that prints the output
# and exits with the status given.
# Arguments: build dir, source dir.
set -euo pipefail
src="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

# name | pattern (qt or py) | output (printf format) | exit status | ctest's outcome
cat >"$dir/cases" <<'EOF'
qt_all_skipped|qt|PASS   : T::initTestCase()\nSKIP   : T::a() no tool\nSKIP   : T::b() no tool\nPASS   : T::cleanupTestCase()\nTotals: 2 passed, 0 failed, 2 skipped, 0 blacklisted, 2ms\n|0|Skipped
qt_init_skipped|qt|SKIP   : T::initTestCase() no tool\nPASS   : T::cleanupTestCase()\nTotals: 1 passed, 0 failed, 1 skipped, 0 blacklisted, 6ms\n|0|Skipped
qt_some_skipped|qt|SKIP   : T::a() no tool\nTotals: 3 passed, 0 failed, 1 skipped, 0 blacklisted, 5ms\n|0|Passed
qt_ten_of_twenty_skipped|qt|Totals: 12 passed, 0 failed, 10 skipped, 0 blacklisted, 5ms\n|0|Passed
qt_none_skipped|qt|Totals: 4 passed, 0 failed, 0 skipped, 0 blacklisted, 2ms\n|0|Passed
qt_failed_and_skipped|qt|SKIP   : T::a() no tool\nFAIL!  : T::b() boom\nTotals: 2 passed, 1 failed, 1 skipped, 0 blacklisted, 9ms\n|1|Failed
py_one_skipped|py|test_a (m.T.test_a) ... skipped 'no tool'\n\n------\nRan 1 test in 0.001s\n\nOK (skipped=1)\n|0|Skipped
py_all_twelve_skipped|py|Ran 12 tests in 3.456s\n\nOK (skipped=12)\n|0|Skipped
py_class_skipped|py|setUpClass (m.T) ... skipped 'no tool'\n\nRan 0 tests in 0.000s\n\nOK (skipped=1)\n|0|Skipped
py_two_of_twelve_skipped|py|Ran 12 tests in 3.456s\n\nOK (skipped=2)\n|0|Passed
py_one_of_eleven_skipped|py|Ran 11 tests in 3.456s\n\nOK (skipped=1)\n|0|Passed
py_none_skipped|py|Ran 3 tests in 0.010s\n\nOK\n|0|Passed
py_failed_and_skipped|py|Ran 2 tests in 0.001s\n\nFAILED (failures=1, skipped=1)\n|1|Failed
EOF

mkdir -p "$dir/p" "$dir/out"
while IFS='|' read -r name kind output status want; do
	printf "$output" >"$dir/out/$name"
done <"$dir/cases"
cat >"$dir/p/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
include($src/tests/tools/TestSkips.cmake)
file(STRINGS $dir/cases cases)
foreach(c \${cases})
  string(REPLACE "|" ";" f "\${c}")
  list(GET f 0 name)
  list(GET f 1 kind)
  list(GET f 3 status)
  add_test(NAME \${name} COMMAND sh -c "cat $dir/out/\${name}; exit \${status}")
  if(kind STREQUAL "qt")
    set_tests_properties(\${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\${KALTRION_QTTEST_SKIP_REGEX}")
  else()
    set_tests_properties(\${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\${KALTRION_UNITTEST_SKIP_REGEX}")
  endif()
endforeach()
EOF
cmake -S "$dir/p" -B "$dir/b" >"$dir/cmake.log" 2>&1 || { cat "$dir/cmake.log"; exit 1; }
(cd "$dir/b" && ctest) >"$dir/ctest.log" 2>&1 || true

failures=0
while IFS='|' read -r name kind output status want; do
	line="$(grep -E "Test +#[0-9]+: $name " "$dir/ctest.log" || true)"
	case "$want" in
	Skipped) grep -q 'Skipped' <<<"$line" || { echo "FAIL: $name: not a skip: $line"; failures=$((failures + 1)); };;
	Passed) grep -q ' Passed ' <<<"$line" || { echo "FAIL: $name: not a pass: $line"; failures=$((failures + 1)); };;
	Failed) grep -q 'Failed' <<<"$line" || { echo "FAIL: $name: not a failure: $line"; failures=$((failures + 1)); };;
	esac
done <"$dir/cases"
[ "$failures" -eq 0 ] || { cat "$dir/ctest.log"; exit 1; }
echo "PASS"
