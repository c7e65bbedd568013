// The real agent program in a code session against the protocol test server:
// a home folder of its own, a stand-in wish that answers every window (terms
// and consent accepted, messages closed), and the agent as a child process
// whose output goes to a file.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent_child_posix.h"
#include "provider/server.h"
#include "testutil/env.h"
#include "testutil/poll.h"

namespace zelk::testing {

// The agent as a child process without a display; its output goes to log.
inline pid_t StartAgent(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::filesystem::path& log) {
  FILE* out = std::fopen(log.c_str(), "a");
  EXPECT_TRUE(out);
  pid_t pid = StartAgent(args, env, out ? fileno(out) : 2, out ? fileno(out) : 2);
  if (out) std::fclose(out);
  return pid;
}

// The exit status (128 + the signal for one that killed it), or -1 when the child did
// not end by itself within the limit (then it is killed).
inline int WaitAgent(pid_t pid, std::chrono::seconds limit) {
  int st = 0;
  bool gone = testutil::Eventually([&] { return waitpid(pid, &st, WNOHANG) == pid; }, limit);
  if (!gone) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class AgentRig {
 public:
  explicit AgentRig(const std::string& name)
      : home(std::filesystem::temp_directory_path() / ("zelk-" + name + "-" + std::to_string(getpid()))) {
    namespace fs = std::filesystem;
    proxies_.ClearProxies();
    fs::remove_all(home);
    fs::create_directories(home / "bin");
    fs::copy_file(ZELK_FAKE_WISH, home / "bin" / "wish");
    fs::create_directories(answers);
    for (const char* kind : {"terms", "confirm", "info"}) {
      for (int n = 1; n <= 4; n++) Answer(kind, n, "exit", "0");
    }
    const char* path = std::getenv("PATH");
    env = {
        "HOME=" + home.string(),
        "APPDATA=" + (home / "appdata").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
        "FAKE_WISH_DIR=" + answers.string(),
    };
    auto started = provider::Server::Start();
    EXPECT_TRUE(started.ok()) << started.err().Text();
    if (!started.ok()) return;
    server = std::move(*started);
    server->OnRequest([](const provider::HTTPRequest& req) {
      if (req.Target == "/agent/v1/terms") return provider::JSONResponse(200, R"({"text":"Be kind.","version":"v3"})");
      return provider::HTTPResponse{};
    });
    common = {"-server", server->URL(), "-pin", server->Pin()};
  }
  ~AgentRig() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (server) server->Stop();
    std::filesystem::remove_all(home);
  }

  // What the stand-in wish does for the n-th window of a kind: "exit", "sleep", "out".
  void Answer(const std::string& kind, int n, const std::string& what, const std::string& value) {
    std::ofstream(answers / (kind + "." + what + "." + std::to_string(n))) << value;
  }
  // Starts the agent with the server options and args.
  void Start(std::vector<std::string> args) {
    std::vector<std::string> all = common;
    all.insert(all.end(), args.begin(), args.end());
    pid = StartAgent(all, env, log);
  }
  // The agent's connection with a code session that the user approved.
  std::shared_ptr<provider::AgentConn> Approved() {
    using namespace std::chrono_literals;
    Start({"-code", "123456"});
    auto conn = server->NextConn(60s);  // the inventory comes first
    EXPECT_TRUE(conn) << Output();
    if (!conn) return nullptr;
    proto::SessionRequest req;
    req.SessionID = conn->SID();
    req.TechName = "Tess";
    EXPECT_TRUE(conn->SendTech(proto::kTypeSessionRequest, req).ok());
    EXPECT_TRUE(conn->NextOfType(proto::kTypeSessionConsent, 20s)) << Output();
    return conn;
  }
  std::string Output() const { return testutil::ReadAll(log); }
  std::string AgentLog() const { return testutil::ReadAll(data / "agent.log"); }

  const std::filesystem::path home;
  const std::filesystem::path answers = home / "answers";
  const std::filesystem::path data = home / "appdata" / "zelk";
  const std::filesystem::path log = home / "agent-output.txt";
  std::vector<std::string> env;
  std::unique_ptr<provider::Server> server;
  std::vector<std::string> common;
  pid_t pid = -1;

 private:
  testutil::ScopedEnv proxies_;
};

}  // namespace zelk::testing
