// A restart in the middle of a session, with the real program: the agent is
// killed outright (as a power cut or a forced restart would) during an active
// code session, then started again with -resume auto as the restart entry
// says, and rejoins the same session without asking anything again.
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

#include "agent_rig_posix.h"
#include "buildinfo/buildinfo.h"
#include "provider/server.h"
#include "testutil/env.h"
#include "testutil/poll.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testutil::Eventually;
using testutil::ReadAll;

using testing::StartAgent;
using testing::WaitAgent;

TEST(ResumeProcess, KilledDuringASessionRejoinsItWithResumeAuto) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  testutil::ScopedEnv proxies;
  proxies.ClearProxies();
  fs::path home = fs::temp_directory_path() / ("zelk-resume-process-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "bin");
  // The window scripts' interpreter answers every dialog: the terms and the
  // consent question are accepted, messages closed.
  fs::path wish = home / "bin" / "wish";
  fs::copy_file(ZELK_FAKE_WISH, wish);
  fs::path answers = home / "answers";
  fs::create_directories(answers);
  for (const char* kind : {"terms", "confirm", "info"}) {
    for (int n = 1; n <= 4; n++) std::ofstream(answers / (std::string(kind) + ".exit." + std::to_string(n))) << "0";
  }
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "HOME=" + home.string(),
      "APPDATA=" + (home / "appdata").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
      "FAKE_WISH_DIR=" + answers.string(),
  };
  fs::path data = home / "appdata" / "zelk";
  fs::path marker = data / "resume.json";
  fs::path entry = home / "config" / "autostart" / "zelk-resume.desktop";
  fs::path log = home / "agent-output.txt";

  auto started = provider::Server::Start();
  ASSERT_TRUE(started.ok()) << started.err().Text();
  auto server = std::move(*started);
  server->OnRequest([](const provider::HTTPRequest& req) {
    if (req.Target == "/agent/v1/terms") return provider::JSONResponse(200, R"({"text":"Be kind.","version":"v3"})");
    return provider::HTTPResponse{};
  });
  std::vector<std::string> common = {"-server", server->URL(), "-pin", server->Pin()};

  // First run: a code session, approved by the user.
  std::vector<std::string> args = common;
  args.insert(args.end(), {"-code", "123456"});
  pid_t first = StartAgent(args, env, log);
  auto conn = server->NextConn(60s);  // the inventory comes first
  ASSERT_TRUE(conn) << ReadAll(log);
  EXPECT_EQ(conn->Hello().Code, "123456");
  std::string sid = conn->SID();
  proto::SessionRequest req;
  req.SessionID = sid;
  req.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, req).ok());
  ASSERT_TRUE(conn->NextOfType(proto::kTypeSessionConsent, 20s)) << ReadAll(log);
  ASSERT_TRUE(Eventually([&] { return ReadAll(marker).find(sid) != std::string::npos; })) << ReadAll(log);
  // The restart entry is written just after the marker.
  ASSERT_TRUE(Eventually([&] { return fs::exists(entry); })) << ReadAll(log);
  std::string exec = ReadAll(entry);
  EXPECT_NE(exec.find("Exec=\"" + fs::canonical(ZELK_AGENT_PATH).string() + "\" -resume auto\n"), std::string::npos)
      << exec;

  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  ASSERT_NE(ReadAll(marker).find(sid), std::string::npos) << "the marker did not survive";

  // The restart: the entry starts the agent with -resume auto.
  server->OnHello([](const proto::Hello& h) -> std::optional<proto::Envelope> {
    proto::HelloOK ok;
    ok.SessionID = h.ResumeSID;
    ok.Resumed = !h.ResumeSID.empty();
    return provider::Msg(proto::kTypeHelloOK, "", ok);
  });
  args = common;
  args.insert(args.end(), {"-resume", "auto"});
  pid_t second = StartAgent(args, env, log);
  auto again = server->NextConn(60s);
  ASSERT_TRUE(again) << ReadAll(log);
  EXPECT_EQ(again->Hello().ResumeSID, sid);
  EXPECT_TRUE(again->Hello().Code.empty());
  EXPECT_EQ(again->Hello().TermsVersion, "");  // a code session carries no terms version
  EXPECT_FALSE(fs::exists(entry)) << "the restart entry would start the agent at every login";
  // Served at once: the session was approved before the restart.
  ASSERT_TRUE(again->SendTech(proto::kTypeExec, proto::Exec{"s1", "echo rejoined", "sh", "", 10, ""}).ok());
  auto out = again->NextOfType(proto::kTypeExecOutput, 20s);
  ASSERT_TRUE(out) << ReadAll(log);
  EXPECT_NE(out->Raw.find("rejoined"), std::string::npos) << out->Raw;

  ASSERT_TRUE(again->SendTech(proto::kTypeSessionEnd, proto::SessionEnd{"tech_ended"}).ok());
  EXPECT_EQ(WaitAgent(second, 30s), 0) << ReadAll(log);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(ReadAll(answers / "terms.count"), "1\n") << "the terms were asked again";
  EXPECT_EQ(ReadAll(answers / "confirm.count"), "1\n") << "consent was asked again";
  std::string agentLog = ReadAll(data / "agent.log");
  EXPECT_NE(agentLog.find("\"msg\":\"rejoining session after restart\""), std::string::npos) << agentLog;
  fs::remove_all(home);
}

}  // namespace
}  // namespace zelk
