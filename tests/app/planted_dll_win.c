/* A DLL planted beside the program under the name of one it might load (crypt32.dll,
   iphlpapi.dll, zelk-webrtc.dll): when anything maps it, it leaves <name>.loaded in the folder
   that ZELK_PLANTED_MARKERS names. */
#include <windows.h>

/* What every export of a planted copy of a Windows DLL leads to. */
int plantedStub(void) { return 0; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t dir[MAX_PATH], path[MAX_PATH], marker[2 * MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ZELK_PLANTED_MARKERS", dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || !GetModuleFileNameW(self, path, MAX_PATH)) return TRUE;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; p++)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  wchar_t lower[MAX_PATH];
  int i = 0;
  for (; name[i] && i < MAX_PATH - 1; i++) lower[i] = name[i] >= L'A' && name[i] <= L'Z' ? name[i] + 32 : name[i];
  lower[i] = 0;
  wsprintfW(marker, L"%s\\%s.loaded", dir, lower);
  HANDLE h = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}
