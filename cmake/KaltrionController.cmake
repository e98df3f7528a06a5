# One controller per program.
#
# The GUI (kaltrion_gui) and the command-line tool (kaltrion_cmdlib) each have
# a controller class named Control, each in a namespace of its own. A program
# is built around one of them: a target that links both libraries (directly or
# through others) is refused when CMake generates the build, with an error
# that names the property KALTRION_ONE_CONTROL_CLASS_PER_PROGRAM and the two
# targets: "The INTERFACE_KALTRION_ONE_CONTROL_CLASS_PER_PROGRAM property of
# "kaltrion_cmdlib" does not agree with the value ... already determined for
# "<target>"".
#
# kaltrion_controller_library(<target>) marks a library as one that brings a
# controller; each such library gives the property its own value, and CMake
# requires the values that one target gathers from its link dependencies to
# agree (COMPATIBLE_INTERFACE_STRING).
function(kaltrion_controller_library target)
  set_property(TARGET ${target} PROPERTY INTERFACE_KALTRION_ONE_CONTROL_CLASS_PER_PROGRAM ${target})
  set_property(TARGET ${target} APPEND PROPERTY COMPATIBLE_INTERFACE_STRING KALTRION_ONE_CONTROL_CLASS_PER_PROGRAM)
endfunction()
