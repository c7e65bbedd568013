// The real program stopped by SIGTERM, SIGINT or SIGHUP (a logout, a shutdown,
// Ctrl+C, a closed terminal) in each phase of a session: it ends in order within
// the allowance, says so in its log, leaves nothing of the technician's work
// running or lying about, and keeps the resume marker for the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "agent_rig_posix.h"
#include "base/clock.h"
#include "buildinfo/buildinfo.h"
#include "provider/messages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::Eventually;

// Processes whose command line is exactly these words.
bool Running(const std::vector<std::string>& words) {
  std::string want;
  for (const auto& w : words) want += w + '\0';
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = testutil::ReadAll(e.path() / "cmdline");
    if (cmd == want && testutil::ReadAll(e.path() / "stat").find(") Z") == std::string::npos) return true;
  }
  return false;
}

bool HasUploadTemp(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".zelk-upload-", 0) == 0) return true;
  return false;
}

enum class Phase { kDialling, kQueued, kConsentOpen, kActive };

struct Case {
  const char* name;
  Phase phase;
  int signal;
};

// Durations of this test process's own, so that its window and its command are told apart from any other sleep.
std::string WindowSleep() { return std::to_string(100000000 + getpid() * 2); }
std::string CommandSleep() { return std::to_string(100000001 + getpid() * 2); }

// Brings the agent to the phase: its consent question open as a window that
// sleeps WindowSleep(), or a command sleeping CommandSleep() and an upload.
void EnterPhase(testing::AgentRig& rig, Phase phase, std::shared_ptr<provider::AgentConn>& conn) {
  fs::path marker = rig.data / "resume.json";
  fs::path dest = rig.home / "uploads";
  fs::create_directories(dest);
  switch (phase) {
    case Phase::kDialling:
      rig.server->RefuseUpgrades(503);  // the session socket is refused: it dials again and again
      rig.Start({"-code", "123456"});
      ASSERT_TRUE(Eventually([&] { return rig.server->Attempts().size() >= 3; }, 60s)) << rig.Output();
      break;
    case Phase::kQueued: {
      fs::create_directories(rig.data);
      std::ofstream(marker) << R"({"request":{"resume_id":"req-7","name":"Ann","type":"Printer"},"terms_version":"v3",)"
                            << R"("updated":")" << base::FormatRFC3339UTC(base::Now()) << R"("})";
      rig.Start({"-resume", "auto"});
      conn = rig.server->NextConn(60s);
      ASSERT_TRUE(conn) << rig.Output();
      ASSERT_FALSE(conn->Send(provider::Msg(proto::kTypeRequestQueued, "", proto::RequestQueued{"req-8", 2})));
      ASSERT_TRUE(Eventually([&] { return testutil::ReadAll(marker).find("req-8") != std::string::npos; }))
          << rig.AgentLog();
      break;
    }
    case Phase::kConsentOpen:
      rig.Answer("confirm", 1, "sleep", WindowSleep());  // the consent question stays open
      rig.Start({"-code", "123456"});
      conn = rig.server->NextConn(60s);
      ASSERT_TRUE(conn) << rig.Output();
      {
        proto::SessionRequest req;
        req.SessionID = conn->SID();
        ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, req).ok());
      }
      ASSERT_TRUE(Eventually([&] { return Running({"sleep", WindowSleep()}); })) << rig.Output();
      break;
    case Phase::kActive:
      conn = rig.Approved();
      ASSERT_TRUE(conn);
      ASSERT_TRUE(Eventually([&] { return testutil::ReadAll(marker).find(conn->SID()) != std::string::npos; }));
      ASSERT_TRUE(
          conn->SendTech(proto::kTypeExec, proto::Exec{"s1", "sleep " + CommandSleep(), "sh", "", 600, ""}).ok());
      ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{9, (dest / "big.bin").string(), 1 << 20, false})
                      .ok());
      ASSERT_TRUE(conn->NextOfType(proto::kTypeFileAck, 20s));
      ASSERT_TRUE(HasUploadTemp(dest));
      ASSERT_TRUE(Eventually([&] { return Running({"sleep", CommandSleep()}); })) << rig.AgentLog();
      break;
  }
}

class StopSignal : public ::testing::TestWithParam<Case> {};

TEST_P(StopSignal, EndsInOrderAndKeepsTheResumeMarker) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  const Case c = GetParam();
  testing::AgentRig rig(std::string("stop-") + c.name);
  fs::path marker = rig.data / "resume.json";
  fs::path dest = rig.home / "uploads";
  std::string window = WindowSleep();
  std::string command = CommandSleep();
  std::shared_ptr<provider::AgentConn> conn;
  ASSERT_NO_FATAL_FAILURE(EnterPhase(rig, c.phase, conn));
  std::string before = testutil::ReadAll(marker);

  ASSERT_EQ(kill(rig.pid, c.signal), 0);
  EXPECT_EQ(testing::WaitAgent(rig.pid, 20s), 0) << rig.Output() << rig.AgentLog();
  rig.pid = -1;
  const char* names[] = {"", "SIGHUP", "SIGINT", "", "", "", "", "", "", "", "", "", "", "", "", "SIGTERM"};
  EXPECT_NE(rig.AgentLog().find(std::string(R"("msg":"stopping on signal","signal":")") + names[c.signal] + "\""),
            std::string::npos)
      << rig.AgentLog();
  EXPECT_FALSE(Running({"sleep", window})) << "the consent question is still open";
  EXPECT_FALSE(Running({"sleep", command})) << "the technician's command still runs";
  EXPECT_FALSE(HasUploadTemp(dest)) << "the upload's temporary file was left behind";
  // What a restart needs is still there, as it was.
  EXPECT_EQ(testutil::ReadAll(marker), before);
  if (c.phase == Phase::kQueued || c.phase == Phase::kActive) {
    EXPECT_FALSE(before.empty());
  }
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  const std::pair<const char*, Phase> phases[] = {{"dialling", Phase::kDialling},
                                                  {"queued", Phase::kQueued},
                                                  {"consent", Phase::kConsentOpen},
                                                  {"active", Phase::kActive}};
  const std::pair<const char*, int> signals[] = {{"term", SIGTERM}, {"int", SIGINT}, {"hup", SIGHUP}};
  static std::vector<std::string> names;
  names.reserve(12);
  for (const auto& [p, phase] : phases) {
    for (const auto& [s, sig] : signals) {
      names.push_back(std::string(p) + "_" + s);
      out.push_back({names.back().c_str(), phase, sig});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Phases, StopSignal, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });


// Killed outright (SIGKILL: a crash, the OOM killer, a forced end) the program
// can do nothing itself, but what it ran on its own account dies with it: the
// technician's command and the open consent question. The marker stays for a restart.
class KilledOutright : public ::testing::TestWithParam<Phase> {};

TEST_P(KilledOutright, TakesItsCommandsAndWindowsWithIt) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  testing::AgentRig rig(std::string("killed-") + std::to_string(static_cast<int>(GetParam())));
  fs::path marker = rig.data / "resume.json";
  std::shared_ptr<provider::AgentConn> conn;
  ASSERT_NO_FATAL_FAILURE(EnterPhase(rig, GetParam(), conn));
  std::string before = testutil::ReadAll(marker);

  ASSERT_EQ(kill(rig.pid, SIGKILL), 0);
  EXPECT_EQ(testing::WaitAgent(rig.pid, 20s), 128 + SIGKILL);
  rig.pid = -1;
  EXPECT_TRUE(Eventually([&] { return !Running({"sleep", WindowSleep()}); }, 10s))
      << "the consent question is still open";
  EXPECT_TRUE(Eventually([&] { return !Running({"sleep", CommandSleep()}); }, 10s))
      << "the technician's command still runs";
  EXPECT_EQ(testutil::ReadAll(marker), before);
}

INSTANTIATE_TEST_SUITE_P(Phases, KilledOutright, ::testing::Values(Phase::kConsentOpen, Phase::kActive),
                         [](const ::testing::TestParamInfo<Phase>& i) {
                           return std::string(i.param == Phase::kConsentOpen ? "consent" : "active");
                         });

}  // namespace
}  // namespace zelk
