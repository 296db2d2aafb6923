# The keyboard callback's time of one automatic conversion (include() from
# bench/CMakeLists.txt). The engine opens Db.Dat beside its module: the
# shipped one is copied beside the program. Needs a display (tools/bench).
# The application's side is the engine tests' stand-in.
add_executable(conversion_bench "${CMAKE_CURRENT_LIST_DIR}/conversion_bench.cpp"
               "${PROJECT_SOURCE_DIR}/tests/engine/EngineTestUtil.cpp")
target_include_directories(conversion_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/engine")
target_link_libraries(conversion_bench PRIVATE yxengine)
set_target_properties(conversion_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(conversion_bench dictionary)
add_custom_command(TARGET conversion_bench POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${YX_OUTPUT_DIR}/Db.Dat" "$<TARGET_FILE_DIR:conversion_bench>/Db.Dat"
  VERBATIM)
