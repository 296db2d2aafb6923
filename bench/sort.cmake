# Cost of the framework's sort and of INI loads by input shape and size (include() from bench/CMakeLists.txt).
add_executable(sort_bench "${CMAKE_CURRENT_LIST_DIR}/sort_bench.cpp")
target_link_libraries(sort_bench PRIVATE yxframework)
set_target_properties(sort_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
