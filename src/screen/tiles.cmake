# The tile encoder's parts beyond its sources: libjpeg-turbo (Debian's on Linux; for
# Windows the MinGW build that scripts/setup-windows makes, found through the
# toolchain's search path) and the vector kernels of the tile hash.
find_package(JPEG REQUIRED)
target_link_libraries(zelk_screen PRIVATE JPEG::JPEG)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # Each kernel file alone is built for its instruction set; fnv.cc calls it only
  # after asking the processor.
  target_sources(zelk_screen PRIVATE fnv_avx2.cc fnv_avx512.cc)
  set_property(SOURCE fnv_avx2.cc APPEND PROPERTY COMPILE_OPTIONS -mavx2)
  set_property(SOURCE fnv_avx512.cc APPEND PROPERTY COMPILE_OPTIONS -mavx512f -mavx512bw -mavx512dq)
  set_property(SOURCE fnv.cc APPEND PROPERTY COMPILE_DEFINITIONS ZELK_FNV_VECTOR)
  if(WIN32)
    # MinGW's GCC does not align the stack beyond 16 bytes for spilled vector
    # registers; the assembler turns every aligned vector move into an unaligned one.
    set_property(SOURCE fnv_avx2.cc fnv_avx512.cc APPEND PROPERTY COMPILE_OPTIONS -Wa,-muse-unaligned-vector-move)
    target_sources(zelk_screen PRIVATE fnv_os_win.cc)  # whether the system keeps AVX-512 state
  endif()
endif()
