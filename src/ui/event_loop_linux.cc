#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/display_lost.h"
#include "ui/event_loop.h"
#include "ui/gtk_call_linux.h"

namespace zelk::ui {

namespace {

// Whether a GTK main loop runs (on the process's main thread), for callWithGtk.
std::mutex gtkMu;
bool gtkLoopRunning = false;

void setGtkLoopRunning(bool running) {
  std::lock_guard lk(gtkMu);
  gtkLoopRunning = running;
}

// GDK ends the program when its X server goes; the agent ends in order instead.
void watchGdkDisplay() {
  GdkDisplay* d = gdk_display_get_default();
  if (d && GDK_IS_X11_DISPLAY(d)) platform::WatchDisplay(gdk_x11_display_get_xdisplay(d));
}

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
    watchGdkDisplay();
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
    setGtkLoopRunning(true);
    g_main_loop_run(loop_);
    setGtkLoopRunning(false);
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

bool callWithGtk(const std::function<void()>& fn) {
  bool handOver;
  {
    std::lock_guard lk(gtkMu);
    handOver = gtkLoopRunning && !g_main_context_is_owner(g_main_context_default());
  }
  if (handOver) {
    struct call {
      const std::function<void()>* fn;
      std::promise<void> done;
    } c{&fn, {}};
    auto done = c.done.get_future();
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* c = static_cast<call*>(p);
          (*c->fn)();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &c);
    done.wait();
    return true;
  }
  // No loop: GTK on this thread, callers one after the other.
  static std::mutex inlineMu;
  std::lock_guard lk(inlineMu);
  if (!gtk_init_check(nullptr, nullptr)) return false;
  watchGdkDisplay();
  fn();
  // Let the window manager see what fn closed.
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace zelk::ui
