// What the session client needs of the user interface: six operations and the
// chat window's notice line. The full interface (ui::UI) extends this one; the
// client never depends on ui.
#pragma once

#include <string>

#include "base/context.h"

namespace zelk::proto {
struct AIStatus;
struct Chat;
struct ScreenStatus;
struct SessionRequest;
struct Summary;
}  // namespace zelk::proto

namespace zelk::client {

class UI {
 public:
  virtual ~UI() = default;
  virtual void AIStatus(const proto::AIStatus& s) = 0;
  virtual void Chat(const proto::Chat& m) = 0;
  // Blocks until the user answers or ctx ends (then the answer is no).
  virtual bool Consent(const base::Context& ctx, const proto::SessionRequest& r) = 0;
  virtual void ScreenStatus(const proto::ScreenStatus& s) = 0;
  virtual void State(const std::string& state, const std::string& detail) = 0;
  // Blocks until the summary window is closed.
  virtual void Summary(const proto::Summary& s) = 0;
  // A notice line in the chat window (what the technician did); never opens the
  // window. An interface without a chat window shows nothing.
  virtual void System(const std::string& text) { (void)text; }
};

}  // namespace zelk::client
