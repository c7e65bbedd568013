// Runs one dialog the way a locked-down PC leaves it: its window script fails
// as constrained PowerShell makes it fail, so the native window stands in.
// Prints the dialog's answer on one line. native_forms_win_test.sh and
// docs/ui/windows/shoot drive it through the X server with xdotool.
//   native_forms_demo prompt | intake | terms
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/json_writer.h"
#include "ui/dialogs.h"
#include "ui/fake_wish.h"
#include "ui/texts.h"

namespace {

using namespace zelk;

void say(const std::string& line) {
  std::string s = line + "\n";
  DWORD n;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

const char kTerms[] =
    "TERMS OF SERVICE\n\n"
    "1. The technician sees and does on this computer only what you allow, for as long as the session lasts.\n\n"
    "2. You can end the session at any time from the Remote Support icon.\n\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Per-monitor DPI aware, as the agent's manifest makes the agent.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  ui::testing::FakeWish wish;
  const char* refused = "Cannot create type. Only core types are supported in this language mode.";
  if (mode == L"prompt") {
    wish.Answer("prompt", 1, "", 1, refused);
    ui::PromptResult p = ui::dlgPrompt(ui::kRemoteSupport, ui::kCodePrompt);
    auto code = ui::ValidCode(p.text);
    say("ok=" + std::to_string(p.ok) + " text=[" + p.text + "] code=" + code.code);
    return 0;
  }
  if (mode == L"intake") {
    wish.Answer("intake", 1, "", 1, refused);
    proto::Intake pre;
    pre.Email = "ana@example.com";
    ui::IntakeResult r = ui::dlgIntake(ui::IntakeIntro("Vardelune Tech"), pre);
    base::JsonWriter w;
    w.BeginObject();
    for (auto [k, v] : {std::pair{"name", r.intake.Name}, std::pair{"company", r.intake.Company},
                        std::pair{"phone", r.intake.Phone}, std::pair{"email", r.intake.Email},
                        std::pair{"type", r.intake.Type}, std::pair{"description", r.intake.Description}}) {
      w.Key(k);
      w.String(v);
    }
    w.EndObject();
    say("ok=" + std::to_string(r.ok) + " code=" + std::to_string(r.wantsCode) + " " + w.Take());
    return 0;
  }
  if (mode == L"terms") {
    std::string terms = kTerms;
    for (int i = 3; i <= 40; i++) terms += std::to_string(i) + ". More of the terms, so that they scroll.\n\n";
    wish.Answer("terms", 1, "", 1, refused);
    say("agreed=" + std::to_string(ui::dlgTerms(terms)));
    return 0;
  }
  return 2;
}
