// The full user-interface contract. Operations that show things may be called
// from any thread; those that wait first wait for the ready signal (the tray's
// menu exists); dialogs block only their caller.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "client/ui.h"

namespace zelk::proto {
struct Intake;
}

namespace zelk::ui {

struct LoginResult {
  std::string email, password;
  std::string action;  // "signin", "signup", or empty when cancelled or failed
};


class UI : public client::UI {
 public:
  // Every operation that takes a message shows it in a window titled as given.
  virtual bool AcceptTerms(const std::string& text) = 0;
  virtual bool Ask(const std::string& title, const std::string& question) = 0;
  virtual LoginResult ClientLogin(const std::string& email, const std::string& error_text) = 0;
  virtual void Info(const std::string& title, const std::string& message) = 0;
  virtual void Notify(const std::string& message) = 0;
  virtual void OpenURL(const std::string& url) = 0;
  // ok is false when the user gave up.
  virtual bool PromptCode(std::string* code) = 0;
  // The filled record, or a code typed instead (record then empty); false when cancelled.
  virtual bool PromptIntake(const proto::Intake& prefill, proto::Intake* filled, std::string* code) = 0;
  virtual void Quit() = 0;
  // Keeps the calling (main) thread for the platform's event loop until Quit;
  // runs flow on a worker once the interface is ready.
  virtual void Run(std::function<void()> flow) = 0;
  virtual void SetHandlers(std::function<void()> on_end, std::function<base::Error(const std::string&)> on_chat) = 0;
  virtual void SetStopScreen(std::function<void()> on_stop) = 0;
  // A checkable item of the flow's own at the end of the menu; waits for the menu.
  // Each click asks on_toggle to switch to the other state; the check mark follows
  // when it succeeds and stays as it was when it fails. A title added before
  // names the same item: its state and handler are replaced.
  virtual void AddOption(const std::string& title, bool on, std::function<base::Error(bool on)> on_toggle) = 0;

  // The organisation named in texts; empty means "your support provider".
  virtual void SetOrgName(const std::string& name) = 0;
  // The activity record (the data folder's "activity.log"), which the menu's
  // "Show activity…" opens when no session runs.
  virtual void SetActivityFile(const std::string& path) { (void)path; }
};

std::unique_ptr<UI> New();

}  // namespace zelk::ui
