# The Windows build's WebRTC (zelk-webrtc.dll and the stack beside it) against python3-aiortc,
# under Wine, with the viewer and Wine's own server inside a network namespace of the test's own
# (webrtc-wine-netns). Skipped (77) where namespaces are not available.
if(NOT TARGET zelk_webrtc)
  return()
endif()
target_compile_definitions(peer_connection_test PRIVATE ZELK_TEST_WEBRTC_MODULE)
zelk_webrtc_beside(peer_connection_test)
find_package(Boost 1.81 REQUIRED)
add_executable(screen_webrtc_win_test peer_connection_win_test.cc)
target_link_libraries(screen_webrtc_win_test PRIVATE zelk_screen Boost::headers ws2_32 mswsock
  GTest::gtest GTest::gtest_main)
target_include_directories(screen_webrtc_win_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
zelk_webrtc_beside(screen_webrtc_win_test)
add_test(NAME screen_webrtc_win
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/webrtc-wine-netns $<TARGET_FILE:screen_webrtc_win_test>)
set_tests_properties(screen_webrtc_win PROPERTIES
  SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_netns LABELS webrtc)

# A screen session over WebRTC with the real capturer and injector, against the same viewer.
add_executable(screen_session_webrtc_win_test session_webrtc_win_test.cc)
target_link_libraries(screen_session_webrtc_win_test PRIVATE zelk_screen Boost::headers ws2_32 mswsock
  GTest::gtest GTest::gtest_main)
target_include_directories(screen_session_webrtc_win_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
zelk_webrtc_beside(screen_session_webrtc_win_test)
add_test(NAME screen_session_webrtc_win
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/webrtc-wine-netns $<TARGET_FILE:screen_session_webrtc_win_test>)
set_tests_properties(screen_session_webrtc_win PROPERTIES
  SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_netns LABELS webrtc)
