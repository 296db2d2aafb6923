# Cost of one log line with every column (include() from bench/CMakeLists.txt).
add_executable(log_bench "${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp")
target_link_libraries(log_bench PRIVATE yxframework)
set_target_properties(log_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
