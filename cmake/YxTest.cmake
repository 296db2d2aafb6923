# Test executables: GoogleTest programs run under Wine through the
# cross-compiling emulator. Test cases are listed when the tests run (never
# during the build, which must not start Wine).
include(GoogleTest)

# yx_add_test(<name> SOURCES files... [LIBS targets...] [DISPLAY] [OWN_MAIN] [LABELS l...]
#             [RESOURCE_LOCK resources...])
# DISPLAY marks tests that create windows and need the harness's X display.
# OWN_MAIN: the program's own main starts GoogleTest (after acting as a child
# process when its command line says so).
# RESOURCE_LOCK names what the tests share with other programs of the run and
# must have to themselves (the one clipboard of the Wine session: "clipboard").
function(yx_add_test name)
  cmake_parse_arguments(T "DISPLAY;OWN_MAIN" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set(labels ${T_LABELS})
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  if(T_RESOURCE_LOCK)
    # Tests that share the session's desktop or clipboard run one at a time;
    # the full run gives them a phase of their own after the others, so that
    # their timing-bound steps (a copy answered within 500 ms) do not compete
    # with a machine full of parallel tests.
    list(APPEND labels exclusive)
  endif()
  # The discovery passes each property's value on as one word: a list (of
  # labels, of locks) would keep only its first and spill the rest into the
  # property names. The first goes through the discovery; the whole lists are
  # set again on the tests it found, after their file has been read.
  list(GET labels 0 first_label)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${first_label}" TIMEOUT 120)
  set(props "LABELS \"${labels}\"")
  if(T_RESOURCE_LOCK)
    string(APPEND props " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
  endif()
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake")
  file(WRITE "${props_file}"
    "foreach(yx_test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${yx_test}\" PROPERTIES ${props})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()
