# Test executables: GoogleTest programs run under Wine through the
# cross-compiling emulator. Test cases are listed when the tests run (never
# during the build, which must not start Wine).
include(GoogleTest)

# yx_add_test(<name> SOURCES files... [LIBS targets...] [DISPLAY] [OWN_MAIN] [LABELS l...]
#             [RESOURCE_LOCK resources...])
# DISPLAY marks tests that create windows and need the harness's X display.
# OWN_MAIN: the program's own main starts GoogleTest (after acting as a child
# process when its command line says so).
# RESOURCE_LOCK names what the tests must have to themselves. "desktop" (the
# keys, the focus and the foreground window) and "clipboard" are a Wine
# session's: a program that names either gets a session of its own (a prefix
# under the build folder, an Xvfb display and a wineserver, started before its
# first test and stopped after its last: tools/wine-session), so such programs
# run beside each other and beside the rest, while the tests of one program run
# one at a time. Any other name is an ordinary CTest resource lock.
# SLOW names the program's tests that take tens of seconds of a core: a build
# folder's first run, which knows no test times yet, starts them first, so that
# none of them is left to the end of the run.
function(yx_add_test name)
  cmake_parse_arguments(T "DISPLAY;OWN_MAIN" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;SLOW" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # Helpers every test program may use (tests/support).
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  set(labels ${T_LABELS})
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  set(own_session OFF)
  set(locks "")
  foreach(lock IN LISTS T_RESOURCE_LOCK)
    if(lock STREQUAL "desktop" OR lock STREQUAL "clipboard")
      set(own_session ON)
    else()
      list(APPEND locks "${lock}")
    endif()
  endforeach()
  if(own_session)
    list(APPEND labels own_session)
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
  if(own_session)
    set(session "${CMAKE_BINARY_DIR}/wine-sessions/${name}")
    list(APPEND locks "${name}_session")
    # COST: a first run (no times measured yet) starts these chains of tests
    # early, so that the longest of them is not left to the end.
    string(APPEND props " FIXTURES_REQUIRED ${name}_session ENVIRONMENT \"YX_TEST_SESSION=${session}\" COST 100")
    # The session's start makes a new prefix (wineboot) on a build folder's
    # first run; it goes first, beside the other tests.
    add_test(NAME ${name}.session.start COMMAND "${PROJECT_SOURCE_DIR}/tools/wine-session" start "${session}")
    add_test(NAME ${name}.session.stop COMMAND "${PROJECT_SOURCE_DIR}/tools/wine-session" stop "${session}")
    set_tests_properties(${name}.session.start PROPERTIES FIXTURES_SETUP ${name}_session
      LABELS "${labels}" TIMEOUT 300 COST 1000)
    set_tests_properties(${name}.session.stop PROPERTIES FIXTURES_CLEANUP ${name}_session
      LABELS "${labels}" TIMEOUT 60)
  endif()
  if(locks)
    string(APPEND props " RESOURCE_LOCK \"${locks}\"")
  endif()
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake")
  file(WRITE "${props_file}"
    "foreach(yx_test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${yx_test}\" PROPERTIES ${props})\n"
    "endforeach()\n")
  foreach(slow IN LISTS T_SLOW)
    file(APPEND "${props_file}"
      "list(FIND ${name}_TESTS \"${slow}\" yx_at)\n"
      "if(NOT yx_at EQUAL -1)\n"
      "  set_tests_properties(\"${slow}\" PROPERTIES COST 200)\n"
      "endif()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()
