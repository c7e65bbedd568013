# zelk_delay_load(TARGET dll...): the program links the named Windows DLLs (not KnownDLLs, such
# as crypt32 and iphlpapi) as delay-loaded imports. The loader then maps none of them before the
# program's first line has run SetDefaultDllDirectories, so a DLL of that name planted beside the
# program (a Downloads folder) is never loaded: the first call loads the system's copy.
#
# Each DLL gets a delay import library of the same name, made from the exports the toolchain's
# own import library lists, in a folder searched before the toolchain's: every -l<dll> of the
# link, including those that OpenSSL's and our modules' link interfaces add, takes it.
function(zelk_delay_load target)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  file(MAKE_DIRECTORY ${dir})
  find_program(ZELK_DLLTOOL NAMES ${ZELK_MINGW_TRIPLE}-dlltool REQUIRED)
  find_program(ZELK_NM NAMES ${ZELK_MINGW_TRIPLE}-nm REQUIRED)
  foreach(dll IN LISTS ARGN)
    find_file(implib_${dll} lib${dll}.a PATHS /usr/${ZELK_MINGW_TRIPLE}/lib NO_DEFAULT_PATH REQUIRED)
    set(out ${dir}/lib${dll}.a)
    if(NOT EXISTS ${out} OR ${implib_${dll}} IS_NEWER_THAN ${out})
      execute_process(COMMAND ${ZELK_NM} -g --defined-only ${implib_${dll}}
                      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
      list(TRANSFORM imports REPLACE "^I __imp_" "")
      list(REMOVE_DUPLICATES imports)
      list(JOIN imports "\n" exports)
      file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${ZELK_DLLTOOL} --input-def ${dir}/${dll}.def --dllname ${dll}.dll
                              --output-delaylib ${out}
                      WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE delayimp)
endfunction()
