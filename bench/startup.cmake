# The program's start-up (include() from bench/CMakeLists.txt): the time from
# starting Tavrel.exe to its tray icon, and its working set once idle. Starts
# the built program as a user starts it; needs a display (tools/bench).
add_executable(startup_bench "${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp"
               "${PROJECT_SOURCE_DIR}/tests/app/shell/ShellTestUtil.cpp")
target_include_directories(startup_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/app/shell" "${PROJECT_SOURCE_DIR}/tests/support")
target_link_libraries(startup_bench PRIVATE gdiplus shell32 ole32 psapi)
target_compile_definitions(startup_bench PRIVATE
  "YX_TAVREL_EXE=\"$<TARGET_FILE:Tavrel>\"" "YX_SCREENSHOT_DIR=\"${CMAKE_CURRENT_BINARY_DIR}\"")
set_target_properties(startup_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(startup_bench Tavrel dictionary)
