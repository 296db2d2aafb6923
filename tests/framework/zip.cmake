# The zip storages' tests reach the adapter and the writer through their
# private headers, build fixtures with the zip container itself, and read the
# archives Python's zipfile wrote for the container's own tests.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
target_include_directories(framework_zip_tests PRIVATE
  "${PROJECT_SOURCE_DIR}/src/framework" "${PROJECT_SOURCE_DIR}/tests/zipcore")
target_link_libraries(framework_zip_tests PRIVATE zipcore)
add_dependencies(framework_zip_tests zipcore_py_archives)
target_compile_definitions(framework_zip_tests PRIVATE "YXZIP_PY_DIR=\"${CMAKE_BINARY_DIR}/tests/zipcore/pyzip\"")

# The interop tests write their archives, with a list of what each must hold,
# only when told where (they are skipped in the discovered run); the check then
# reads them with Python's zipfile and Info-ZIP's unzip.
set(yx_zip_out "${CMAKE_CURRENT_BINARY_DIR}/zipout")
add_test(NAME ArcZipInterop.Written
         COMMAND framework_zip_tests --gtest_filter=ArcZipInterop.*
         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_test(NAME ArcZipInterop.CheckedByZipfileAndUnzip
         COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/zip/check_zipout.py" "${yx_zip_out}")
set_tests_properties(ArcZipInterop.Written PROPERTIES
  ENVIRONMENT "YX_ZIP_INTEROP_OUT=${yx_zip_out}"
  FIXTURES_SETUP zip_written LABELS unit TIMEOUT 600
  # A skipped run must not pass for a written one.
  FAIL_REGULAR_EXPRESSION "SKIPPED|0 tests")
set_tests_properties(ArcZipInterop.CheckedByZipfileAndUnzip PROPERTIES
  FIXTURES_REQUIRED zip_written LABELS unit TIMEOUT 600)
