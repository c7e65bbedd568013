# Windows: every PE file we ship carries a version resource and the program's icon group.
#
# The icon is drawn at build time by the tray's own drawing code (src/ui/icon.cc), compiled for
# the build machine (make_icon.cc, with the build machine's libpng), at every size Explorer and the taskbar ask for. The
# resources' revision comes from the header that buildinfo's zelk_version target rewrites at
# each build when the revision changes.
set(ZELK_REVISION_HEADER ${CMAKE_BINARY_DIR}/gen/zelk_revision.h)
set(ZELK_ICON ${CMAKE_BINARY_DIR}/gen/zelk.ico)
set(ZELK_ICON_SIZES 16 20 24 32 40 48 64 256)

find_program(ZELK_HOST_CXX NAMES g++ c++ REQUIRED)
set(make_icon ${CMAKE_BINARY_DIR}/gen/make-icon)
set(icon_sources ${CMAKE_SOURCE_DIR}/src/ui/make_icon.cc ${CMAKE_SOURCE_DIR}/src/ui/icon.cc
                 ${CMAKE_SOURCE_DIR}/src/ui/icon_png_linux.cc)
add_custom_command(OUTPUT ${make_icon}
  COMMAND ${ZELK_HOST_CXX} -std=c++20 -O1 -I${CMAKE_SOURCE_DIR}/src ${icon_sources} -lpng -o ${make_icon}
  DEPENDS ${icon_sources} ${CMAKE_SOURCE_DIR}/src/ui/icon.h
  COMMENT "Building the icon drawer for this machine"
  VERBATIM)
add_custom_command(OUTPUT ${ZELK_ICON}
  COMMAND ${make_icon} ${ZELK_ICON} ${ZELK_ICON_SIZES}
  DEPENDS ${make_icon}
  COMMENT "Drawing the program's icon"
  VERBATIM)
add_custom_target(zelk_icon DEPENDS ${ZELK_ICON})

# zelk_windows_resources(TARGET): the version resource and icon group for TARGET's file.
function(zelk_windows_resources target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZELK_FILE_TYPE VFT_APP)
  else()
    set(ZELK_FILE_TYPE VFT_DLL)
  endif()
  set(ZELK_ORIGINAL_FILENAME "$<TARGET_FILE_NAME:${target}>")
  string(REPLACE "\"" "\"\"" ZELK_RC_ORG_NAME "${ZELK_ORG_NAME}")  # a quote in an .rc string is doubled
  string(REPLACE "\\" "\\\\" ZELK_RC_ICON "${ZELK_ICON}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc
       INPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc APPEND PROPERTY
               OBJECT_DEPENDS ${ZELK_REVISION_HEADER} ${ZELK_ICON})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/gen)
  add_dependencies(${target} zelk_version zelk_icon)
endfunction()

# zelk_shipped_file(TARGET): TARGET's file as shipped. Release builds strip it and keep what debug
# information it has beside it (FILE.debug, linked by name) for reading crash stacks; then it is
# Authenticode-signed when a signing certificate is configured (cmake/authenticode-sign).
function(zelk_shipped_file target)
  set(commands)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    find_program(ZELK_OBJCOPY NAMES ${ZELK_MINGW_TRIPLE}-objcopy REQUIRED)
    list(APPEND commands
      COMMAND ${ZELK_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${ZELK_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD ${commands}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/authenticode-sign $<TARGET_FILE:${target}>
    COMMENT "$<TARGET_FILE_NAME:${target}> as shipped"
    VERBATIM)
endfunction()
