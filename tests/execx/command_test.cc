#include "execx/command.h"

#include <gtest/gtest.h>

namespace zelk::execx {
namespace {

TEST(CmdCommandLine, PlainConcatenation) {
  EXPECT_EQ(CmdCommandLine("C:\\Windows\\System32\\cmd.exe", "dir \"C:\\Program Files\" & echo %PATH%"),
            "\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"chcp 65001>nul & dir \"C:\\Program Files\" & echo %PATH%\"");
}

}  // namespace
}  // namespace zelk::execx
