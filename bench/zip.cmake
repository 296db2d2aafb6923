# Throughput of the zip storages (include() from bench/CMakeLists.txt): the
# dictionary Db.Dat read through the typing engine's road, and 50 MiB written
# and read back through the storages' streams, as zipcore_bench does through
# the container alone.
add_executable(zip_bench "${CMAKE_CURRENT_LIST_DIR}/zip_bench.cpp")
target_include_directories(zip_bench PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../tests/zipcore" "${PROJECT_SOURCE_DIR}/src/engine")
target_link_libraries(zip_bench PRIVATE yxframework zipcore)
target_compile_definitions(zip_bench PRIVATE "YX_DB_DAT=\"${YX_OUTPUT_DIR}/Db.Dat\"")
set_target_properties(zip_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(zip_bench dictionary)
