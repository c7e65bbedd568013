// install, jump and uninstall as real child processes against the provider's
// enrollment endpoint and presence service over real TLS. The window scripts'
// interpreter is a stand-in that answers every dialog as the test prepared it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_child_posix.h"
#include "buildinfo/buildinfo.h"
#include "jump/enroll_server.h"
#include "testutil/env.h"
#include "testutil/poll.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kToken[] = "ZELKIN_5678";

using testutil::Eventually;
using testutil::ReadAll;

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
    proxies_.ClearProxies();
    home_ = fs::temp_directory_path() /
            ("zelk-installed-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    fs::copy_file(ZELK_FAKE_WISH, home_ / "bin" / "wish");
    answers_ = home_ / "answers";
    fs::create_directories(answers_);
    for (const char* kind : {"terms", "confirm", "info"}) {
      for (int n = 1; n <= 4; n++) std::ofstream(answers_ / (std::string(kind) + ".exit." + std::to_string(n))) << "0";
    }
    const char* path = std::getenv("PATH");
    env_ = {"HOME=" + home_.string(), "APPDATA=" + (home_ / "appdata").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "PATH=" + (home_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
            "FAKE_WISH_DIR=" + answers_.string()};
    data_ = home_ / "data";

    auto ca = provider::DeviceCA::New();
    ASSERT_TRUE(ca.ok());
    auto s = testing::startEnrollServer(*ca, kToken, R"({"text":"Be kind.","version":"v3"})");
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server_ = std::move(s->server);
    enroll_ = s->enroll;
    presence_ = s->presence;
  }
  void TearDown() override {
    // A jump still running notices its enrollment gone and ends.
    std::error_code ec;
    fs::remove_all(data_, ec);
    if (server_) server_->Stop();
    std::this_thread::sleep_for(3s);
    fs::remove_all(home_, ec);
  }

  // Runs the agent to its end; its output goes to out.txt.
  int RunAgent(std::vector<std::string> args, std::chrono::seconds limit = 120s) {
    fs::path log = home_ / "out.txt";
    FILE* out = std::fopen(log.c_str(), "a");
    pid_t pid = testing::StartAgent(args, env_, fileno(out), fileno(out));
    std::fclose(out);
    int st = 0;
    bool gone = Eventually([&] { return waitpid(pid, &st, WNOHANG) == pid; }, limit);
    if (!gone) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::vector<std::string> install(std::vector<std::string> more) {
    std::vector<std::string> a = {"install", "-data-dir", data_.string(), "-server", server_->URL(), "-pin",
                                  server_->Pin()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // The message of the n-th message box, its line ends as written by the agent (CR LF) made plain.
  std::string Info(int n) {
    std::string m = ReadAll(answers_ / ("info." + std::to_string(n) + ".ZELK_MSG"));
    std::erase(m, '\r');
    return m;
  }
  std::string Output() { return ReadAll(home_ / "out.txt"); }

  testutil::ScopedEnv proxies_;
  fs::path home_, answers_, data_;
  std::vector<std::string> env_;
  std::unique_ptr<provider::Server> server_;
  std::shared_ptr<provider::EnrollService> enroll_;
  std::shared_ptr<provider::PresenceService> presence_;
};

TEST_F(Installed, WithoutATokenOnlySaysSo) {
  EXPECT_EQ(RunAgent(install({})), 1) << Output();
  EXPECT_EQ(Info(1), "This installer needs an install code from Vardelune Tech. Please ask them for a new installer.");
  EXPECT_FALSE(fs::exists(answers_ / "info.2.ZELK_MSG"));
  EXPECT_FALSE(fs::exists(answers_ / "terms.count"));
  EXPECT_FALSE(fs::exists(data_ / "agent.key"));
  EXPECT_TRUE(server_->Attempts().empty());
}

TEST_F(Installed, EmptyForbiddenAnswerFailsSetup) {
  enroll_->Answer(provider::EnrollService::Mode::kFixed, 403, "");
  EXPECT_EQ(RunAgent(install({"-token", kToken, "-unattended", "no"})), 1) << Output();
  EXPECT_FALSE(fs::exists(answers_ / "confirm.count"));  // "no" asks nothing
  EXPECT_EQ(Info(1), "Setup failed: 403 Forbidden");
  EXPECT_FALSE(fs::exists(data_ / "jump.json"));
}

// The whole road: install (asked, since "maybe" is no answer), jump started by it and
// present with its certificate, an unattended session approved at once, a second
// technician turned away, a second jump refused, then uninstall.
TEST_F(Installed, InstallJumpSessionUninstall) {
  ASSERT_EQ(RunAgent(install({"-token", kToken, "-unattended", "maybe"})), 0) << Output();
  EXPECT_EQ(ReadAll(answers_ / "confirm.count"), "1\n");
  EXPECT_EQ(Info(1),
            "Remote Support is set up for Acme Ltd.\n\nUnattended access is ON: Vardelune Tech can connect without "
            "asking. You will always see when they are connected.");
  std::string entry = ReadAll(home_ / "config" / "autostart" / "zelk-jump.desktop");
  EXPECT_NE(entry.find("Exec=\"" + fs::canonical(ZELK_AGENT_PATH).string() + "\" jump -data-dir " + data_.string() +
                       "\n"),
            std::string::npos)
      << entry;

  // The jump that install started.
  auto hello = presence_->NextHello(90s);
  ASSERT_TRUE(hello) << ReadAll(data_ / "agent.log");
  EXPECT_TRUE(hello->Hello.Unattended);
  EXPECT_FALSE(hello->DeviceID.empty());

  // A second jump for the same folder goes at once.
  EXPECT_EQ(RunAgent({"jump", "-data-dir", data_.string()}, 30s), 0);
  EXPECT_NE(Output().find("already running\n"), std::string::npos) << Output();

  ASSERT_TRUE(presence_->SendSession("0123abcd-4567-89ef-0a1b-456789abcdef", "Tess"));
  auto conn = server_->NextConn(30s);
  ASSERT_TRUE(conn) << ReadAll(data_ / "agent.log");
  EXPECT_EQ(conn->Hello().ResumeSID, "0123abcd-4567-89ef-0a1b-456789abcdef");
  proto::SessionRequest req;
  req.SessionID = conn->SID();
  req.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, req).ok());
  auto consent = conn->NextOfType(proto::kTypeSessionConsent, 20s);
  ASSERT_TRUE(consent);
  auto c = consent->Payload<proto::SessionConsent>();
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->Approved);
  EXPECT_TRUE(c->Unattended);
  EXPECT_FALSE(fs::exists(answers_ / "confirm.2.done")) << "an unattended session asked";

  ASSERT_TRUE(presence_->SendSession("another", "Tom"));
  EXPECT_TRUE(Eventually([&] {
    return ReadAll(data_ / "agent.log").find("\"msg\":\"already in a session; ignoring\",\"session\":\"another\"") !=
           std::string::npos;
  }));
  EXPECT_EQ(server_->ConnCount(), 1);
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionEnd, proto::SessionEnd{"tech_ended"}).ok());

  EXPECT_EQ(RunAgent({"uninstall", "-data-dir", data_.string()}), 0) << Output();
  EXPECT_EQ(Info(2), "Remote Support was removed from this computer.");
  EXPECT_FALSE(fs::exists(home_ / "config" / "autostart" / "zelk-jump.desktop"));
  EXPECT_FALSE(fs::exists(data_ / "jump.json"));
  EXPECT_FALSE(fs::exists(data_ / "device.crt"));
  EXPECT_TRUE(fs::exists(data_ / "agent.key"));
  // The running jump ends: its lock is free, and a new one finds nothing to run.
  EXPECT_TRUE(Eventually([&] {
    RunAgent({"jump", "-data-dir", data_.string()}, 30s);
    return Output().find("not installed: ") != std::string::npos;
  }));
  EXPECT_TRUE(Eventually([&] { return presence_->Open() == 0; }));
}

// A certificate revoked while jump was away: the handshake is refused and jump stops with the reason.
TEST_F(Installed, RevokedJumpStops) {
  ASSERT_EQ(RunAgent(install({"-token", kToken, "-unattended", "no"})), 0) << Output();
  EXPECT_EQ(Info(1), "Remote Support is set up for Acme Ltd.\n\nYou will be asked to allow each connection.");
  auto hello = presence_->NextHello(90s);
  ASSERT_TRUE(hello);
  EXPECT_FALSE(hello->Hello.Unattended);
  presence_->Refuse(403);
  presence_->DropAll();
  EXPECT_TRUE(Eventually([&] { return fs::exists(answers_ / "info.2.done"); }, 60s)) << ReadAll(data_ / "agent.log");
  EXPECT_EQ(Info(2), "this computer's support certificate was revoked; reinstall with a new install code");
  EXPECT_NE(ReadAll(data_ / "agent.log").find("\"level\":\"ERROR\",\"msg\":\"installed client stopped\""),
            std::string::npos);
}

TEST_F(Installed, JumpWithoutEnrollment) {
  EXPECT_EQ(RunAgent({"jump", "-data-dir", data_.string()}), 1);
  EXPECT_NE(Output().find("not installed: "), std::string::npos) << Output();
}

}  // namespace
}  // namespace zelk
