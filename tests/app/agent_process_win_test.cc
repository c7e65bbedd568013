// Runs the real Windows program (GUI subsystem) as a child process and checks what a user
// or a script would see: output, exit status, the message box of a fatal error, and the
// files it leaves behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fsutil.h"
#include "buildinfo/buildinfo.h"
#include "platform/process.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string AgentPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return base::PathToUTF8((fs::path(self).parent_path() / base::PathFromUTF8(ZELK_AGENT_RELPATH)).lexically_normal());
}

// A path of the build tree given relative to this test's own folder.
fs::path BesideTest(const char* rel) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / base::PathFromUTF8(rel)).lexically_normal();
}

std::string ReadAll(platform::PipeReader* r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

struct Outcome {
  uint32_t status = 0xFFFFFFFF;
  std::string out, err;
};

// Visible top-level windows of the process, with the text of their static controls.
struct Box {
  HWND hwnd = nullptr;
  std::wstring title, text;
};

BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
  wchar_t cls[32] = {}, buf[2048] = {};
  GetClassNameW(child, cls, 32);
  if (lstrcmpiW(cls, L"Static") == 0 && GetWindowTextW(child, buf, 2048) > 0) *reinterpret_cast<std::wstring*>(param) += buf;
  return TRUE;
}

BOOL CALLBACK FindBox(HWND hwnd, LPARAM param) {
  auto* want = reinterpret_cast<std::pair<DWORD, Box>*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != want->first || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  want->second = {hwnd, title, L""};
  EnumChildWindows(hwnd, CollectStatic, reinterpret_cast<LPARAM>(&want->second.text));
  return FALSE;
}

Box WaitForBox(DWORD pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::pair<DWORD, Box> find{pid, {}};
  while (std::chrono::steady_clock::now() < until) {
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&find));
    if (find.second.hwnd) return find.second;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

class AgentWin : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("zelk-agent-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::unique_ptr<platform::Process> Start(const std::vector<std::string>& args,
                                           std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::ProcessSpec launch;
    launch.program = AgentPath();
    launch.args = args;
    launch.env = {{"APPDATA", base::PathToUTF8(home_ / "appdata")}};
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    auto p = platform::Process::Start(launch);
    EXPECT_TRUE(p.ok()) << p.err().Text();
    return p.ok() ? std::move(*p) : nullptr;
  }

  // For runs that end by themselves, without a window.
  Outcome Run(const std::vector<std::string>& args) {
    Outcome o;
    auto p = Start(args);
    if (!p) return o;
    std::thread t([&] { o.err = ReadAll(p->Stderr()); });
    o.out = ReadAll(p->Stdout());
    t.join();
    if (!p->WaitExitFor(30s)) {
      ADD_FAILURE() << "the agent did not end";
      (void)p->KillTree();
    }
    o.status = p->Wait().value();
    return o;
  }

  fs::path home_;
};

TEST_F(AgentWin, IsAGuiProgram) {
  HMODULE image = LoadLibraryExW(base::PathFromUTF8(AgentPath()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(image);
  auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(image) & ~uintptr_t{3});
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  FreeLibrary(image);
}

// The program carries its manifest: long paths, per-monitor DPI awareness and the
// common controls 6 that themed message boxes need.
TEST_F(AgentWin, CarriesItsManifest) {
  HMODULE image = LoadLibraryExW(base::PathFromUTF8(AgentPath()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(image);
  HRSRC res = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_TRUE(res) << "no manifest";
  HGLOBAL data = LoadResource(image, res);
  ASSERT_TRUE(data);
  std::string manifest(static_cast<const char*>(LockResource(data)), SizeofResource(image, res));
  FreeLibrary(image);
  for (const char* want : {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
                           ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>",
                           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "<requestedExecutionLevel level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(want), std::string::npos) << want;
  }
}

TEST_F(AgentWin, VersionReachesARedirectedOutput) {
  Outcome o = Run({"-version", "-server", "x"});
  EXPECT_EQ(o.status, 0u);
  std::string version(buildinfo::Version());
  EXPECT_TRUE(o.out == version + "\n" || o.out == version + "\r\n") << o.out;
  EXPECT_FALSE(fs::exists(home_ / "appdata"));  // no folder, no log, no key
}

TEST_F(AgentWin, OptionErrorsExitTwoWithUsage) {
  Outcome bad = Run({"-nope"});
  EXPECT_EQ(bad.status, 2u);
  EXPECT_NE(bad.err.find("flag provided but not defined: -nope"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("6-digit session code (otherwise you are prompted)"), std::string::npos);
}

// A console of this test's own, as cmd's window is to a program started there; the test's own
// standard handles stay as they were.
class OwnConsole {
 public:
  OwnConsole() {
    for (DWORD which : kStd) saved_.push_back(GetStdHandle(which));
    FreeConsole();
    ok_ = AllocConsole();
    for (size_t i = 0; i < 3; i++) SetStdHandle(kStd[i], saved_[i]);
    out_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  ~OwnConsole() {
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    FreeConsole();
  }
  bool ok() const { return ok_ && out_ != INVALID_HANDLE_VALUE; }

  // The screen's text, each row without its trailing blanks, then cleared.
  std::string Take() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out_, &info);
    std::string text;
    // Up to the cursor's row, or the one before when the cursor starts a new one.
    SHORT last = static_cast<SHORT>(info.dwCursorPosition.Y - (info.dwCursorPosition.X == 0 ? 1 : 0));
    for (SHORT y = 0; y <= last; y++) {
      std::wstring row(info.dwSize.X, L' ');
      DWORD got = 0;
      ReadConsoleOutputCharacterW(out_, row.data(), info.dwSize.X, COORD{0, y}, &got);
      row.resize(row.find_last_not_of(L' ') + 1);
      text += base::PathToUTF8(fs::path(row)) + "\n";
    }
    DWORD n = 0;
    FillConsoleOutputCharacterW(out_, L' ', info.dwSize.X * info.dwSize.Y, COORD{0, 0}, &n);
    SetConsoleCursorPosition(out_, COORD{0, 0});
    return text;
  }

 private:
  static constexpr DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::vector<HANDLE> saved_;
  bool ok_ = false;
  HANDLE out_ = INVALID_HANDLE_VALUE;
};

// Runs the agent as cmd runs a GUI program: nothing inherited, no standard handles, except
// stdout when given. Its exit status.
uint32_t RunFromConsole(const std::string& args, HANDLE stdout_to = nullptr) {
  std::wstring line = L"\"" + base::PathFromUTF8(AgentPath()).wstring() + L"\" " + base::PathFromUTF8(args).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (stdout_to) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = stdout_to;
  }
  PROCESS_INFORMATION pi{};
  // Wine hands a GUI child its parent's standard handles, where cmd's GUI child has none.
  HANDLE saved[3];
  DWORD std_handles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; i++) saved[i] = GetStdHandle(std_handles[i]), SetStdHandle(std_handles[i], nullptr);
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, stdout_to != nullptr, 0, nullptr, nullptr, &si, &pi);
  for (int i = 0; i < 3; i++) SetStdHandle(std_handles[i], saved[i]);
  if (!started) {
    ADD_FAILURE() << "start: " << GetLastError();
    return 0xFFFFFFFF;
  }
  DWORD status = 0xFFFFFFFF;
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &status);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return status;
}

// Run from cmd or PowerShell, the GUI program writes to their console: option errors with the
// usage, the version, a jump that is not installed; a redirected stream keeps its redirection.
TEST_F(AgentWin, WritesToTheParentsConsole) {
  OwnConsole console;
  ASSERT_TRUE(console.ok()) << "no console here";
  console.Take();

  EXPECT_EQ(RunFromConsole("-nope"), 2u);
  std::string text = console.Take();
  EXPECT_EQ(text.rfind("flag provided but not defined: -nope\n", 0), 0u) << text;
  EXPECT_NE(text.find("6-digit session code (otherwise you are prompted)"), std::string::npos) << text;

  EXPECT_EQ(RunFromConsole("-version -server x"), 0u);
  EXPECT_EQ(console.Take(), std::string(buildinfo::Version()) + "\n");

  EXPECT_EQ(RunFromConsole("jump -data-dir \"" + base::PathToUTF8(home_ / "none") + "\""), 1u);
  text = console.Take();
  EXPECT_EQ(text.rfind("not installed: ", 0), 0u) << text;

  // Standard output into a pipe: the version goes there, the console stays empty.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  EXPECT_EQ(RunFromConsole("-version -server x", w), 0u);
  CloseHandle(w);
  char buf[256];
  DWORD got = 0;
  std::string piped;
  while (ReadFile(r, buf, sizeof buf, &got, nullptr) && got > 0) piped.append(buf, got);
  CloseHandle(r);
  EXPECT_EQ(piped.substr(0, piped.find_first_of("\r\n")), buildinfo::Version());
  EXPECT_EQ(console.Take(), "");
}

// Without PowerShell (a system folder without it) the message falls back to a plain
// message box. Wine's powershell.exe is a stub that shows nothing, so this is also the
// one form of the message that can be seen there.
TEST_F(AgentWin, MissingServerSettingsShowABoxThenExitOne) {
  if (!buildinfo::ServerURL().empty() && !buildinfo::PinList().empty()) GTEST_SKIP() << "built with settings";
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine's powershell.exe stub shows nothing and reports success";
  fs::create_directories(home_ / "windows");
  auto p = Start({}, {{"SystemRoot", base::PathToUTF8(home_ / "windows")}});
  ASSERT_TRUE(p);
  Box box = WaitForBox(p->Pid(), 20s);
  if (!box.hwnd) {
    auto log = base::ReadFile(home_ / "appdata" / "zelk" / "agent.log");
    FAIL() << "no window appeared; agent log: " << (log.ok() ? *log : log.err().Text());
  }
  EXPECT_EQ(box.title, L"Remote Support");
  EXPECT_NE(box.text.find(L"This agent was built without a server address or certificate pin."), std::wstring::npos);
  EXPECT_TRUE(p->Stdout() && !p->WaitExitFor(0ms));  // waits for the user
  PostMessageW(box.hwnd, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(p->WaitExitFor(20s));
  EXPECT_EQ(*p->Wait(), 1u);
  EXPECT_FALSE(fs::exists(home_ / "appdata" / "zelk" / "agent.key"));  // the check comes before the key
}

// A user runs the program from Downloads, where a web page may have dropped DLLs named like ones
// the program loads. None of them is ever mapped: not at start (the import table names only
// KnownDLLs), not when the program first calls into crypt32 or iphlpapi (delay-loaded after
// SetDefaultDllDirectories); nor is the planted zelk-webrtc.dll at start. Wine prefers
// its own DLLs, so the test asks it for native ones first, as Windows would search; the control
// program, which imports the same DLLs the plain way, shows that the planted copies are found.
TEST_F(AgentWin, DllsPlantedBesideTheProgramAreNeverLoaded) {
  const fs::path downloads = home_ / "Downloads", markers = home_ / "markers";
  fs::create_directories(downloads);
  fs::create_directories(markers);
  for (const auto& dll : fs::directory_iterator(BesideTest(ZELK_PLANTED_RELDIR)))
    fs::copy_file(dll.path(), downloads / dll.path().filename());
  // Names of their own, so Wine's per-program settings below touch no other test.
  const fs::path agent = downloads / "support-planted.exe", probe = downloads / "probe-planted.exe";
  fs::copy_file(base::PathFromUTF8(AgentPath()), agent);
  fs::copy_file(BesideTest(ZELK_PROBE_RELPATH), probe);
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    for (const wchar_t* program : {L"support-planted.exe", L"probe-planted.exe"}) {
      std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
      for (const wchar_t* dll : {L"crypt32", L"iphlpapi", L"zelk-webrtc"}) {
        const wchar_t order[] = L"native,builtin";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), dll, REG_SZ, order, sizeof order), ERROR_SUCCESS);
      }
    }
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"ZELK_PLANTED_MARKERS", base::PathToUTF8(markers)}};
  auto run = [&](const fs::path& program, std::vector<std::string> args) {
    platform::ProcessSpec launch;
    launch.program = base::PathToUTF8(program);
    launch.args = std::move(args);
    launch.dir = base::PathToUTF8(downloads);
    launch.env = env;
    launch.env.push_back({"APPDATA", base::PathToUTF8(home_ / "appdata")});
    launch.stdout_mode = launch.stderr_mode = platform::Stdio::kNull;
    auto p = platform::Process::Start(launch);
    ASSERT_TRUE(p.ok()) << p.err().Text();
    if (!(*p)->WaitExitFor(60s)) {
      ADD_FAILURE() << program << " did not end";
      (void)(*p)->KillTree();
    }
  };
  auto planted = [&] {
    std::vector<std::string> seen;
    for (const auto& m : fs::directory_iterator(markers)) seen.push_back(base::PathToUTF8(m.path().filename()));
    std::sort(seen.begin(), seen.end());
    return seen;
  };

  run(probe, {});
  ASSERT_EQ(planted(), (std::vector<std::string>{"crypt32.dll.loaded", "iphlpapi.dll.loaded"}))
      << "the control program did not load the planted DLLs: this test could not see one loaded";
  fs::remove_all(markers);
  fs::create_directories(markers);

  run(agent, {"-version"});
  // A start that collects the inventory (iphlpapi) and tries the server (TLS: crypt32) before
  // it tells the user that the server cannot be reached.
  run(agent, {"-server", "https://127.0.0.1:9", "-pin", std::string(43, 'A') + "="});
  EXPECT_EQ(planted(), std::vector<std::string>{});
  for (const wchar_t* program : {L"support-planted.exe", L"probe-planted.exe"})
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Wine\\AppDefaults\\") + program).c_str());
}

}  // namespace
}  // namespace zelk
