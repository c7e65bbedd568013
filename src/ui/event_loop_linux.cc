#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "ui/event_loop.h"

namespace zelk::ui {

namespace {

// GTK's main loop when a display is there; without one (a headless start) the
// agent still runs its flows, and the loop only waits for Quit.
class GtkLoop : public EventLoop {
 public:
  void Run(std::function<void()> on_ready) override {
    {
      std::lock_guard lk(mu_);
      if (quit_) return;
    }
    gtk_ = gtk_init_check(nullptr, nullptr);
    if (!gtk_) {
      on_ready();
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return quit_; });
      return;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    auto* ready = new std::function<void()>(std::move(on_ready));
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* fn = static_cast<std::function<void()>*>(p);
          (*fn)();
          delete fn;
          return G_SOURCE_REMOVE;
        },
        ready);
    {
      std::lock_guard lk(mu_);
      running_ = true;
      if (quit_) g_main_loop_quit(loop_);
    }
    g_main_loop_run(loop_);
    std::lock_guard lk(mu_);
    running_ = false;
  }

  void Quit() override {
    std::lock_guard lk(mu_);
    if (quit_) return;
    quit_ = true;
    cv_.notify_all();
    if (running_) g_main_loop_quit(loop_);  // thread-safe in GLib
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool running_ = false;
  bool gtk_ = false;
  GMainLoop* loop_ = nullptr;
};

}  // namespace

std::unique_ptr<EventLoop> NewEventLoop() { return std::make_unique<GtkLoop>(); }

}  // namespace zelk::ui
