# Helpers for the Qt tests of the widget toolkit and the GUI.
#
# kaltrion_qt_test(<name> [SOURCES <file>...] [LIBS <target>...] [FATAL_WARNINGS])
#   A QtTest program from <name>.cpp (or SOURCES), run by ctest on the offscreen
#   platform with a private HOME and XDG folders (KALTRION_QTEST_MAIN, QtTestEnv.h).
#   It links the modal-box watcher, the widget toolkit and LIBS (e.g. kaltrion_gui).
#   With KALTRION_TESTS_THREADED_ONLY a program named in KALTRION_TESTS_WITHOUT_THREADS
#   (tests/CMakeLists.txt) is not made.
#   FATAL_WARNINGS runs it with QT_FATAL_WARNINGS=1, so any Qt warning (a connect to
#   a slot that does not exist, for one) ends the test with a failure.
#
# kaltrion_e2e_test(<name> [SCRIPT <file.py>] [SPLIT <TestCaseClass>])
#   An end-to-end test: <name>.py (or SCRIPT) run by /usr/bin/python3 with the runner
#   module kaltrion_e2e (tests/qttools) on its path; it gets the build folder in
#   KALTRION_BINARY_DIR and keeps its screenshots and logs in
#   <build>/test-artifacts/<name>/. The programs it runs are built by the default
#   target (ctest builds nothing).
#   SPLIT makes one ctest test <name>.<method> of every test_ method of that class in
#   the script, each with its artefacts in <build>/test-artifacts/<name>/<method>/: the
#   cases run side by side, and each has the whole time-out to itself.
# In ASan builds the tests (and the GUI's GoogleTest programs) run with the
# suppressions of lsan-qt.supp (Qt's platform plugins keep what they make at
# start); in TSan builds with those of tsan-qt.supp (what Qt shares between
# threads under its own locks).
set(KALTRION_QT_SANITIZER_ENV "")
if(KALTRION_SANITIZE STREQUAL "address")
  set(KALTRION_QT_SANITIZER_ENV
    LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-qt.supp)
elseif(KALTRION_SANITIZE STREQUAL "thread")
  # Thread-sanitizer builds: the queued calls Qt posts between threads (tsan-qt.supp).
  set(KALTRION_QT_SANITIZER_ENV
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan-qt.supp")
endif()

function(kaltrion_qt_test name)
  cmake_parse_arguments(arg "FATAL_WARNINGS" "" "SOURCES;LIBS" ${ARGN})
  if(KALTRION_TESTS_THREADED_ONLY AND name IN_LIST KALTRION_TESTS_WITHOUT_THREADS)
    return()
  endif()
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${name}.cpp)
  endif()
  add_executable(${name} ${arg_SOURCES})
  kaltrion_test_code(${name})
  # The ASan build checks the test's own code for addressing faults only: its
  # undefined-behaviour checks of Qt's inline code took a third of the build's
  # time. The widget toolkit and the GUI library the tests drive keep them.
  if(KALTRION_SANITIZE STREQUAL "address")
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE kaltrion_qttesttools ${arg_LIBS})
  target_compile_definitions(${name} PRIVATE
    KALTRION_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KALTRION_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set(env QT_QPA_PLATFORM=offscreen ${KALTRION_QT_SANITIZER_ENV})
  if(arg_FATAL_WARNINGS)
    list(APPEND env QT_FATAL_WARNINGS=1)
  endif()
  # A run whose cases all skipped shows as a skip (tests/CMakeLists.txt).
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300 LABELS gui
    SKIP_REGULAR_EXPRESSION "${KALTRION_QTTEST_SKIP_REGEX}")
endfunction()

set(KALTRION_PYTHON3 /usr/bin/python3 CACHE FILEPATH "Debian's Python 3, which runs the end-to-end tests")

function(kaltrion_e2e_test name)
  cmake_parse_arguments(arg "" "SCRIPT;SPLIT" "" ${ARGN})
  if(NOT arg_SCRIPT)
    set(arg_SCRIPT ${name}.py)
  endif()
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/${arg_SCRIPT})
  if(arg_SPLIT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
    file(STRINGS ${script} defs REGEX "^    def test_[A-Za-z0-9_]+\\(self")
    set(cases "")
    foreach(def ${defs})
      string(REGEX REPLACE "^    def (test_[A-Za-z0-9_]+)\\(self.*" "\\1" method "${def}")
      list(APPEND cases ${method})
    endforeach()
  else()
    set(cases "")
  endif()
  set(common_env PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/qttools KALTRION_BINARY_DIR=${PROJECT_BINARY_DIR}
    ${KALTRION_QT_SANITIZER_ENV})
  set(tests "")
  if(cases)
    foreach(method ${cases})
      add_test(NAME ${name}.${method}
        COMMAND ${KALTRION_PYTHON3} ${script} -v ${arg_SPLIT}.${method})
      set(env ${common_env} KALTRION_TEST_NAME=${name}/${method})
      set_tests_properties(${name}.${method} PROPERTIES ENVIRONMENT "${env}")
      list(APPEND tests ${name}.${method})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${KALTRION_PYTHON3} ${script} -v)
    set(env ${common_env} KALTRION_TEST_NAME=${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    set(tests ${name})
  endif()
  # A guard against a hang only: every wait inside has its own deadline, and a
  # busy 2-core machine takes minutes for twenty program starts.
  set_tests_properties(${tests} PROPERTIES TIMEOUT 600 LABELS "gui;e2e"
    SKIP_REGULAR_EXPRESSION "${KALTRION_UNITTEST_SKIP_REGEX}")
  # Not in TSan builds: the X11, GLX and GLib libraries a program on a real display
  # goes through are not instrumented, and ThreadSanitizer reports their own locking.
  # The offscreen Qt tests cover the same threads there.
  if(KALTRION_SANITIZE STREQUAL "thread")
    set_tests_properties(${tests} PROPERTIES DISABLED TRUE)
  endif()
endfunction()
