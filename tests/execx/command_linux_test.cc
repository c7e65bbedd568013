#include "execx/command.h"

#include <gtest/gtest.h>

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
