// install, jump and uninstall as a Windows user meets them, under Wine: the program run from a
// Downloads folder (or, given ZELK_TEST_SETUP, the silent installer that dist-windows builds)
// against the provider's enrollment endpoint and presence service over real TLS. install leaves
// its own copy in %LOCALAPPDATA%\Programs\zelk and registers that one at logon (read back with
// the real reg.exe); the jump it starts runs from the copy, so the download can go; uninstall
// takes copy, logon entry and enrollment away and keeps the device key. Wine's powershell.exe
// answers every window as a user who agrees (it shows nothing and succeeds; Wine also sets
// SystemRoot afresh for each program, so no stand-in can take its place), hence Wine only.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fsutil.h"
#include "platform/process.h"
#include "jump/enroll_server.h"
#include "testutil/poll.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kToken[] = "ZELKIN_5678";
constexpr char kRunKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path besideTest(const char* rel) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / base::PathFromUTF8(rel)).lexically_normal();
}

fs::path systemFolder() {
  wchar_t dir[MAX_PATH];
  GetSystemDirectoryW(dir, MAX_PATH);
  return dir;
}

std::string readAll(platform::PipeReader* r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Whether a process runs the program at path.
bool running(const fs::path& path) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e)) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    if (!p) continue;
    wchar_t image[MAX_PATH];
    DWORD n = MAX_PATH;
    found = QueryFullProcessImageNameW(p, 0, image, &n) && _wcsicmp(image, path.c_str()) == 0;
    CloseHandle(p);
  }
  CloseHandle(snap);
  return found;
}

class InstalledWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
      GTEST_SKIP() << "needs Wine's powershell.exe, which agrees to every window";
    home_ = fs::temp_directory_path() / "zelk-installed-win";
    fs::remove_all(home_);
    fs::create_directories(home_ / "Downloads");
    download_ = home_ / "Downloads" / "zelk-agent.exe";
    fs::copy_file(besideTest(ZELK_AGENT_RELPATH), download_);
    installed_ = home_ / "local" / "Programs" / "zelk" / "zelk-agent.exe";
    data_ = home_ / "appdata" / "zelk";

    auto ca = provider::DeviceCA::New();
    ASSERT_TRUE(ca.ok());
    auto s = testing::startEnrollServer(*ca, kToken, R"({"text":"Be kind.","version":"v3"})");
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server_ = std::move(s->server);
    enroll_ = s->enroll;
    presence_ = s->presence;
  }
  void TearDown() override {
    Run(systemFolder() / "reg.exe", {"delete", kRunKey, "/v", "zelkJump", "/f"});
    std::error_code ec;
    fs::remove_all(data_, ec);  // a jump still running notices and ends
    if (server_) server_->Stop();
    testutil::Eventually([&] { return !running(installed_); }, 20s);
    fs::remove_all(home_, ec);
  }

  struct Outcome {
    uint32_t status = 0xFFFFFFFF;
    std::string out;
  };
  Outcome Run(const fs::path& program, std::vector<std::string> args, std::chrono::seconds limit = 120s) {
    platform::ProcessSpec launch;
    launch.program = base::PathToUTF8(program);
    launch.args = std::move(args);
    launch.env = {{"APPDATA", base::PathToUTF8(home_ / "appdata")}, {"LOCALAPPDATA", base::PathToUTF8(home_ / "local")}};
    launch.stderr_mode = platform::Stdio::kNull;
    Outcome o;
    auto p = platform::Process::Start(launch);
    if (!p.ok()) {
      ADD_FAILURE() << p.err().Text();
      return o;
    }
    o.out = readAll((*p)->Stdout());
    if (!(*p)->WaitExitFor(limit)) {
      ADD_FAILURE() << program << " did not end";
      (void)(*p)->KillTree();
    }
    o.status = (*p)->Wait().value();
    return o;
  }
  fs::path home_, download_, installed_, data_;
  std::unique_ptr<provider::Server> server_;
  std::shared_ptr<provider::EnrollService> enroll_;
  std::shared_ptr<provider::PresenceService> presence_;
};

TEST_F(InstalledWin, InstallsItsOwnCopyRegistersItAndUninstallsIt) {
  if (const char* setup = std::getenv("ZELK_TEST_SETUP")) {
    // The installer as a deployment tool runs it: silent, with the code and the choice.
    Outcome o = Run(base::PathFromUTF8(setup), {"/S", std::string("/CODE=") + kToken, "/UNATTENDED=yes",
                                                 "/SERVER='" + server_->URL() + "'", "/PIN='" + server_->Pin() + "'"});
    ASSERT_EQ(o.status, 0u) << testutil::ReadAll(data_ / "agent.log");
  } else {
    Outcome o = Run(download_, {"install", "-token", kToken, "-unattended", "yes", "-server", server_->URL(), "-pin",
                                server_->Pin()});
    ASSERT_EQ(o.status, 0u) << testutil::ReadAll(data_ / "agent.log");
  }
  EXPECT_NE(testutil::ReadAll(data_ / "agent.log").find("\"msg\":\"enrolled\""), std::string::npos);
  ASSERT_TRUE(fs::exists(installed_)) << testutil::ReadAll(data_ / "agent.log");
  EXPECT_EQ(testutil::ReadAll(installed_), testutil::ReadAll(download_));

  Outcome query = Run(systemFolder() / "reg.exe", {"query", kRunKey, "/v", "zelkJump"}, 30s);
  EXPECT_EQ(query.status, 0u);
  const std::string command = "\"" + base::PathToUTF8(installed_) + "\" jump -data-dir " + base::PathToUTF8(data_);
  EXPECT_NE(query.out.find("REG_SZ    " + command), std::string::npos) << query.out << "\nwanted: " << command;

  auto hello = presence_->NextHello(90s);
  ASSERT_TRUE(hello) << testutil::ReadAll(data_ / "agent.log");
  EXPECT_TRUE(hello->Hello.Unattended);
  EXPECT_TRUE(running(installed_)) << "jump does not run from the installed copy";
  std::error_code ec;
  EXPECT_TRUE(fs::remove(download_, ec)) << "the download is still in use: " << ec.message();

  Outcome removed = Run(installed_, {"uninstall"});
  EXPECT_EQ(removed.status, 0u) << testutil::ReadAll(data_ / "agent.log");
  EXPECT_NE(testutil::ReadAll(data_ / "agent.log").find("\"msg\":\"uninstalled\""), std::string::npos);
  EXPECT_NE(Run(systemFolder() / "reg.exe", {"query", kRunKey, "/v", "zelkJump"}, 30s).status, 0u);
  EXPECT_FALSE(fs::exists(installed_.parent_path())) << "the program's folder is still there";
  EXPECT_FALSE(fs::exists(data_ / "jump.json"));
  EXPECT_FALSE(fs::exists(data_ / "device.crt"));
  EXPECT_TRUE(fs::exists(data_ / "agent.key"));
  EXPECT_TRUE(testutil::Eventually([&] { return presence_->Open() == 0; }, 60s)) << "jump did not end";
}

}  // namespace
}  // namespace zelk
