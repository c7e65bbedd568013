// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3
// (it falls back to an XEmbed icon by itself). GTK is used on the loop's
// (main) thread only: every operation queues its work there in call order.
// The indicator shows no tooltip, so the status line is the menu's first item;
// icons reach it as PNG files in a folder of the agent's own.
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "base/fsutil.h"
#include "base/log.h"
#include "ui/click_queue.h"
#include "ui/event_loop.h"
#include "ui/systray.h"

namespace zelk::ui {

namespace {

// FNV-1a of the bytes, so each picture gets a file name of its own.
std::string hashName(const std::string& data) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "zelk-%016llx", static_cast<unsigned long long>(h));
  return name;
}

// The PNG inside a one-image icon file.
std::string pngOf(const std::string& ico) {
  if (ico.size() < 22) return {};
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(ico[at + i]);
    return static_cast<size_t>(v);
  };
  size_t size = le32(14), offset = le32(18);
  if (offset > ico.size() || size > ico.size() - offset) return {};
  return ico.substr(offset, size);
}

std::string iconFolder() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && run[0] == '/') return std::string(run) + "/zelk-agent";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/zelk-agent";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "/tmp") + "/.cache/zelk-agent";
}

class AppIndicatorTray : public Systray {
 public:
  explicit AppIndicatorTray(std::unique_ptr<EventLoop> loop) : loop_(std::move(loop)), folder_(iconFolder()) {}

  void Run(std::function<void()> on_ready) override {
    loop_->Run([this, on_ready = std::move(on_ready)] {
      if (gdk_display_get_default()) create();
      on_ready();
    });
  }

  void Quit() override {
    clicks_.Close();
    loop_->Quit();
  }

  void SetIcon(const std::string& ico) override {
    if (!hasGUI()) return;
    std::string png = pngOf(ico);
    std::string name = hashName(png);
    // Written from the caller's thread: the file exists before the indicator is told its name.
    if (base::Error err = base::MkdirAll(base::PathFromUTF8(folder_))) {
      base::DefaultLogger().Warn("tray icon not written", {{"err", err}});
    } else if (base::Error err = base::WriteFileAtomic(base::PathFromUTF8(folder_ + "/" + name + ".png"), png)) {
      base::DefaultLogger().Warn("tray icon not written", {{"err", err}});
    }
    post([this, name] {
      app_indicator_set_icon_theme_path(ind_, folder_.c_str());
      app_indicator_set_icon_full(ind_, name.c_str(), "Remote Support");
    });
  }

  void SetTooltip(const std::string& text) override {
    post([this, text] { app_indicator_set_title(ind_, text.c_str()); });
  }

  Item AddItem(const std::string& title, const std::string& tooltip) override {
    return addItem(tooltip, [title] { return gtk_menu_item_new_with_label(title.c_str()); });
  }

  Item AddCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
    return addItem(tooltip, [title, checked] {
      GtkWidget* w = gtk_check_menu_item_new_with_label(title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
      return w;
    });
  }

  void AddSeparator() override {
    post([this] { addWidget(gtk_separator_menu_item_new()); });
  }

  void SetTitle(Item item, const std::string& title) override {
    post([this, item, title] {
      if (GtkWidget* w = widget(item)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), title.c_str());
    });
  }

  void SetEnabled(Item item, bool enabled) override {
    post([this, item, enabled] {
      if (GtkWidget* w = widget(item)) gtk_widget_set_sensitive(w, enabled);
    });
  }

  void SetVisible(Item item, bool visible) override {
    post([this, item, visible] {
      if (GtkWidget* w = widget(item)) gtk_widget_set_visible(w, visible);
    });
  }

  void SetChecked(Item item, bool checked) override {
    post([this, item, checked] {
      GtkWidget* w = widget(item);
      if (!w || !GTK_IS_CHECK_MENU_ITEM(w)) return;
      // Setting the mark activates the item; that is no click of the user's.
      const gulong h = handlers_[static_cast<size_t>(item)];
      g_signal_handler_block(w, h);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
      g_signal_handler_unblock(w, h);
    });
  }

  Item WaitClick() override { return clicks_.Wait(); }

 private:
  struct clickTarget {
    AppIndicatorTray* tray;
    Item item;
  };

  // Loop thread.
  void create() {
    ind_ = app_indicator_new("zelk-agent", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    menu_ = gtk_menu_new();
    app_indicator_set_menu(ind_, GTK_MENU(menu_));
    app_indicator_set_status(ind_, APP_INDICATOR_STATUS_ACTIVE);
    std::lock_guard lk(mu_);
    gui_ = true;
  }

  bool hasGUI() {
    std::lock_guard lk(mu_);
    return gui_;
  }

  // make builds the item's widget on the loop thread; each activation is a click.
  Item addItem(const std::string& tooltip, std::function<GtkWidget*()> make) {
    Item id;
    {
      std::lock_guard lk(mu_);
      id = nextItem_++;
    }
    post([this, id, tooltip, make = std::move(make)] {
      GtkWidget* w = make();
      if (!tooltip.empty()) gtk_widget_set_tooltip_text(w, tooltip.c_str());
      gulong h = g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            auto* c = static_cast<clickTarget*>(p);
            c->tray->clicks_.Push(c->item);
          }),
          new clickTarget{this, id}, +[](gpointer p, GClosure*) { delete static_cast<clickTarget*>(p); },
          GConnectFlags(0));
      addWidget(w);
      items_.resize(static_cast<size_t>(id) + 1, nullptr);
      handlers_.resize(static_cast<size_t>(id) + 1, 0);
      items_[static_cast<size_t>(id)] = w;
      handlers_[static_cast<size_t>(id)] = h;
    });
    return id;
  }

  // Loop thread.
  void addWidget(GtkWidget* w) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    gtk_widget_show(w);
  }

  GtkWidget* widget(Item item) const {
    return item >= 0 && static_cast<size_t>(item) < items_.size() ? items_[static_cast<size_t>(item)] : nullptr;
  }

  // Queues fn for the loop thread, after everything queued before it. Without
  // a display there is no indicator, and nothing to do.
  void post(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    if (!gui_) return;
    pending_.push_back(std::move(fn));
    if (pending_.size() > 1) return;  // a drain is already on its way
    g_idle_add(
        +[](gpointer p) -> gboolean {
          static_cast<AppIndicatorTray*>(p)->drain();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Loop thread.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(mu_);
        if (pending_.empty()) return;
        fn = std::move(pending_.front());
      }
      fn();
      std::lock_guard lk(mu_);
      pending_.pop_front();
    }
  }

  std::unique_ptr<EventLoop> loop_;
  const std::string folder_;
  ClickQueue clicks_;

  std::mutex mu_;  // guards gui_, nextItem_ and pending_
  bool gui_ = false;
  Item nextItem_ = 0;
  std::deque<std::function<void()>> pending_;

  // Loop thread only.
  AppIndicator* ind_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<GtkWidget*> items_;
  std::vector<gulong> handlers_;  // each item's click handler
};

}  // namespace

std::unique_ptr<Systray> NewSystray(std::unique_ptr<EventLoop> loop) {
  return std::make_unique<AppIndicatorTray>(std::move(loop));
}

}  // namespace zelk::ui
