#include "base/utf8.h"
#include "platform/process.h"

namespace zelk::platform {

namespace {

void appendQuoted(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string WindowsCommandLine(const ProcessSpec& launch) {
  if (!launch.command_line.empty()) return launch.command_line;
  std::string line;
  appendQuoted(line, launch.program);
  for (const auto& a : launch.args) {
    line += ' ';
    appendQuoted(line, a);
  }
  return line;
}

size_t UTF16Length(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    auto [rune, size] = base::DecodeRune(s);
    s.remove_prefix(size);
    n += rune >= 0x10000 ? 2 : 1;
  }
  return n;
}

}  // namespace zelk::platform
