// jump as a real child process with its real tray icon, on a display and a session
// bus of the test's own: the menu's "Allow connecting without asking" is read and
// clicked over D-Bus as a desktop would, and the presence service sees the new
// flag in the next hello.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/agent_child_posix.h"
#include "base/json.h"
#include "buildinfo/buildinfo.h"
#include "identity/identity.h"
#include "jump/config.h"
#include "jump/enroll.h"
#include "jump/enroll_server.h"
#include "testutil/env.h"
#include "testutil/poll.h"
#include "ui/tray_dbus.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::Eventually;
using testutil::ReadAll;

constexpr char kToken[] = "ZELKIN_4242";
constexpr char kOption[] = "Allow connecting without asking";
constexpr char kIdleOff[] = "Remote Support installed (Acme Ltd)";
constexpr char kIdleOn[] = "Remote Support installed (Acme Ltd) \u00b7 unattended access on";

class JumpTray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
    if (!ui::testing::haveProgram("Xvfb") || !ui::testing::haveProgram("openbox") ||
        !ui::testing::haveProgram("dbus-daemon") || !ui::testing::haveProgram("gdbus")) {
      GTEST_SKIP() << "needs Xvfb, openbox, dbus-daemon and gdbus";
    }
    proxies_.ClearProxies();
    std::random_device rd;
    home_ = fs::temp_directory_path() / ("zelk-jump-tray-" + std::to_string(rd()));
    data_ = home_ / "data";
    fs::create_directories(data_);

    auto ca = provider::DeviceCA::New();
    ASSERT_TRUE(ca.ok());
    auto s = testing::startEnrollServer(*ca, kToken);
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server_ = std::move(s->server);
    presence_ = s->presence;

    // Enrolled with unattended access off, as install leaves it after "no".
    auto key = identity::LoadOrCreate(data_.string());
    ASSERT_TRUE(key.ok()) << key.err().Text();
    auto cfg = jump::Enroll(base::Background(),
                            jump::EnrollOptions{server_->URL(), {server_->Pin()}, data_.string(), kToken, false, "v1",
                                                *key, "desk-7", "Debian 12", "abc1234"});
    ASSERT_TRUE(cfg.ok()) << cfg.err().Text();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      if (!Eventually([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, 10s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
      }
    }
    if (server_) server_->Stop();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void StartJump(const std::string& display, const std::string& bus) {
    std::vector<std::string> env = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                    "XDG_RUNTIME_DIR=" + home_.string(), "DISPLAY=" + display,
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus};
    FILE* out = std::fopen((home_ / "out.txt").c_str(), "a");
    ASSERT_TRUE(out);
    pid_ = testing::StartAgent({"jump", "-data-dir", data_.string()}, env, fileno(out), fileno(out));
    std::fclose(out);
  }

  // What the test knows of the child, for failure messages.
  std::string Trail() { return ReadAll(home_ / "out.txt") + ReadAll(data_ / "agent.log"); }

  bool SavedFlag() {
    auto cfg = jump::Load(data_.string());
    EXPECT_TRUE(cfg.ok()) << cfg.err().Text();
    return cfg.ok() && cfg->Unattended;
  }

  testutil::ScopedEnv proxies_;
  fs::path home_, data_;
  std::unique_ptr<provider::Server> server_;
  std::shared_ptr<provider::PresenceService> presence_;
  pid_t pid_ = -1;
};

TEST_F(JumpTray, OptionRewritesTheEnrollmentAndTheNextHelloCarriesIt) {
  ui::testing::PrivateDesktop desktop;
  ASSERT_TRUE(desktop.ok());
  ui::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  StartJump(std::getenv("DISPLAY"), bus.address());

  auto hello = presence_->NextHello(60s);
  ASSERT_TRUE(hello) << Trail();
  EXPECT_FALSE(hello->Hello.Unattended);

  ui::testing::MenuAddress m;
  std::string menu;
  ASSERT_TRUE(Eventually([&] {
    if (m.path.empty()) m = ui::testing::findMenu(pid_);
    return !m.path.empty() && !ui::testing::itemOf(menu = ui::testing::layout(m.bus, m.path), kOption).empty();
  })) << menu << Trail();
  EXPECT_NE(ui::testing::itemOf(menu, kOption).find("'toggle-type': <'checkmark'>"), std::string::npos) << menu;
  EXPECT_NE(ui::testing::itemOf(menu, kOption).find("'toggle-state': <0>"), std::string::npos) << menu;
  EXPECT_FALSE(ui::testing::itemOf(menu, kIdleOff).empty()) << menu;
  const int id = ui::testing::itemId(menu, kOption);
  ASSERT_GT(id, 0) << menu;

  // On, then off again: each click rewrites jump.json, reconnects, and the menu follows.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    const std::string before = ReadAll(data_ / "jump.json");
    ui::testing::click(m.bus, m.path, id);
    auto next = presence_->NextHello(30s);
    ASSERT_TRUE(next) << Trail();
    EXPECT_EQ(next->Hello.Unattended, on);
    EXPECT_EQ(SavedFlag(), on);
    // Rewritten whole: only the flag differs.
    std::string after = ReadAll(data_ / "jump.json");
    std::string expect = before;
    const std::string from = on ? "\"unattended\": false" : "\"unattended\": true";
    const std::string to = on ? "\"unattended\": true" : "\"unattended\": false";
    ASSERT_NE(expect.find(from), std::string::npos) << before;
    expect.replace(expect.find(from), from.size(), to);
    EXPECT_EQ(after, expect);
    EXPECT_EQ(fs::status(data_ / "jump.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string state = on ? "'toggle-state': <1>" : "'toggle-state': <0>";
    EXPECT_TRUE(Eventually([&] {
      menu = ui::testing::layout(m.bus, m.path);
      return ui::testing::itemOf(menu, kOption).find(state) != std::string::npos &&
             !ui::testing::itemOf(menu, on ? kIdleOn : kIdleOff).empty();
    }, 10s)) << menu;
  }
  EXPECT_EQ(presence_->Open(), 1) << "the old connection is closed";
}

}  // namespace
}  // namespace zelk
