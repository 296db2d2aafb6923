# Cost of the wipe-on-free hook on ordinary frees (include() from bench/CMakeLists.txt).
add_executable(heapwipe_bench "${CMAKE_CURRENT_LIST_DIR}/heapwipe_bench.cpp")
target_link_libraries(heapwipe_bench PRIVATE yxcore)
set_target_properties(heapwipe_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
