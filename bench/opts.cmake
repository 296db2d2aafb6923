# Cost of option texts by size: cut, store and write back (include() from bench/CMakeLists.txt).
add_executable(opts_bench "${CMAKE_CURRENT_LIST_DIR}/opts_bench.cpp")
target_link_libraries(opts_bench PRIVATE yxframework)
set_target_properties(opts_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
