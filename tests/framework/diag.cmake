# The trace stream's local offset under three time zones. Wine takes a
# process's zone from its Unix TZ (not from an environment block a parent
# passes), so each zone is an entry of its own with TZ set for the Wine
# process; the test compares with YX_TEST_TZ_OFFSET and is skipped without it.
foreach(zone "Kolkata|Asia/Kolkata|+05:30" "GmtPlus5|Etc/GMT+5|-05:00" "Utc|UTC|+00:00")
  string(REPLACE "|" ";" parts "${zone}")
  list(GET parts 0 name)
  list(GET parts 1 tz)
  list(GET parts 2 offset)
  add_test(NAME TraceStreamTz.${name}
           COMMAND framework_diag_tests --gtest_filter=TraceStreamTz.*
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set_tests_properties(TraceStreamTz.${name} PROPERTIES
    ENVIRONMENT "TZ=${tz};YX_TEST_TZ_OFFSET=${offset}"
    LABELS unit TIMEOUT 120
    # A skipped run must not pass for a checked one.
    FAIL_REGULAR_EXPRESSION "SKIPPED|0 tests")
endforeach()
