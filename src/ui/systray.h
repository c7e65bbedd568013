// The notification-area icon with its menu, as the tray uses it. One
// implementation per platform (Shell_NotifyIcon, libayatana-appindicator3);
// every operation but Run may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zelk::ui {

class EventLoop;

class Systray {
 public:
  using Item = int;

  virtual ~Systray() = default;

  // Runs the platform's loop on the calling (main) thread until Quit.
  // on_ready runs once the icon exists; it must not block.
  virtual void Run(std::function<void()> on_ready) = 0;
  // Any thread, any number of times. Also makes WaitClick answer -1.
  virtual void Quit() = 0;

  // ico: an icon file (see iconFile); Windows takes the image of the notification area's size.
  virtual void SetIcon(const std::string& ico) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual Item AddItem(const std::string& title, const std::string& tooltip) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetTitle(Item item, const std::string& title) = 0;
  virtual void SetEnabled(Item item, bool enabled) = 0;
  virtual void SetVisible(Item item, bool visible) = 0;
  // An item with a check mark. Its clicks come through WaitClick like any other's;
  // what the mark shows afterwards is set with SetChecked (a platform that flips it
  // by itself on a click is set right by the next SetChecked).
  virtual Item AddCheckItem(const std::string& title, const std::string& tooltip, bool checked) = 0;
  virtual void SetChecked(Item item, bool checked) = 0;

  // Blocks until an item is clicked and answers it; -1 once Quit was called.
  virtual Item WaitClick() = 0;
};

// The platform's icon on the platform's event loop.
std::unique_ptr<Systray> NewSystray(std::unique_ptr<EventLoop> loop);

}  // namespace zelk::ui
