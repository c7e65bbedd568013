#include "platform/powershell.h"

#include "base/base64.h"
#include "base/utf8.h"

namespace zelk::platform {

std::string System32Path(std::string_view system_root, std::string_view name) {
  std::string out = system_root.empty() ? std::string("C:\\Windows") : std::string(system_root);
  if (out.back() != '\\' && out.back() != '/') out += '\\';
  out += "System32\\";
  out += name;
  return out;
}

std::string EncodePS(std::string_view script) {
  std::string units;
  units.reserve(script.size() * 2);
  auto put = [&](char32_t u) {
    units.push_back(static_cast<char>(u & 0xFF));
    units.push_back(static_cast<char>(u >> 8));
  };
  while (!script.empty()) {
    auto [rune, size] = base::DecodeRune(script);
    script.remove_prefix(size);
    if (rune >= 0x10000) {
      rune -= 0x10000;
      put(0xD800 + (rune >> 10));
      put(0xDC00 + (rune & 0x3FF));
    } else {
      put(rune);
    }
  }
  return base::Base64Encode(units);
}

std::vector<std::string> PowerShellArgs(std::string_view script, bool sta) {
  std::vector<std::string> args = {"-NoLogo", "-NoProfile", "-NonInteractive"};
  if (sta) args.emplace_back("-STA");
  args.emplace_back("-EncodedCommand");
  args.push_back(EncodePS(script));
  return args;
}

ProcessSpec PowerShellLaunch(std::string_view program, std::string_view script, bool sta) {
  ProcessSpec launch;
  launch.program = std::string(program);
  launch.no_console = true;
  if (!sta) {
    launch.args = PowerShellArgs(script, sta);
    if (UTF16Length(WindowsCommandLine(launch)) <= kMaxCommandLine) return launch;
  }
  launch.args = PowerShellArgs(kScriptPipeBootstrap, sta);
  launch.script_pipe = std::string(script);
  return launch;
}

}  // namespace zelk::platform
