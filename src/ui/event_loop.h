// The platform's event loop on the main thread (GTK on Linux, the Win32
// message loop on Windows). The tray's icon lives on it.
#pragma once

#include <functional>
#include <memory>

namespace zelk::ui {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs on the calling thread until Quit; on_ready runs on the loop's thread once it is up.
  virtual void Run(std::function<void()> on_ready) = 0;
  // Any thread, any number of times; a Quit before Run makes Run return at once.
  virtual void Quit() = 0;
};

std::unique_ptr<EventLoop> NewEventLoop();

}  // namespace zelk::ui
