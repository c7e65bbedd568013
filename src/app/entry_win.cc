// A GUI-subsystem program: no console window. Arguments arrive as UTF-16 and
// are handed on as UTF-8, so folders with non-ASCII letters work.
#include <windows.h>
#include <shellapi.h>

#include "app/console.h"
#include "app/main.h"
#include "base/fsutil.h"

namespace {

// No "insert a disk" or "drive not ready" box on the user's desktop for a drive the
// technician's listing or command touches; children inherit it, so their own look at an empty
// drive fails quietly too.
void quietCriticalErrors() { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: from here on DLLs come from the system folder (and folders
  // added by name), never from the program's folder, which is often Downloads. The DLLs of the
  // import table that are not KnownDLLs are delay-loaded (src/app/CMakeLists.txt), so none of
  // them was mapped before this line.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  quietCriticalErrors();
  zelk::app::attachParentConsole();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; i++) args.push_back(zelk::base::PathToUTF8(std::filesystem::path(argv[i])));
  if (argv) LocalFree(argv);
  return zelk::app::Main(args);
}
