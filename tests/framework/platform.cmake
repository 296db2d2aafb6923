# Fixtures of the platform tests, made at build time beside the test program
# (platform-fixtures/): a small test library with resources (a version block in
# two languages, string blocks, a message table, an icon group) and its signed,
# unsigned and tampered copies with the two test CAs' certificates. The signing
# keys are made for each build and never leave a temporary folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(YX_OPENSSL openssl REQUIRED)
find_program(YX_OSSLSIGNCODE osslsigncode REQUIRED)
string(REGEX REPLACE "windres$" "windmc" yx_windmc_default "${CMAKE_RC_COMPILER}")
find_program(YX_WINDMC NAMES "${yx_windmc_default}" i686-w64-mingw32-windmc REQUIRED)

set(yx_pf_src "${CMAKE_CURRENT_SOURCE_DIR}/platform/fixtures")
set(yx_pf_out "${CMAKE_CURRENT_BINARY_DIR}/platform-fixtures")
set(yx_pf_gen "${CMAKE_CURRENT_BINARY_DIR}/platform-fixtures-src")
set(yx_pf_script "${yx_pf_src}/make_fixtures.py")

add_custom_command(OUTPUT "${yx_pf_out}/Icons.ico"
  COMMAND "${Python3_EXECUTABLE}" -B "${yx_pf_script}" icons "${yx_pf_out}"
  DEPENDS "${yx_pf_script}"
  COMMENT "Platform test icons" VERBATIM)
add_custom_command(OUTPUT "${yx_pf_gen}/TestMsg.rc" "${yx_pf_gen}/MSG00409.bin"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${yx_pf_gen}"
  COMMAND "${YX_WINDMC}" -r "${yx_pf_gen}" -h "${yx_pf_gen}" "${yx_pf_src}/TestMsg.mc"
  DEPENDS "${yx_pf_src}/TestMsg.mc"
  COMMENT "Platform test message table" VERBATIM)

add_library(yx_platform_testmod SHARED "${yx_pf_src}/TestMod.c" "${yx_pf_src}/TestMod.rc")
target_include_directories(yx_platform_testmod PRIVATE "${yx_pf_gen}" "${yx_pf_out}")
set_source_files_properties("${yx_pf_src}/TestMod.rc" PROPERTIES
  OBJECT_DEPENDS "${yx_pf_out}/Icons.ico;${yx_pf_gen}/TestMsg.rc;${yx_pf_gen}/MSG00409.bin")
set_target_properties(yx_platform_testmod PROPERTIES
  OUTPUT_NAME YxTestMod PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY "${yx_pf_out}" LIBRARY_OUTPUT_DIRECTORY "${yx_pf_out}"
  ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
target_link_options(yx_platform_testmod PRIVATE -nostdlib -nostartfiles -Wl,-e,_DllMain@12 -s)
target_link_libraries(yx_platform_testmod PRIVATE kernel32)

set(yx_pf_signed "")
foreach(f YxTestMod-unsigned.dll YxTestMod-leaf-a.dll YxTestMod-leaf-b.dll YxTestMod-self.dll
          YxTestMod-tampered.dll ca-a.cer ca-b.cer)
  list(APPEND yx_pf_signed "${yx_pf_out}/${f}")
endforeach()
add_custom_command(OUTPUT ${yx_pf_signed}
  COMMAND "${Python3_EXECUTABLE}" -B "${yx_pf_script}" sign "$<TARGET_FILE:yx_platform_testmod>" "${yx_pf_out}"
  DEPENDS yx_platform_testmod "${yx_pf_script}"
  COMMENT "Platform test signatures" VERBATIM)
add_custom_target(framework_platform_fixtures ALL DEPENDS ${yx_pf_signed})
add_dependencies(framework_platform_tests framework_platform_fixtures)
