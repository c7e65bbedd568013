// Stands in for powershell.exe in the Windows tests, as fake_wish.sh does for
// wish: it decodes -EncodedCommand (Base64 of UTF-16LE) back to the script
// (when that is the pipe bootstrap, it reads the script from the pipe the
// bootstrap names, as PowerShell would), finds the window's kind on the
// script's first line ("# zelk-<kind>"; any other script is a "command"),
// records how it was started and answers as the test prepared.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/fsutil.h"
#include "platform/powershell.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string utf8(const std::wstring& w) { return zelk::base::PathToUTF8(fs::path(w)); }

// UTF-16LE bytes to UTF-8.
std::string fromUTF16(const std::string& bytes) {
  std::wstring w(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < w.size(); i++) {
    w[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return utf8(w);
}

bool env(const wchar_t* name, std::string* out) {
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND && (out->clear(), true);
  std::wstring w(n, L'\0');
  w.resize(GetEnvironmentVariableW(name, w.data(), n));
  *out = utf8(w);
  return true;
}

// Copies what arrives on from into the file as it comes (up to max_lines lines when not 0).
void copyStream(HANDLE from, const fs::path& into, int max_lines) {
  std::ofstream f(into, std::ios::binary);
  char buf[4096];
  DWORD got;
  int lines = 0;
  while (ReadFile(from, buf, max_lines > 0 ? 1 : sizeof buf, &got, nullptr) && got > 0) {
    f.write(buf, got);
    f.flush();
    if (max_lines > 0 && buf[0] == '\n' && ++lines == max_lines) return;
  }
}

// A window like the chat script's: top-level, hidden until someone shows it,
// on a thread of its own that pumps its messages. Notes whether it was ever activated.
std::atomic<bool> g_activated{false};

LRESULT CALLBACK windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_ACTIVATE && LOWORD(w) != WA_INACTIVE) g_activated = true;
  return DefWindowProcW(h, m, w, l);
}

HWND startWindow() {
  std::promise<HWND> made;
  std::thread([&made] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZelkFakeChat";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, wc.lpszClassName, L"fake chat", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr,
                             nullptr, wc.hInstance, nullptr);
    made.set_value(h);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }).detach();
  return made.get_future().get();
}

void writeOut(HANDLE h, const std::string& s) {
  DWORD n;
  if (!s.empty()) WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string dirText;
  if (!env(L"FAKE_WISH_DIR", &dirText)) return 70;
  fs::path d = zelk::base::PathFromUTF8(dirText);
  std::string args, command;
  for (int i = 1; i < argc; i++) {
    std::string a = utf8(argv[i]);
    if (i > 1 && utf8(argv[i - 1]) == "-EncodedCommand") {
      auto raw = zelk::base::Base64Decode(a);
      if (!raw.ok()) return 71;
      command = fromUTF16(*raw);
      a = "<script>";
    }
    args += (i > 1 ? " " : "") + a;
  }
  std::string script = command, pipe_handle;
  bool by_pipe = command == zelk::platform::kScriptPipeBootstrap;
  if (by_pipe) {
    if (!env(L"ZELK_SCRIPT_PIPE", &pipe_handle)) return 73;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(pipe_handle)));
    script.clear();
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) script.append(buf, got);
    CloseHandle(h);
  }
  const std::string marker = "# zelk-";
  std::string kind = "command";
  if (script.rfind(marker, 0) == 0) kind = script.substr(marker.size(), script.find('\n') - marker.size());

  std::string count = readFile(d / (kind + ".count"));
  int n = (count.empty() ? 0 : std::stoi(count)) + 1;
  writeFile(d / (kind + ".count"), std::to_string(n));
  fs::path p = d / (kind + "." + std::to_string(n));
  auto at = [&](const std::string& what) { return fs::path(p.native() + zelk::base::PathFromUTF8("." + what).native()); };
  auto prepared = [&](const std::string& what) { return d / (kind + "." + what + "." + std::to_string(n)); };
  writeFile(at("args"), args);
  writeFile(at("script"), script);
  // How the script came: "pipe" behind the bootstrap, else "command line".
  writeFile(at("via"), by_pipe ? "pipe" : "command line");
  if (by_pipe) writeFile(at("command"), command);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  writeFile(at("stdin-type"), GetFileType(in) == FILE_TYPE_PIPE ? "pipe" : GetFileType(in) == FILE_TYPE_CHAR ? "char" : "other");
  for (const wchar_t* v : {L"ZELK_TITLE", L"ZELK_MSG", L"ZELK_FILE", L"ZELK_NAME", L"ZELK_COMPANY", L"ZELK_PHONE",
                           L"ZELK_EMAIL", L"ZELK_TYPES", L"ZELK_ERR", L"ZELK_STATUS", L"__COMPAT_LAYER"}) {
    std::string value;
    if (env(v, &value)) writeFile(at(utf8(v)), value);
  }
  if (kind == "chat") {
    // chat.window.N: name a window of this process, as the chat script does.
    HWND window = fs::exists(prepared("window")) ? startWindow() : nullptr;
    if (window) {
      std::string h = std::to_string(reinterpret_cast<uintptr_t>(window));
      writeFile(at("handle"), h);
      writeOut(out, "{\"t\":\"window\",\"handle\":\"" + h + "\"}\r\n");
    }
    if (fs::exists(prepared("emit"))) writeOut(out, readFile(prepared("emit")));
    std::string lines = readFile(prepared("lines"));
    copyStream(in, at("in"), lines.empty() ? 0 : std::stoi(lines));
    if (window) writeFile(at("activated"), g_activated ? "yes" : "no");
    writeFile(at("done"), "");
    return 0;
  }
  std::string msg;
  if (!env(L"ZELK_MSG", &msg)) {
    copyStream(in, at("stdin"), 0);
  }
  if (fs::exists(prepared("sleep"))) Sleep(static_cast<DWORD>(std::stoi(readFile(prepared("sleep"))) * 1000));
  writeOut(out, readFile(prepared("out")));
  writeOut(GetStdHandle(STD_ERROR_HANDLE), readFile(prepared("err")));
  writeFile(at("done"), "");
  std::string code = readFile(prepared("exit"));
  return code.empty() ? 1 : std::stoi(code);
}
