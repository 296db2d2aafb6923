# The conversion of the last word: the field check and the conversions over a
# simulated field, and end to end in the target program's fields. Both change
# the language hot key's setting and the end-to-end runs type and use the
# clipboard: the program holds the desktop and the clipboard.
file(GLOB yx_engine_convert_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/convert/*.cpp")
yx_add_test(engine_convert_tests
            SOURCES ${yx_engine_convert_sources} "${CMAKE_CURRENT_SOURCE_DIR}/desktop/DesktopUtil.cpp"
                    "${CMAKE_CURRENT_SOURCE_DIR}/EngineTestUtil.cpp"
            LIBS yxengine DISPLAY RESOURCE_LOCK desktop clipboard)
target_include_directories(engine_convert_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}"
                                                        "${CMAKE_CURRENT_SOURCE_DIR}/desktop")
add_dependencies(engine_convert_tests engine_test_fixtures engine_target)
