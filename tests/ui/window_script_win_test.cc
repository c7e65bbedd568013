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

const WindowScript* const kAll[] = {&scripts::kChat,   &scripts::kConfirm, &scripts::kInfo,
                                    &scripts::kIntake, &scripts::kLogin,   &scripts::kNotify,
                                    &scripts::kPrompt, &scripts::kSummary, &scripts::kTerms};

TEST(WindowScriptWin, EachScriptComesOnItsPipe) {
  FakeWish ps;
  for (const WindowScript* s : kAll) {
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
    // DPI aware from its start, so Windows does not stretch the window.
    EXPECT_EQ(ps.Get(kind, 1, "__COMPAT_LAYER"), "HighDpiAware") << kind;
  }
}

// Every form is laid out in pixels at 96 dots per inch and scaled to the
// screen's once all its controls are on it, before it is shown; the layer's
// variable goes no further than the window's own process.
TEST(WindowScriptWin, FormsScaleToTheScreen) {
  for (const WindowScript* s : kAll) {
    std::string_view text = s->text;
    EXPECT_NE(text.find("Remove-Item Env:__COMPAT_LAYER"), std::string_view::npos) << s->kind;
    size_t show = text.find("ShowDialog()");
    if (show == std::string_view::npos) show = text.find("[System.Windows.Forms.Application]::Run()");
    if (s == &scripts::kConfirm || s == &scripts::kInfo || s == &scripts::kNotify) continue;  // system-drawn boxes
    ASSERT_NE(show, std::string_view::npos) << s->kind;
    size_t scale = text.find("\nSet-ZelkScale $form\n");
    EXPECT_NE(scale, std::string_view::npos) << s->kind;
    EXPECT_LT(scale, show) << s->kind;
    EXPECT_GT(scale, text.rfind("Controls.Add(", show)) << s->kind;
  }
}

// Nothing is compiled when a window opens, and no script declares calls into
// system libraries: security products and PowerShell's own logging flag both.
TEST(WindowScriptWin, NoCompiledCode) {
  for (const WindowScript* s : kAll) {
    std::string_view text = s->text;
    EXPECT_EQ(text.find("DllImport"), std::string_view::npos) << s->kind;
    EXPECT_EQ(text.find("-TypeDefinition"), std::string_view::npos) << s->kind;
    for (size_t at = text.find("Add-Type"); at != std::string_view::npos; at = text.find("Add-Type", at + 1)) {
      EXPECT_EQ(text.substr(at, 22), "Add-Type -AssemblyName") << s->kind;
    }
  }
}

}  // namespace
}  // namespace zelk::ui
