# The HTTP client's tests: a program of their own that talks to a server the
# run starts for itself (tests/framework/net/http/http_fixture.py: plain HTTP
# and HTTPS on 127.0.0.1, ports chosen by the system). The server is a CTest
# fixture; its ports and test CA reach the tests through the file named in
# YX_TEST_HTTP. Never the internet.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(yx_http_dir "${CMAKE_CURRENT_BINARY_DIR}/net-http")
set(yx_http_fixture "${CMAKE_CURRENT_SOURCE_DIR}/net/http/http_fixture.py")

file(GLOB net_http_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/net/http/*.cpp")
add_executable(framework_net_http_tests ${net_http_sources})
target_link_libraries(framework_net_http_tests PRIVATE yxframework GTest::gtest_main)
target_include_directories(framework_net_http_tests PRIVATE "${yx_test_support}")
set_target_properties(framework_net_http_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
gtest_discover_tests(framework_net_http_tests
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
  PROPERTIES LABELS unit TIMEOUT 120 FIXTURES_REQUIRED net_http ENVIRONMENT "YX_TEST_HTTP=${yx_http_dir}/server.txt")

add_test(NAME NetHttpServer.Start COMMAND "${Python3_EXECUTABLE}" "${yx_http_fixture}" start "${yx_http_dir}")
set_tests_properties(NetHttpServer.Start PROPERTIES FIXTURES_SETUP net_http LABELS unit TIMEOUT 60)
add_test(NAME NetHttpServer.Stop COMMAND "${Python3_EXECUTABLE}" "${yx_http_fixture}" stop "${yx_http_dir}")
set_tests_properties(NetHttpServer.Stop PROPERTIES FIXTURES_CLEANUP net_http LABELS unit TIMEOUT 60)
