// The tray: the implementation of UI. It owns the event loop on the main
// thread, the ready signal, and the handlers the flows set for the current
// session. Dialogs fall back on the native box until their windows exist.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "ui/event_loop.h"
#include "ui/ui.h"

namespace zelk::ui {

class Tray : public UI {
 public:
  explicit Tray(std::unique_ptr<EventLoop> loop);
  ~Tray() override;

  void AIStatus(const proto::AIStatus& s) override;
  void Chat(const proto::Chat& m) override;
  bool Consent(const base::Context& ctx, const proto::SessionRequest& r) override;
  void ScreenStatus(const proto::ScreenStatus& s) override;
  void State(const std::string& state, const std::string& detail) override;
  void Summary(const proto::Summary& s) override;

  bool AcceptTerms(const std::string& text) override;
  bool Ask(const std::string& title, const std::string& question) override;
  LoginResult ClientLogin(const std::string& email, const std::string& error_text) override;
  void Info(const std::string& title, const std::string& message) override;
  void Notify(const std::string& message) override;
  void OpenURL(const std::string& url) override;
  bool PromptCode(std::string* code) override;
  bool PromptIntake(const proto::Intake& prefill, proto::Intake* filled, std::string* code) override;
  void Quit() override;
  void Run(std::function<void()> flow) override;
  void SetHandlers(std::function<void()> on_end, std::function<base::Error(const std::string&)> on_chat) override;
  void SetStopScreen(std::function<void()> on_stop) override;
  void SetOrgName(const std::string& name) override;

  // Handlers as set by the flows; empty functions when none is set.
  std::function<void()> EndHandler();
  std::function<base::Error(const std::string&)> ChatHandler();
  std::function<void()> StopScreenHandler();

 private:
  void WaitReady();

  std::unique_ptr<EventLoop> loop_;
  std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::function<void()> on_end_;
  std::function<base::Error(const std::string&)> on_chat_;
  std::function<void()> on_stop_scr_;
  std::string org_name_;
  std::string state_;
  std::jthread flow_thread_;
};

}  // namespace zelk::ui
