// Every window script reaches PowerShell whole on its own pipe, behind a
// command line far inside Windows' limit (the chat window's script alone
// would take most of that limit as -EncodedCommand).
#include <gtest/gtest.h>

#include "platform/powershell.h"
#include "ui/fake_wish.h"
#include "ui/window_script.h"

namespace zelk::ui {
namespace {

using testing::FakeWish;

TEST(WindowScriptWin, EachScriptComesOnItsPipe) {
  FakeWish ps;
  for (const WindowScript* s : {&scripts::kChat, &scripts::kConfirm, &scripts::kInfo, &scripts::kIntake,
                                &scripts::kLogin, &scripts::kNotify, &scripts::kPrompt, &scripts::kSummary,
                                &scripts::kTerms}) {
    std::string kind(s->kind);
    platform::ProcessSpec launch = platform::PowerShellLaunch(platform::PowerShellPath(), s->text, true);
    EXPECT_LT(platform::WindowsCommandLine(launch).size(), 1100u) << kind;
    platform::ProcessSpec inline_script = launch;
    inline_script.args = platform::PowerShellArgs(s->text, true);
    EXPECT_GT(platform::WindowsCommandLine(inline_script).size(), platform::WindowsCommandLine(launch).size()) << kind;
    ps.Answer(kind, 1, "", 0);
    auto p = startWindowScript(*s, {{"ZELK_TITLE", "t"}, {"ZELK_MSG", "m"}}, platform::Stdio::kNull,
                               platform::Stdio::kNull, platform::Stdio::kNull);
    ASSERT_TRUE(p.ok()) << kind << ": " << p.err().Text();
    EXPECT_EQ(*(*p)->Wait(), 0u) << kind;
    EXPECT_EQ(ps.Get(kind, 1, "via"), "pipe") << kind;
    EXPECT_EQ(ps.Get(kind, 1, "command"), platform::kScriptPipeBootstrap) << kind;
    EXPECT_EQ(ps.Get(kind, 1, "script"), s->text) << kind;
  }
}

}  // namespace
}  // namespace zelk::ui
