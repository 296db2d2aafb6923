# Accuracy of the automatic conversion on running text (include() from
# bench/CMakeLists.txt): prose typed key by key through the engine's layout
# decision over the shipped Db.Dat, in its own layout and in the other one.
# Without text files as arguments it types the prose of the fortune packages
# (tools/packages/bench.txt): quotations with their authors' initials, quotes,
# brackets, numbers and line breaks.
set(yx_accuracy_fortunes /usr/share/games/fortunes)
set(yx_accuracy_en literature wisdom humorists people love education politics science)
set(yx_accuracy_ru book citates life knowledge love education polit friendship relations truth time work success
    war wealth human_being)
list(TRANSFORM yx_accuracy_en PREPEND "\"${yx_accuracy_fortunes}/")
list(TRANSFORM yx_accuracy_en APPEND "\"")
list(TRANSFORM yx_accuracy_ru PREPEND "\"${yx_accuracy_fortunes}/ru/")
list(TRANSFORM yx_accuracy_ru APPEND "\"")
list(JOIN yx_accuracy_en "," yx_accuracy_en)
list(JOIN yx_accuracy_ru "," yx_accuracy_ru)

add_executable(accuracy_bench "${CMAKE_CURRENT_LIST_DIR}/accuracy_bench.cpp")
target_link_libraries(accuracy_bench PRIVATE yxengine)
target_compile_definitions(accuracy_bench PRIVATE "YX_ACCURACY_DB=\"${YX_OUTPUT_DIR}/Db.Dat\""
                                                  "YX_ACCURACY_EN=${yx_accuracy_en}" "YX_ACCURACY_RU=${yx_accuracy_ru}")
set_target_properties(accuracy_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(accuracy_bench dictionary)
