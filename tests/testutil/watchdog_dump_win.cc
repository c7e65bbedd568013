#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testutil/watchdog_dump.h"

namespace zelk::testutil {

namespace {

// Under Wine, winedbg prints every thread's stack; Windows itself has no such tool.
// "bt all" walks every process of the Wine prefix (services, rpcss, ...), so its
// output goes to a file first and only this process's part is printed: a log cut
// to its end would otherwise keep the other processes' stacks and lose ours.
void winedbgStacks() {
  wchar_t sys[MAX_PATH], tmpDir[MAX_PATH], tmpFile[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring exe = std::wstring(sys) + L"\\winedbg.exe";
  if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "  (no winedbg: no stacks)\n");
    return;
  }
  DWORD t = GetTempPathW(MAX_PATH, tmpDir);
  if (t == 0 || t >= MAX_PATH || GetTempFileNameW(tmpDir, L"wdg", 0, tmpFile) == 0) {
    std::fprintf(stderr, "  (no temporary file for winedbg: error %lu)\n", GetLastError());
    return;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(tmpFile, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "  (no temporary file for winedbg: error %lu)\n", GetLastError());
    DeleteFileW(tmpFile);
    return;
  }
  const DWORD self = GetCurrentProcessId();
  std::wstring line = L"\"" + exe + L"\" --command \"bt all\" " + std::to_wstring(self);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "  (winedbg did not start: error %lu)\n", GetLastError());
    CloseHandle(out);
    DeleteFileW(tmpFile);
    return;
  }
  CloseHandle(out);
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  // Blocks start with "Backtracing for thread T in process P (...)"; P in hex.
  char mine[32];
  std::snprintf(mine, sizeof mine, " in process %04lx ", self);
  if (std::FILE* f = _wfopen(tmpFile, L"rb")) {
    char buf[4096];
    bool keep = true;  // what winedbg says before the first block
    while (std::fgets(buf, sizeof buf, f)) {
      if (std::strncmp(buf, "Backtracing for thread ", 23) == 0) keep = std::strstr(buf, mine) != nullptr;
      if (keep) std::fputs(buf, stderr);
    }
    std::fclose(f);
  }
  DeleteFileW(tmpFile);
}

}  // namespace

void DumpThreads() {
  // The program's base address, so that the stack addresses can be looked up with
  // addr2line against the test program's symbols.
  std::fprintf(stderr, "  program loaded at %p\n", static_cast<void*>(GetModuleHandleW(nullptr)));
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    DWORD self = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
      if (te.th32OwnerProcessID == self) std::fprintf(stderr, "  thread %lu\n", te.th32ThreadID);
    }
    CloseHandle(snap);
  }
  std::fflush(stderr);
  winedbgStacks();
}

}  // namespace zelk::testutil
