# Patterns of ctest's SKIP_REGULAR_EXPRESSION for tests that are not GoogleTest
# cases (tests/tools/run_skip_patterns.sh checks them on sample outputs).
#
# A QtTest program or a Python unittest run whose every case skipped shows as a
# skip too. One that ran some of its cases and skipped others stays a pass (with
# CI=true scripts/test.sh fails on those skips as well); a run in which anything
# failed matches neither.
# QtTest counts initTestCase and cleanupTestCase as passed: a run whose own
# cases all skipped has at most two passes.
set(KALTRION_QTTEST_SKIP_REGEX "Totals: [0-2] passed, 0 failed, [1-9][0-9]* skipped")
# unittest: "Ran N tests" and then "OK (skipped=N)", the same N; ctest's regular
# expressions have no back-references, so there is one for each N up to 100. A
# test class skipped in its setUpClass runs none.
set(KALTRION_UNITTEST_SKIP_REGEX "Ran 0 tests in [0-9.]+s[\r\n]+OK \\(skipped=[0-9]+\\)")
foreach(n RANGE 1 100)
  list(APPEND KALTRION_UNITTEST_SKIP_REGEX "Ran ${n} tests? in [0-9.]+s[\r\n]+OK \\(skipped=${n}\\)")
endforeach()
