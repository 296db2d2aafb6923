# Throughput benchmark of the zip container (include() from bench/CMakeLists.txt).
add_executable(zipcore_bench "${CMAKE_CURRENT_LIST_DIR}/zipcore_bench.cpp")
target_include_directories(zipcore_bench PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../tests/zipcore")
target_link_libraries(zipcore_bench PRIVATE zipcore)
set_target_properties(zipcore_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
