// The chat surface: what the tray needs of the chat window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace zelk::ui {

class chatUI {
 public:
  virtual ~chatUI() = default;

  // Ends the window; none is started again until Reopen.
  virtual void Close() = 0;
  // A message from the technician; opens the window when needed.
  virtual void Incoming(const std::string& who, const std::string& text) = 0;
  // True: the window shows notices itself.
  virtual bool Native() = 0;
  // A new session may open the window again (with the history). Not after Quit.
  virtual void Reopen() = 0;
  // Final: ends the window and never starts one again.
  virtual void Quit() = 0;
  // The title for the next start of the window.
  virtual void SetTitle(const std::string& title) = 0;
  // Opens the window when needed and brings it to the front with the keyboard
  // focus: only for the user's own asking (the menu's "Chat with technician...").
  virtual void Show() = 0;
  // Opens the window when needed and brings it to the front, leaving the
  // keyboard focus where the user has it.
  virtual void Raise() = 0;
  // The banner text.
  virtual void Status(const std::string& text) = 0;
  // A notice line; never opens the window.
  virtual void System(const std::string& text) = 0;
};

using SendHandler = std::function<base::Error(const std::string&)>;
using EndHandler = std::function<void()>;

// The chat window titled title; its user's messages go to on_send, its "End session" to on_end.
std::unique_ptr<chatUI> newChatUI(const std::string& title, SendHandler on_send, EndHandler on_end);

}  // namespace zelk::ui
