# The WebRTC peer connection (included by this folder's CMakeLists.txt).
#
# zelk_screen_webrtc: the portable part (candidate JSON, ICE server URLs, NewPeerConnection,
# the module loader). zelk_webrtc: the GStreamer backend as a module of its own,
# libzelk-webrtc.so or zelk-webrtc.dll, which NewPeerConnection loads on the first WebRTC
# session, so an agent that never shares its screen never maps GStreamer. It is written beside
# the agent program; on Linux development builds also find it there from the test programs.
# Windows builds it against the stack that scripts/setup-windows cross-builds (pkg-config sees
# only that one there), and the program carries module and stack inside (webrtc_win.cmake).
zelk_filter_platform(webrtc_sources
  peer_connection.cc ice_servers.cc peer_connection_module.cc webrtc_loader_posix.cc webrtc_loader_win.cc)
add_library(zelk_screen_webrtc STATIC ${webrtc_sources})
target_include_directories(zelk_screen_webrtc PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zelk_screen_webrtc PUBLIC zelk_proto zelk_base PRIVATE ${CMAKE_DL_LIBS})

if(WIN32 AND NOT EXISTS ${ZELK_MINGW_CACHE}/gst-webrtc/runtime.txt)
  # NewPeerConnection then answers "webrtc is not available in this build".
  message(WARNING "no WebRTC for Windows in this build: scripts/setup-windows builds its stack")
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELK_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-sdp-1.0 gstreamer-webrtc-1.0)
set(ZELK_WEBRTC_MODULE_DIR ${CMAKE_BINARY_DIR}/src/app)  # beside zelk-agent
zelk_filter_platform(webrtc_module_sources peer_connection_gst.cc sctp_sent.cc gst_plugins_posix.cc gst_plugins_win.cc)
add_library(zelk_webrtc MODULE ${webrtc_module_sources})
set_target_properties(zelk_webrtc PROPERTIES
  OUTPUT_NAME zelk-webrtc
  LIBRARY_OUTPUT_DIRECTORY ${ZELK_WEBRTC_MODULE_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(zelk_webrtc PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zelk_webrtc PRIVATE PkgConfig::ZELK_GST Threads::Threads)
if(NOT ZELK_SANITIZE AND NOT ZELK_BUILD_FUZZ)  # the sanitizers' symbols come from the program
  target_link_options(zelk_webrtc PRIVATE -Wl,--no-undefined)
endif()
add_dependencies(zelk_screen_webrtc zelk_webrtc)
target_compile_definitions(zelk_screen_webrtc PRIVATE ZELK_HAVE_WEBRTC_MODULE)
if(ZELK_DEV_BUILD AND NOT WIN32)
  target_compile_definitions(zelk_screen_webrtc PRIVATE ZELK_WEBRTC_BUILD_DIR="${ZELK_WEBRTC_MODULE_DIR}")
endif()
if(WIN32)
  include(webrtc_win.cmake)
endif()
