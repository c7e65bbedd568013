// Runs the real program as a child process and checks what a user or a
// script would see: output, exit status and the files it leaves behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_child_posix.h"
#include "base/fsutil.h"
#include "buildinfo/buildinfo.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// env entries replace the parent's; DISPLAY is removed so no window appears.
Outcome RunAgent(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = testing::StartAgent(args, env, out[1], err[1], {out[0], err[0]});
  close(out[1]);
  close(err[1]);
  Outcome o;
  std::string so, se;
  // Small outputs: reading one pipe after the other cannot block the child.
  o.out = Drain(out[0]);
  o.err = Drain(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("zelk-agent-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    env_ = {"APPDATA=" + (home_ / "appdata").string(), "HOME=" + home_.string()};
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
  std::vector<std::string> env_;
};

TEST_F(Agent, VersionComesFirst) {
  Outcome o = RunAgent({"-version", "-server", "x"}, env_);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(buildinfo::Version()) + "\n");
  EXPECT_FALSE(fs::exists(home_ / "appdata"));  // no folder, no log, no key
}

TEST_F(Agent, OptionErrorsExitTwoAndHelpZero) {
  Outcome bad = RunAgent({"-nope"}, env_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -nope"), std::string::npos);
  EXPECT_NE(bad.err.find("rejoin this session after a restart (set automatically)"), std::string::npos);
  EXPECT_EQ(RunAgent({"-code"}, env_).status, 2);
  Outcome help = RunAgent({"-h"}, env_);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("6-digit session code (otherwise you are prompted)"), std::string::npos);
}

TEST_F(Agent, ServerOverrideOnlyInDevelopmentBuilds) {
  Outcome o = RunAgent({"-server", "x"}, env_);
  if (buildinfo::DevBuild()) {
    // Honoured, and then refused later only for missing pins.
    EXPECT_EQ(o.status, buildinfo::PinList().empty() ? 1 : 0);
  } else {
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "-server and -pin are only available in development builds\n");
    EXPECT_FALSE(fs::exists(home_ / "appdata"));
  }
  // An empty value is not an override.
  Outcome empty = RunAgent({"-server="}, env_);
  EXPECT_NE(empty.status, 2);
}

TEST_F(Agent, MissingServerSettingsAreFatal) {
  if (!buildinfo::ServerURL().empty() && !buildinfo::PinList().empty()) GTEST_SKIP() << "built with settings";
  Outcome o = RunAgent({}, env_);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("This agent was built without a server address or certificate pin. Please download it "
                       "again from your support provider."),
            std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / "appdata" / "zelk" / "agent.key"));  // the check comes before the key
}

TEST_F(Agent, FirstRunCreatesKeyLaterRunsReuseIt) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  std::vector<std::string> args{"-server", "https://127.0.0.1:9", "-pin", "AAAA"};
  ASSERT_EQ(RunAgent(args, env_).status, 0);
  fs::path key = home_ / "appdata" / "zelk" / "agent.key";
  auto first = base::ReadFile(key);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 45u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home_ / "appdata" / "zelk").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(RunAgent(args, env_).status, 0);
  EXPECT_EQ(*base::ReadFile(key), *first);
}

TEST_F(Agent, DamagedKeyIsFatal) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  fs::create_directories(home_ / "appdata" / "zelk");
  ASSERT_FALSE(base::WriteFileAtomic(home_ / "appdata" / "zelk" / "agent.key", "short\n"));
  Outcome o = RunAgent({"-server", "https://127.0.0.1:9", "-pin", "AAAA"}, env_);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot create device key: identity: corrupt agent.key"), std::string::npos);
  EXPECT_EQ(*base::ReadFile(home_ / "appdata" / "zelk" / "agent.key"), "short\n");
}

TEST_F(Agent, SubCommandsAreExactAndFirst) {
  EXPECT_NE(RunAgent({"jump"}, env_).err.find("jump"), std::string::npos);
  EXPECT_NE(RunAgent({"install"}, env_).err.find("install"), std::string::npos);
  // Upper case, or later on the line, is not a sub-command: it ends option parsing.
  Outcome upper = RunAgent({"-version", "JUMP"}, env_);
  EXPECT_EQ(upper.status, 0);
  Outcome later = RunAgent({"-version", "jump"}, env_);
  EXPECT_EQ(later.status, 0);
  EXPECT_EQ(later.out, std::string(buildinfo::Version()) + "\n");
}

}  // namespace
}  // namespace zelk
