#include "execx/command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zelk::execx {
namespace {

TEST(Command, UnknownShellsNamed) {
  for (std::string shell : {"CMD", "cmd", "zsh", "Powershell", "Sh"}) {
    auto launch = command(shell, "echo hi");
    ASSERT_FALSE(launch.ok()) << shell;
    EXPECT_EQ(launch.err().Text(), "shell " + shell + " is not available on linux");
  }
}

TEST(Command, ShAndBash) {
  auto sh = command("", "echo hi");
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(sh->program, "/bin/sh");
  EXPECT_EQ(sh->args, (std::vector<std::string>{"-c", "echo hi"}));
  EXPECT_EQ(command("sh", "x")->program, "/bin/sh");
  auto bash = command("bash", "echo hi");
  ASSERT_TRUE(bash.ok());
  EXPECT_NE(bash->program.find("/bash"), std::string::npos);
}

// An empty PATH entry is not the working folder: a "bash" planted there is never run.
TEST(Command, EmptyPathEntriesAreSkipped) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zelk-lookpath-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"bash", "pwsh"}) {
    std::ofstream(dir / name) << "#!/bin/sh\necho planted\n";
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  fs::path old_cwd = fs::current_path();
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::current_path(dir);
  struct Case {
    std::string path;
  } cases[] = {{""}, {":"}, {"/nonexistent::"}, {"::/nonexistent"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("PATH", c.path.c_str(), 1);
    for (std::string shell : {"bash", "powershell"}) {
      auto launch = command(shell, "echo hi");
      ASSERT_FALSE(launch.ok()) << launch->program;
      EXPECT_EQ(launch.err().Text(), "shell " + shell + " is not available on linux");
    }
  }
  ::setenv("PATH", old_path.c_str(), 1);
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}

TEST(Command, PowerShellRunsPwshWithPreamble) {
  auto ps = command("powershell", "Get-Date");
  if (!ps.ok()) {
    EXPECT_EQ(ps.err().Text(), "shell powershell is not available on linux");
    return;
  }
  EXPECT_NE(ps->program.find("pwsh"), std::string::npos);
  ASSERT_EQ(ps->args.size(), 5u);
  EXPECT_EQ(ps->args[3], "-EncodedCommand");
}

}  // namespace
}  // namespace zelk::execx
