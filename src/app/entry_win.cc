// A GUI-subsystem program: no console window. Arguments arrive as UTF-16 and
// are handed on as UTF-8, so folders with non-ASCII letters work.
#include <windows.h>
#include <shellapi.h>

#include "app/main.h"
#include "base/fsutil.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; i++) args.push_back(zelk::base::PathToUTF8(std::filesystem::path(argv[i])));
  if (argv) LocalFree(argv);
  return zelk::app::Main(args);
}
