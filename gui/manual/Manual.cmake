# The on-line manual: a Qt Help collection (kaltrion.qhc with kaltrion.qch) built by
# qhelpgenerator beside the kaltrion-gui program, checked after every build of it
# (help namespace and section anchors, by check_manual.py with Python's sqlite3),
# and installed beside the program. Included by gui/CMakeLists.txt.
set(KALTRION_HELP_NAMESPACE "tarq.kaltrion-gui" CACHE INTERNAL "Help namespace of the manual")
find_program(KALTRION_QHELPGENERATOR qhelpgenerator
  HINTS /usr/lib/qt5/bin /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/qt5/bin NO_DEFAULT_PATH)
find_program(KALTRION_QHELPGENERATOR qhelpgenerator)
if(NOT KALTRION_QHELPGENERATOR)
  message(FATAL_ERROR "qhelpgenerator (Debian: qhelpgenerator-qt5) is needed to build the manual")
endif()
set(KALTRION_MANUAL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with sqlite3, which checks the built manual")

set(manual_src ${CMAKE_CURRENT_SOURCE_DIR}/manual)
set(manual_work ${CMAKE_CURRENT_BINARY_DIR}/manual)
configure_file(${manual_src}/kaltrion.qhp.in ${manual_work}/kaltrion.qhp @ONLY)
configure_file(${manual_src}/kaltrion.qhcp ${manual_work}/kaltrion.qhcp COPYONLY)
configure_file(${manual_src}/Kaltrion-gui-manual.html ${manual_work}/Kaltrion-gui-manual.html COPYONLY)

add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kaltrion.qhc ${CMAKE_CURRENT_BINARY_DIR}/kaltrion.qch
  COMMAND ${CMAKE_COMMAND} -E rm -f kaltrion.qhc kaltrion.qch
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          ${KALTRION_QHELPGENERATOR} kaltrion.qhcp -o kaltrion.qhc -s
  COMMAND ${CMAKE_COMMAND} -E copy kaltrion.qhc kaltrion.qch ${CMAKE_CURRENT_BINARY_DIR}
  COMMAND ${KALTRION_MANUAL_PYTHON} ${manual_src}/check_manual.py
          ${CMAKE_CURRENT_BINARY_DIR}/kaltrion.qhc ${KALTRION_HELP_NAMESPACE}
  WORKING_DIRECTORY ${manual_work}
  DEPENDS ${manual_work}/kaltrion.qhp ${manual_work}/kaltrion.qhcp ${manual_work}/Kaltrion-gui-manual.html
          ${manual_src}/check_manual.py
  COMMENT "Building and checking the manual (kaltrion.qhc, kaltrion.qch)"
  VERBATIM)
add_custom_target(kaltrion_manual ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/kaltrion.qhc ${CMAKE_CURRENT_BINARY_DIR}/kaltrion.qch)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kaltrion.qhc ${CMAKE_CURRENT_BINARY_DIR}/kaltrion.qch
  DESTINATION ${CMAKE_INSTALL_BINDIR})
