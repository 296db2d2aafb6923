# The engine's clipboard formats: a program of their own over the real
# clipboard of the Wine session, which they take through the resource lock and
# leave empty.
yx_add_test(engine_clipformats_tests SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/clip/ClipFormatsTest.cpp" LIBS yxengine
            DISPLAY RESOURCE_LOCK clipboard)
target_include_directories(engine_clipformats_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
