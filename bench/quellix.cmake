# Loading and running a root layout of the built-in documents' size, per stage
# (include() from bench/CMakeLists.txt).
add_executable(quellix_bench "${CMAKE_CURRENT_LIST_DIR}/quellix_bench.cpp")
target_link_libraries(quellix_bench PRIVATE -Wl,--whole-archive yxgui -Wl,--no-whole-archive)
set_target_properties(quellix_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
