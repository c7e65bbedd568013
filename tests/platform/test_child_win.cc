// A small Windows program the process tests start as a child:
//   args            prints each argument it received, one per line (UTF-8)
//   console         prints "console" or "no console"
//   sleep           prints its pid, then sleeps for 60 s
//   spawn-sleep     starts "sleep" as its own child, prints that child's pid, waits
//   spawn-leave     starts "sleep" as its own child, prints that child's pid, exits 0
//   cat             copies standard input to standard output
//   exit N          exits with code N
// Output goes straight to the handle, with no text-mode line-end translation.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void Out(const std::string& s) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; i++) Out(Narrow(argv[i]) + "\n");
    return 0;
  }
  if (mode == L"console") {
    Out(GetConsoleWindow() ? "console\n" : "no console\n");
    return 0;
  }
  if (mode == L"sleep") {
    Out(std::to_string(GetCurrentProcessId()) + "\n");
    Sleep(60000);
    return 0;
  }
  if (mode == L"spawn-sleep" || mode == L"spawn-leave") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The grandchild inherits our standard handles, so it holds the agent's pipe
    // too; it prints its own pid on it.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    if (mode == L"spawn-sleep") WaitForSingleObject(pi.hProcess, INFINITE);
    return 0;
  }
  if (mode == L"cat") {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
      Out(std::string(buf, n));
    return 0;
  }
  if (mode == L"script-pipe") {
    // Prints what arrives on the pipe named by ZELK_SCRIPT_PIPE, then its standard input.
    wchar_t num[32];
    if (!GetEnvironmentVariableW(L"ZELK_SCRIPT_PIPE", num, 32)) return 4;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(num, nullptr, 10)));
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) Out(std::string(buf, n));
    Out("|");
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) Out(std::string(buf, n));
    return 0;
  }
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  return 2;
}
