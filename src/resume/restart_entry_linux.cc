// Linux: an XDG autostart entry, which the desktop session starts at the next
// login. Unlike a RunOnce value it does not delete itself; the agent removes it
// when it starts with -resume (RemoveRestartEntry) and when it disarms.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/fsutil.h"
#include "base/utf8.h"
#include "platform/process_env.h"
#include "resume/restart_entry.h"
#include "resume/resume.h"

namespace zelk::resume {

namespace {

constexpr std::string_view kEntryName = "zelk-resume.desktop";

// $XDG_CONFIG_HOME/autostart (a relative value is ignored, as the XDG rules say),
// else ~/.config/autostart.
base::Result<std::filesystem::path> autostartDir() {
  if (auto xdg = base::Getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
    return std::filesystem::path(*xdg) / "autostart";
  auto home = platform::UserHomeDir();
  if (!home.ok()) return home.err();
  return std::filesystem::path(*home) / ".config" / "autostart";
}

// The program path as the first word of an Exec value. Quoting level: in double
// quotes, with '"', '`', '$' and '\' escaped by a backslash. Value level, read
// before the quotes: '\' doubled and line breaks and tabs escaped; and '%' doubled
// so that it does not start a field code.
base::Result<std::string> execProgram(std::string_view path) {
  if (!base::ValidUTF8(path)) return base::NewError("program path is not valid UTF-8");
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return base::NewError("program path has a control character");
        out += c;
    }
  }
  return out;
}

}  // namespace

base::Error registerEntry(const std::string& exe) {
  auto program = execProgram(exe);
  if (!program.ok()) return program.err();
  auto dir = autostartDir();
  if (!dir.ok()) return dir.err();
  if (base::Error err = base::MkdirAll(*dir)) return err;
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Remote Support\n"
      "Comment=Rejoins the support session after a restart\n"
      "Exec=" + *program + " -resume auto\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  return base::WriteFileAtomic(*dir / kEntryName, entry);
}

base::Error unregisterEntry() {
  auto dir = autostartDir();
  if (!dir.ok()) return dir.err();
  return base::RemoveFile(*dir / kEntryName);
}

void RemoveRestartEntry() { (void)unregisterEntry(); }

}  // namespace zelk::resume
