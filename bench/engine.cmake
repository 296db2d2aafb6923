# The typing engine's costs inside the keyboard callback and of opening the
# shipped dictionary (include() from bench/CMakeLists.txt).
add_executable(engine_bench "${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp")
target_link_libraries(engine_bench PRIVATE yxengine psapi)
target_compile_definitions(engine_bench PRIVATE "YX_DB_DAT=\"${YX_OUTPUT_DIR}/Db.Dat\"")
set_target_properties(engine_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(engine_bench dictionary)
