# Windows: the WebRTC module is built against the stack that scripts/setup-windows cross-builds
# from Debian's sources (windows-webrtc-stack.sh). The module, the stack's DLLs and its plugins
# are carried inside the program as one xz stream (pack_runtime.py) and unpacked on the first
# WebRTC session into a per-user folder, each file checked against the digests the build
# compiles in (webrtc_runtime_win.cc). Nothing of it is loaded from the program's own folder.
set_target_properties(zelk_webrtc PROPERTIES
  PREFIX ""  # zelk-webrtc.dll, the name the loader looks for
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})  # never beside a program
zelk_windows_resources(zelk_webrtc)
zelk_shipped_file(zelk_webrtc)

set(stack ${ZELK_MINGW_CACHE}/gst-webrtc)
set(pack ${CMAKE_BINARY_DIR}/gen/webrtc-runtime.xz)
set(ZELK_WEBRTC_PACK_RC ${CMAKE_BINARY_DIR}/gen/webrtc-runtime.rc CACHE INTERNAL "")
file(CONFIGURE OUTPUT ${ZELK_WEBRTC_PACK_RC} CONTENT
  "// The WebRTC runtime the program carries (src/screen/webrtc_win.cmake).\nZELK_RUNTIME RCDATA \"${pack}\"\n")
set(runtime_table ${CMAKE_CURRENT_BINARY_DIR}/webrtc_runtime_files.cc)
add_custom_command(OUTPUT ${pack} ${runtime_table}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/pack_runtime.py ${pack} ${runtime_table}
          ${stack}/runtime $<TARGET_FILE:zelk_webrtc>
  DEPENDS zelk_webrtc ${stack}/runtime.txt ${CMAKE_CURRENT_SOURCE_DIR}/pack_runtime.py
  COMMENT "Packing the WebRTC runtime the program carries"
  VERBATIM)
add_custom_target(zelk_webrtc_pack DEPENDS ${pack} ${runtime_table})

find_library(ZELK_LZMA lzma PATHS ${ZELK_MINGW_CACHE}/xz-utils/lib REQUIRED)
find_path(ZELK_LZMA_INCLUDE lzma.h PATHS ${ZELK_MINGW_CACHE}/xz-utils/include REQUIRED)
target_sources(zelk_screen_webrtc PRIVATE webrtc_runtime_win.cc ${runtime_table})
target_include_directories(zelk_screen_webrtc PRIVATE ${ZELK_LZMA_INCLUDE})
target_link_libraries(zelk_screen_webrtc PRIVATE zelk_buildinfo zelk_files ${ZELK_LZMA})

# zelk_webrtc_carried(TARGET): the program carries the runtime (resource ZELK_RUNTIME). The agent
# does; so do the test programs that start WebRTC, as the agent would.
function(zelk_webrtc_carried target)
  target_sources(${target} PRIVATE ${ZELK_WEBRTC_PACK_RC})
  set_property(SOURCE ${ZELK_WEBRTC_PACK_RC} APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/gen/webrtc-runtime.xz)
  add_dependencies(${target} zelk_webrtc_pack)
endfunction()
