# Opening the properties window (include() from bench/CMakeLists.txt): the time
# from the request to open it to the window shown with its first update done.
# Runs the built program as a user starts it; needs a display (tools/bench).
add_executable(properties_bench "${CMAKE_CURRENT_LIST_DIR}/properties_bench.cpp"
               "${PROJECT_SOURCE_DIR}/tests/app/shell/ShellTestUtil.cpp")
target_include_directories(properties_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/app/shell" "${PROJECT_SOURCE_DIR}/tests/support")
target_link_libraries(properties_bench PRIVATE gdiplus shell32 ole32)
target_compile_definitions(properties_bench PRIVATE
  "YX_TAVREL_EXE=\"$<TARGET_FILE:Tavrel>\"" "YX_SCREENSHOT_DIR=\"${CMAKE_CURRENT_BINARY_DIR}\"")
set_target_properties(properties_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(properties_bench Tavrel dictionary)
