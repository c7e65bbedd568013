# Windows: the WebRTC module is built against the stack that scripts/setup-windows cross-builds
# from Debian's sources (windows-webrtc-stack.sh). Its DLLs, and its GStreamer plugins in
# gstreamer-1.0, go beside the module, so the folder of zelk-agent.exe holds everything a user
# runs; the module loads the plugins of its own folder only (gst_plugins_win.cc).
set_target_properties(zelk_webrtc PROPERTIES PREFIX "")  # zelk-webrtc.dll, the name the loader looks for
zelk_windows_resources(zelk_webrtc)
zelk_split_debug(zelk_webrtc)

# zelk_webrtc_runtime(NAME DIR [MODULE]): a target NAME that copies the stack's DLLs and plugins
# into DIR whenever the stack changes, and with MODULE the module as well.
function(zelk_webrtc_runtime name dir)
  set(stack ${ZELK_MINGW_CACHE}/gst-webrtc)
  set(outputs ${dir}/gst-webrtc-runtime.stamp)
  add_custom_command(OUTPUT ${dir}/gst-webrtc-runtime.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/gstreamer-1.0
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${stack}/runtime ${dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/gst-webrtc-runtime.stamp
    DEPENDS ${stack}/runtime.txt
    COMMENT "WebRTC stack DLLs beside the programs in ${dir}"
    VERBATIM)
  if("MODULE" IN_LIST ARGN)
    add_custom_command(OUTPUT ${dir}/zelk-webrtc.dll
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zelk_webrtc> ${dir}/zelk-webrtc.dll
      DEPENDS zelk_webrtc
      VERBATIM)
    list(APPEND outputs ${dir}/zelk-webrtc.dll)
  endif()
  add_custom_target(${name} DEPENDS ${outputs})
endfunction()

zelk_webrtc_runtime(zelk_webrtc_runtime ${ZELK_WEBRTC_MODULE_DIR})
add_dependencies(zelk_webrtc zelk_webrtc_runtime)

# A test program that loads the module: it and the stack beside the program, as for the agent.
function(zelk_webrtc_beside target)
  get_target_property(dir ${target} BINARY_DIR)
  string(MAKE_C_IDENTIFIER "zelk_webrtc_in_${dir}" copy)  # one copy per folder
  if(NOT TARGET ${copy})
    zelk_webrtc_runtime(${copy} ${dir} MODULE)
  endif()
  add_dependencies(${target} ${copy})
endfunction()
