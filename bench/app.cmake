# The benchmarks that start the built Tavrel.exe as a user starts it
# (include() from bench/CMakeLists.txt); they need a display (tools/bench).
#   startup_bench: from the start to the tray icon, and the working set idle;
#   properties_bench: from the request to open the properties window to the
#   window shown with its first update done.
foreach(yx_bench IN ITEMS startup properties)
  add_executable(${yx_bench}_bench "${CMAKE_CURRENT_LIST_DIR}/${yx_bench}_bench.cpp"
                 "${PROJECT_SOURCE_DIR}/tests/app/shell/ShellTestUtil.cpp")
  target_include_directories(${yx_bench}_bench PRIVATE "${CMAKE_CURRENT_LIST_DIR}"
    "${PROJECT_SOURCE_DIR}/tests/app/shell" "${PROJECT_SOURCE_DIR}/tests/support")
  target_link_libraries(${yx_bench}_bench PRIVATE gdiplus shell32 ole32 psapi)
  target_compile_definitions(${yx_bench}_bench PRIVATE
    "YX_TAVREL_EXE=\"$<TARGET_FILE:Tavrel>\"" "YX_SCREENSHOT_DIR=\"${CMAKE_CURRENT_BINARY_DIR}\"")
  set_target_properties(${yx_bench}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(${yx_bench}_bench Tavrel dictionary)
endforeach()
