# Cross build for 64-bit Windows with MinGW-w64 (posix thread model: std::jthread needs it).
# Libraries Debian does not package for MinGW (OpenSSL, libjpeg-turbo, GoogleTest, the WebRTC
# stack) come from scripts/setup-windows, which builds them into a cache outside the repository.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ZELK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZELK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZELK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED ENV{ZELK_MINGW_CACHE})
  set(ZELK_MINGW_CACHE "$ENV{ZELK_MINGW_CACHE}" CACHE PATH "Libraries built by scripts/setup-windows")
else()
  set(ZELK_MINGW_CACHE "$ENV{HOME}/.cache/zelk-mingw" CACHE PATH "Libraries built by scripts/setup-windows")
endif()

# Only the MinGW sysroot and the cached prefixes: never the build machine's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH
  /usr/${ZELK_MINGW_TRIPLE}
  ${ZELK_MINGW_CACHE}/openssl
  ${ZELK_MINGW_CACHE}/libjpeg-turbo
  ${ZELK_MINGW_CACHE}/googletest
  ${ZELK_MINGW_CACHE}/boost
  ${ZELK_MINGW_CACHE}/xz-utils
  ${ZELK_MINGW_CACHE}/gst-webrtc)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${ZELK_MINGW_CACHE}/openssl)

# One self-contained executable: no libstdc++/libgcc/winpthread DLLs beside it. The same for
# DLLs of our own (the WebRTC module).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config sees only the WebRTC stack built by scripts/setup-windows (GStreamer, glib), never
# the build machine's packages.
set(ENV{PKG_CONFIG_LIBDIR} ${ZELK_MINGW_CACHE}/gst-webrtc/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Tests run as Windows programs through Wine, by way of the test script (it keeps Wine's
# own background services off CTest's pipes; scripts/test-windows sets up the prefix).
get_filename_component(ZELK_TEST_WINDOWS ${CMAKE_CURRENT_LIST_DIR}/../scripts/test-windows ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELK_TEST_WINDOWS} --run)

# List the tests when CTest runs (inside the Wine set up by scripts/test-windows), not at
# build time where no Wine prefix is prepared.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
