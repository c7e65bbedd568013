// Windows: the value zelkResume of the current user's RunOnce key. Windows runs
// it once at the user's next logon and deletes it before starting the program.
#include <windows.h>

#include <string>
#include <vector>

#include "base/wide.h"
#include "resume/restart_entry.h"
#include "resume/resume.h"

namespace zelk::resume {

namespace {

// Through the registry functions, not a reg.exe child: a program that starts reg.exe to add a
// Run value is what security products flag as persistence.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

const LogonEntry kRestart{"zelkResume", true, "zelk-resume.desktop", ""};

base::Error regError(const char* what, const LogonEntry& entry, LSTATUS code) {
  return base::NewError(std::string(what) + " logon entry " + entry.windowsValue + ": " +
                        base::SystemMessage(static_cast<unsigned long>(code)));
}

// One argument as the program's command-line parser reads it back: plain words as
// they are, others in double quotes with backslashes doubled before a quote.
std::string winArg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

}  // namespace

base::Error registerLogonEntry(const LogonEntry& entry, const std::string& exe, const std::vector<std::string>& args) {
  // The program path is always quoted: a space in it must not split it.
  std::string command = "\"" + exe + "\"";
  for (const auto& a : args) command += " " + winArg(a);
  std::wstring data = base::Widen(command);
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, entry.once ? kRunOnceKey : kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                               nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return regError("open", entry, rc);
  rc = RegSetValueExW(key, base::Widen(entry.windowsValue).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? base::Error() : regError("write", entry, rc);
}

base::Error unregisterLogonEntry(const LogonEntry& entry) {
  LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, entry.once ? kRunOnceKey : kRunKey,
                                  base::Widen(entry.windowsValue).c_str());
  // Not there (or the key not either) is what removing it is for.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
  return regError("remove", entry, rc);
}

base::Error registerEntry(const std::string& exe) { return registerLogonEntry(kRestart, exe, {"-resume", "auto"}); }

base::Error unregisterEntry() { return unregisterLogonEntry(kRestart); }

// Windows has already deleted the value before it started the agent.
void RemoveRestartEntry() {}

}  // namespace zelk::resume
