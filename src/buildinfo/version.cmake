# Runs at every build: writes version.cc only when the revision text changed,
# so a new commit or an edited tree is reflected without re-configuring.
execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY ${SRC}
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
  set(rev "0000000")
endif()
execute_process(COMMAND git status --porcelain --untracked-files=no WORKING_DIRECTORY ${SRC}
                OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT changes STREQUAL "")
  set(rev "${rev}-dirty")
endif()
set(text "// Generated at build time.\n#include \"buildinfo/buildinfo.h\"\nnamespace zelk::buildinfo {\nstd::string_view Version() { return \"${rev}\"; }\n}  // namespace zelk::buildinfo\n")
# write_if_changed(file text): a file rewritten only when its text changes, so nothing that
# depends on it is rebuilt for nothing.
function(write_if_changed file text)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${file} "${text}")
  endif()
endfunction()
write_if_changed(${OUT} "${text}")
if(DEFINED RC_OUT)  # Windows: the revision for the version resources
  write_if_changed(${RC_OUT} "// Generated at build time.\n#define ZELK_REVISION \"${rev}\"\n")
endif()
