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
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
