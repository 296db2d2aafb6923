# Cost of parsing, walking and freeing HTML by nesting depth (include() from bench/CMakeLists.txt).
add_executable(gumbo_bench "${CMAKE_CURRENT_LIST_DIR}/gumbo_bench.cpp")
target_link_libraries(gumbo_bench PRIVATE yxframework)
set_target_properties(gumbo_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
