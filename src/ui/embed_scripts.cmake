# Writes a C++ file defining zelk::ui::scripts::k<Name> for each window script.
# Each script starts with the line "# zelk-<kind>" (a comment in both languages,
# naming the window in process listings and tests), then the shared parts of the
# same folder in the order given (SHARED, names without the extension).
# Called as: cmake -DOUT=file.cc -DKINDS=chat,confirm,... -DSHARED=json,common -DDIR=folder -DEXT=tcl
#            -P embed_scripts.cmake
set(body "// Generated from the window scripts; do not edit.\n#include \"ui/window_script.h\"\n\nnamespace zelk::ui::scripts {\n\nnamespace {\n")
set(defs "")
string(REPLACE "," ";" KINDS "${KINDS}")
string(REPLACE "," ";" SHARED "${SHARED}")
set(common "")
foreach(part IN LISTS SHARED)
  file(READ "${DIR}/${part}.${EXT}" hex HEX)
  # Each part ends in a line end of its own, so no two parts' lines are ever joined.
  string(APPEND common "${hex}0a")
endforeach()
foreach(kind IN LISTS KINDS)
  file(READ "${DIR}/${kind}.${EXT}" hex HEX)
  string(HEX "# zelk-${kind}\n" header)
  set(hex "${header}${common}${hex}")
  string(LENGTH "${hex}" n)
  math(EXPR bytes "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  string(APPEND body "const char k_${kind}[] = {${hex}};\n")
  string(SUBSTRING "${kind}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${kind}" 1 -1 rest)
  string(APPEND defs "const WindowScript k${first}${rest}{\"${kind}\", std::string_view(k_${kind}, ${bytes})};\n")
endforeach()
string(APPEND body "\n}  // namespace\n\n${defs}\n}  // namespace zelk::ui::scripts\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
