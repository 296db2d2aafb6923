# The clipboard's suites: a program of their own, because the Wine session has
# one clipboard for every program of the run. They take it through a resource
# lock, and leave it empty.
file(GLOB yx_clipboard_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/clipboard/*.cpp")
yx_add_test(framework_clipboard_tests SOURCES ${yx_clipboard_test_sources} LIBS yxframework
            DISPLAY RESOURCE_LOCK clipboard)
target_include_directories(framework_clipboard_tests PRIVATE "${yx_test_support}")
