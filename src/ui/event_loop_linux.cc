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
    if (!gtk_init_check(nullptr, nullptr)) {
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
      if (quit_) postQuit();
    }
    g_main_loop_run(loop_);
    std::lock_guard lk(mu_);
    running_ = false;
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  void Quit() override {
    std::lock_guard lk(mu_);
    if (quit_) return;
    quit_ = true;
    cv_.notify_all();
    if (running_) postQuit();
  }

 private:
  // A quit posted as an idle source reaches the loop even when it comes
  // before g_main_loop_run starts, which would otherwise forget it.
  void postQuit() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_), [](gpointer l) { g_main_loop_unref(static_cast<GMainLoop*>(l)); });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool running_ = false;
  GMainLoop* loop_ = nullptr;
};

}  // namespace

std::unique_ptr<EventLoop> NewEventLoop() { return std::make_unique<GtkLoop>(); }

}  // namespace zelk::ui
