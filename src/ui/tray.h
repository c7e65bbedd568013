// The tray: the implementation of UI. It owns the notification-area icon and
// its menu, turns session states, screen-sharing and AI-assist records into
// labels, icons and chat notices, shows the dialogs, and passes menu clicks to
// the handlers that the flows set for the current session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "client/workers.h"
#include "proto/messages.h"
#include "ui/chat_ui.h"
#include "ui/systray.h"
#include "ui/ui.h"

namespace zelk::ui {

// Raised once, never lowered; waiting after it was raised returns at once.
class ReadySignal {
 public:
  void Raise();
  void Wait();
  bool Raised();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

class Tray : public UI {
 public:
  using ChatMaker = std::function<std::unique_ptr<chatUI>(SendHandler on_send, EndHandler on_end)>;

  // make_chat builds the chat surface with handlers that lead back to this tray.
  Tray(std::unique_ptr<Systray> icon, const ChatMaker& make_chat);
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
  void AddOption(const std::string& title, bool on, std::function<base::Error(bool on)> on_toggle) override;
  void SetOrgName(const std::string& name) override;
  void System(const std::string& text) override;
  void SetActivityFile(const std::string& path) override;

 private:
  // The chat window's handlers: the current session's, read under the lock and called after it.
  base::Error sendChat(const std::string& text);
  void endSession();

  void buildMenu();
  void clickLoop();
  // Shows a balloon on a thread of the tray's own: Quit closes the balloons still
  // up, and the tray waits for their threads as it goes.
  void balloon(const std::string& message);
  // A click on one of the flow's options: its handler decides, the mark shows the outcome.
  void toggleOption(Systray::Item item);
  // "Show activity…": the chat window while a session runs, else the activity record.
  void showActivity();

  // What the menu, the icon and the chat banner show, as the fields say.
  struct view {
    bool stateSet = false;  // before the first state the menu keeps what it was built with
    std::string label;
    bool active = false;  // the active icon
    bool chatOn = false, endOn = false, stopScrOn = false;
    std::string banner;  // the chat window's banner; empty: left as it is
  };
  view viewLocked();
  // Shows the current view. A repaint that another update overtook while it
  // ran is done again, so the last view shown is always the newest: a screen
  // or AI record arriving beside a new state never brings back an old one.
  void repaint();

  std::mutex mu_;
  std::function<void()> onEnd_;
  std::function<base::Error(const std::string&)> onChat_;
  std::unique_ptr<chatUI> chatUI_;
  std::unique_ptr<Systray> icon_;
  Systray::Item status_ = -1;
  Systray::Item chat_ = -1;
  Systray::Item end_ = -1;
  Systray::Item stopScr_ = -1;
  Systray::Item activity_ = -1;
  std::string activityFile_;
  std::function<void()> onStopScr_;
  struct option {
    std::string title;
    Systray::Item item = -1;
    bool on = false;
    std::function<base::Error(bool)> handler;
  };
  std::vector<option> options_;  // the flow's checkable items, in the order added
  proto::ScreenStatus screen_;
  ReadySignal ready_;
  std::string state_;
  std::string detail_;   // the detail that came with state_
  bool chatOn_ = false;  // "Chat with technician..." enabled
  uint64_t paint_ = 0;   // counts the updates of the fields the view shows
  std::string tech_;
  proto::AIStatus ai_;
  std::string orgName_;
  bool quit_ = false;
  const std::string iconIdle_;
  const std::string iconActive_;

  base::Context balloonCtx_;
  std::function<void()> stopBalloons_;
  client::Workers balloons_;

  std::jthread clicks_;
  std::jthread flow_;
};

}  // namespace zelk::ui
