# The Windows build's WebRTC (zelk-webrtc.dll and its stack, carried by the program) against python3-aiortc,
# under Wine, with the viewer and Wine's own server inside a network namespace of the test's own
# (webrtc-wine-netns). Skipped (77) where namespaces are not available.
if(NOT TARGET zelk_webrtc)
  return()
endif()
target_compile_definitions(peer_connection_test PRIVATE ZELK_TEST_WEBRTC_MODULE)
zelk_webrtc_carried(peer_connection_test)
find_package(Boost 1.81 REQUIRED)

# One Windows test program under Wine beside the viewer, in the namespace of its own.
function(zelk_webrtc_wine_test name source)
  add_executable(${name}_test ${source})
  target_link_libraries(${name}_test PRIVATE zelk_screen Boost::headers ws2_32 mswsock GTest::gtest GTest::gtest_main
                                              zelk_test_watchdog)
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  zelk_webrtc_carried(${name}_test)
  add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/webrtc-wine-netns $<TARGET_FILE:${name}_test>)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_netns LABELS webrtc)
endfunction()

zelk_webrtc_wine_test(screen_webrtc_win peer_connection_win_test.cc)
# A screen session over WebRTC with the real capturer and injector, against the same viewer.
zelk_webrtc_wine_test(screen_session_webrtc_win session_webrtc_win_test.cc)

# The carried runtime: unpacking, reuse, repair of damaged and foreign files, and the one folder
# the module is loaded from (a DLL that marks its loading stands in for a tampered module).
zelk_test(webrtc_runtime_test SOURCES webrtc_runtime_win_test.cc DEPS zelk_screen_webrtc zelk_files zelk_base
  LABELS webrtc)
zelk_webrtc_carried(webrtc_runtime_test)
add_dependencies(webrtc_runtime_test planted_zelk_webrtc)
target_compile_definitions(webrtc_runtime_test PRIVATE ZELK_PLANTED_WEBRTC_RELPATH="$<PATH:RELATIVE_PATH,$<TARGET_FILE:planted_zelk_webrtc>,$<TARGET_FILE_DIR:webrtc_runtime_test>>")
