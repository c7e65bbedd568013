#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "testutil/watchdog_dump.h"

namespace zelk::testutil {

namespace {

// Under Wine, winedbg prints every thread's stack; Windows itself has no such tool.
void winedbgStacks() {
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring exe = std::wstring(sys) + L"\\winedbg.exe";
  if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "  (no winedbg: no stacks)\n");
    return;
  }
  std::wstring line = L"\"" + exe + L"\" --command \"bt all\" " + std::to_wstring(GetCurrentProcessId());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::fflush(stderr);
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "  (winedbg did not start: error %lu)\n", GetLastError());
    return;
  }
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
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
