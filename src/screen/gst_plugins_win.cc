// The GStreamer shipped with the agent: built without a plugin registry, so it never scans the
// computer's folders or reads GST_PLUGIN_PATH; the module loads the plugins of the folder
// gstreamer-1.0 beside itself, and nothing else. Each plugin is mapped here first with its
// libraries taken from the module's folder and the system folder only (never the working
// folder or PATH); GStreamer's own load then finds it mapped.
#include <windows.h>

#include <gst/gst.h>

#include <string>

#include "screen/gst_plugins.h"

namespace zelk::screen {

namespace {

std::wstring moduleDir() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&loadGstPlugins), &self))
    return L"";
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

std::string utf8(const std::wstring& w) {
  gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(w.c_str()), static_cast<glong>(w.size()), nullptr,
                             nullptr, nullptr);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace

std::string loadGstPlugins() {
  const std::wstring base = moduleDir();
  if (base.empty()) return "the module's folder is not known";
  const std::wstring dir = base + L"\\gstreamer-1.0";
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW((dir + L"\\*.dll").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return "no GStreamer plugins in " + utf8(dir);
  DLL_DIRECTORY_COOKIE cookie = ::AddDllDirectory(base.c_str());
  std::string why;
  do {
    std::wstring wfile = dir + L"\\" + found.cFileName;
    HMODULE mapped = ::LoadLibraryExW(wfile.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!mapped) {
      if (why.empty())
        why = "GStreamer plugin " + utf8(found.cFileName) + " could not be loaded (error " +
              std::to_string(::GetLastError()) + ")";
      continue;
    }
    std::string file = utf8(wfile);
    GError* e = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(file.c_str(), &e);
    ::FreeLibrary(mapped);  // GStreamer holds its own reference from here
    if (plugin) {
      gst_object_unref(plugin);
    } else if (why.empty()) {
      why = "GStreamer plugin " + utf8(found.cFileName) + " could not be loaded: " +
            (e && e->message ? e->message : "unknown error");
    }
    if (e) g_error_free(e);
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  if (cookie) ::RemoveDllDirectory(cookie);
  return why;
}

}  // namespace zelk::screen
