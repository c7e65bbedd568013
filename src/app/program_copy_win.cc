#include "app/program_copy.h"

#include <windows.h>

#include <filesystem>

#include "base/fsutil.h"
#include "base/wide.h"

namespace zelk::app {

namespace {

std::string lastError() { return "error " + std::to_string(::GetLastError()); }

std::wstring envText(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n <= 1) return L"";
  std::wstring v(n, L'\0');
  v.resize(::GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

// %LOCALAPPDATA%\Programs\zelk, or "" when LOCALAPPDATA is not set.
std::wstring installDir() {
  std::wstring base = envText(L"LOCALAPPDATA");
  return base.empty() ? L"" : base + L"\\Programs\\zelk";
}

std::wstring fullPath(const std::wstring& p) {
  DWORD n = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return p;
  std::wstring out(n, L'\0');
  out.resize(::GetFullPathNameW(p.c_str(), n, out.data(), nullptr));
  return out;
}

}  // namespace

base::Result<std::string> placeProgram(const std::string& running) {
  const std::wstring dir = installDir();
  if (dir.empty()) return base::NewError("cannot copy the program: LOCALAPPDATA is not set");
  const std::wstring target = dir + L"\\zelk-agent.exe", fresh = target + L".new", old = target + L".old";
  if (::CompareStringOrdinal(fullPath(base::Widen(running)).c_str(), -1, fullPath(target).c_str(), -1, TRUE) ==
      CSTR_EQUAL)
    return base::Narrow(target);  // installed already: this is the copy
  if (base::Error err = base::MkdirAll(std::filesystem::path(dir))) return base::Wrap(err, "cannot copy the program");
  if (!::CopyFileW(base::Widen(running).c_str(), fresh.c_str(), FALSE))
    return base::NewError("cannot copy the program to " + base::Narrow(dir) + " (" + lastError() + ")");
  // A running copy (an earlier install's jump) cannot be overwritten, but it can be renamed.
  ::DeleteFileW(old.c_str());
  if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
      !::MoveFileExW(target.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::string why = lastError();
    ::DeleteFileW(fresh.c_str());
    return base::NewError("cannot replace the installed program (" + why + ")");
  }
  if (!::MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::string why = lastError();
    ::DeleteFileW(fresh.c_str());
    return base::NewError("cannot place the program in " + base::Narrow(dir) + " (" + why + ")");
  }
  ::DeleteFileW(old.c_str());  // fails while the earlier copy runs; the next install takes it
  return base::Narrow(target);
}

base::Error removeProgram() {
  const std::wstring dir = installDir();
  if (dir.empty()) return {};
  const std::wstring temp = envText(L"TEMP");
  for (const wchar_t* name : {L"zelk-agent.exe", L"zelk-agent.exe.old", L"zelk-agent.exe.new"}) {
    const std::wstring f = dir + L"\\" + name;
    if (::GetFileAttributesW(f.c_str()) == INVALID_FILE_ATTRIBUTES || ::DeleteFileW(f.c_str())) continue;
    // Running: out of the folder, for the temporary folder's cleanup.
    const std::wstring away = temp + L"\\zelk-removed-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
    if (temp.empty() || !::MoveFileExW(f.c_str(), away.c_str(), MOVEFILE_REPLACE_EXISTING))
      return base::NewError("the program in " + base::Narrow(dir) + " cannot be removed (" + lastError() + ")");
  }
  if (!::RemoveDirectoryW(dir.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
      ::GetLastError() != ERROR_PATH_NOT_FOUND)
    return base::NewError(base::Narrow(dir) + " cannot be removed (" + lastError() + ")");
  return {};
}

}  // namespace zelk::app
