# The selection's conversion and case inversion end to end: the target's
# field, the keys typed into it and the real clipboard the actions borrow.
file(GLOB yx_engine_selection_sources CONFIGURE_DEPENDS "${yx_engine_test_dir}/selection/*.cpp")
yx_add_test(engine_selection_tests SOURCES ${yx_engine_selection_sources}
            "${yx_engine_test_dir}/desktop/DesktopUtil.cpp" "${yx_engine_test_dir}/EngineTestUtil.cpp"
            LIBS yxengine DISPLAY RESOURCE_LOCK desktop clipboard)
target_include_directories(engine_selection_tests PRIVATE "${yx_engine_test_dir}" "${yx_engine_test_dir}/desktop")
add_dependencies(engine_selection_tests engine_test_fixtures engine_target)
