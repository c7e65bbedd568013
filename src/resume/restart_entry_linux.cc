// Linux: an XDG autostart entry, which the desktop session starts at the next
// login. Unlike a RunOnce value it does not delete itself; the agent removes it
// when it starts with -resume (RemoveRestartEntry) and when it disarms.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// One word of an Exec value. Quoting level: a word of plain characters stays as it
// is; any other goes in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash. Value level, read before the quotes: '\' doubled and line breaks and
// tabs escaped; and '%' doubled so that it does not start a field code.
base::Result<std::string> execWord(std::string_view word, bool quote) {
  if (!base::ValidUTF8(word)) return base::NewError("program path is not valid UTF-8");
  bool plain = !word.empty();
  for (char c : word) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '/' || c == '=' || c == ',' || c == ':' || c == '+' || c == '@';
    plain = plain && safe;
  }
  std::string quoted;
  if (plain && !quote) {
    quoted = word;
  } else {
    quoted = "\"";
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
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

const LogonEntry kRestart{"zelkResume", true, std::string(kEntryName), "Rejoins the support session after a restart"};

}  // namespace

base::Error registerLogonEntry(const LogonEntry& entry, const std::string& exe, const std::vector<std::string>& args) {
  auto program = execWord(exe, true);
  if (!program.ok()) return program.err();
  std::string exec = *program;
  for (const auto& a : args) {
    auto word = execWord(a, false);
    if (!word.ok()) return word.err();
    exec += " " + *word;
  }
  auto dir = autostartDir();
  if (!dir.ok()) return dir.err();
  if (base::Error err = base::MkdirAll(*dir)) return err;
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Remote Support\n"
      "Comment=" + entry.comment + "\n"
      "Exec=" + exec + "\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  return base::WriteFileAtomic(*dir / entry.desktopFile, text);
}

base::Error unregisterLogonEntry(const LogonEntry& entry) {
  auto dir = autostartDir();
  if (!dir.ok()) return dir.err();
  return base::RemoveFile(*dir / entry.desktopFile);
}

base::Error registerEntry(const std::string& exe) { return registerLogonEntry(kRestart, exe, {"-resume", "auto"}); }

base::Error unregisterEntry() { return unregisterLogonEntry(kRestart); }

void RemoveRestartEntry() { (void)unregisterEntry(); }

}  // namespace zelk::resume
