// A scripted user interface for the attended flows: each dialog takes its
// answer from a queue the test fills, and everything shown is recorded.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "client/fakes.h"
#include "proto/messages.h"
#include "ui/ui.h"

namespace zelk::app::testing {

struct LoginCall {
  std::string email, message;
};

class FlowUI : public ui::UI, public client::testing::FakeUI {
 public:
  // Answers, taken in order; an empty queue cancels the dialog.
  bool acceptTerms = true;
  std::deque<std::string> codes;
  std::deque<ui::LoginResult> logins;
  struct IntakeAnswer {
    proto::Intake filled;
    std::string code;
  };
  std::deque<IntakeAnswer> intakes;

  // What was shown.
  std::vector<std::string> terms, infos, notices, urls, orgNames;
  std::vector<LoginCall> loginCalls;
  std::vector<proto::Intake> prefills;
  int codePrompts = 0;
  int handlerSets = 0;     // SetHandlers calls with actions
  bool handlersSet = false;  // actions registered now
  std::function<void()> onEnd;
  bool quit = false;
  // Run as a message is shown, and inside Summary (a test may hold the window open there).
  std::function<void(const std::string& message)> onInfo;
  std::function<void()> onSummary;

  void AIStatus(const proto::AIStatus& s) override { FakeUI::AIStatus(s); }
  void Chat(const proto::Chat& m) override { FakeUI::Chat(m); }
  bool Consent(const base::Context& ctx, const proto::SessionRequest& r) override { return FakeUI::Consent(ctx, r); }
  void ScreenStatus(const proto::ScreenStatus& s) override { FakeUI::ScreenStatus(s); }
  void State(const std::string& state, const std::string& detail) override { FakeUI::State(state, detail); }
  void System(const std::string& text) override { FakeUI::System(text); }
  void Summary(const proto::Summary& s) override {
    FakeUI::Summary(s);
    if (onSummary) onSummary();
  }

  bool AcceptTerms(const std::string& text) override {
    Update([&] { terms.push_back(text); });
    return acceptTerms;
  }
  bool Ask(const std::string&, const std::string&) override { return false; }
  ui::LoginResult ClientLogin(const std::string& email, const std::string& message) override {
    ui::LoginResult r;
    Update([&] {
      loginCalls.push_back({email, message});
      if (!logins.empty()) {
        r = logins.front();
        logins.pop_front();
      }
    });
    return r;
  }
  void Info(const std::string& title, const std::string& message) override {
    testutil::Step("ui info " + message);
    if (onInfo) onInfo(message);
    Update([&] { infos.push_back(title + "|" + message); });
  }
  void Notify(const std::string& message) override {
    Update([&] { notices.push_back(message); });
  }
  void OpenURL(const std::string& url) override {
    Update([&] { urls.push_back(url); });
  }
  bool PromptCode(std::string* code) override {
    bool ok = false;
    Update([&] {
      codePrompts++;
      if (!codes.empty()) {
        *code = codes.front();
        codes.pop_front();
        ok = true;
      }
    });
    return ok;
  }
  bool PromptIntake(const proto::Intake& prefill, proto::Intake* filled, std::string* code) override {
    bool ok = false;
    Update([&] {
      prefills.push_back(prefill);
      if (!intakes.empty()) {
        *filled = intakes.front().filled;
        *code = intakes.front().code;
        intakes.pop_front();
        ok = true;
      }
    });
    return ok;
  }
  void Quit() override {
    Update([&] { quit = true; });
  }
  void Run(std::function<void()> flow) override { flow(); }
  void SetHandlers(std::function<void()> on_end, std::function<base::Error(const std::string&)>) override {
    Update([&] {
      handlersSet = static_cast<bool>(on_end);
      if (on_end) handlerSets++;
      onEnd = std::move(on_end);
    });
  }
  void SetStopScreen(std::function<void()>) override {}
  void AddOption(const std::string&, bool, std::function<base::Error(bool)>) override {}
  void SetOrgName(const std::string& name) override {
    Update([&] { orgNames.push_back(name); });
  }

  size_t InfoCount() {
    return With([&] { return infos.size(); });
  }
  // The tray's end action, as the user would choose it.
  void ClickEnd() {
    auto end = With([&] { return onEnd; });
    if (end) end();
  }
};

}  // namespace zelk::app::testing
