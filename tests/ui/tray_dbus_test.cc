// The real tray icon (libayatana-appindicator3) on a private session bus: its
// menu as the desktop reads it over D-Bus (com.canonical.dbusmenu). Each test
// needs a process of its own (as CTest runs them): GLib keeps one session-bus
// connection per process and ends the process when that bus goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tray_dbus.h"
#include "ui/ui.h"

namespace zelk::ui {
namespace {

using testing::layout;
using testing::menuPath;
using testing::ownBusNames;
using testing::PrivateBus;
using testing::itemOf;
using testing::itemId;
using testing::findMenu;
using testing::MenuAddress;

TEST(TrayDBusTest, MenuFollowsTheState) {
  if (!testing::guiAvailable() || !testing::haveProgram("dbus-daemon") || !testing::haveProgram("gdbus")) {
    GTEST_SKIP() << "needs DISPLAY, dbus-daemon and gdbus";
  }
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto tray = New();
  std::string before, after, name, path;
  tray->Run([&] {  // on the main thread, as the program does
    tray->State("connecting", "");
    for (int i = 0; i < 100 && path.empty(); i++) {
      for (const std::string& n : ownBusNames()) {
        path = menuPath(n);
        if (!path.empty()) {
          name = n;
          break;
        }
      }
      if (path.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!path.empty()) {
      before = layout(name, path);
      tray->State("active", "Dana");
      // The labels reach the menu through the loop thread; wait until they show.
      for (int i = 0; i < 100; i++) {
        after = layout(name, path);
        if (after.find("SESSION ACTIVE") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    tray->Quit();
  });
  ASSERT_FALSE(name.empty());
  ASSERT_FALSE(path.empty()) << "no menu exported";

  std::string status = itemOf(before, "Connecting...");
  ASSERT_FALSE(status.empty()) << before;
  EXPECT_NE(status.find("'enabled': <false>"), std::string::npos) << status;
  EXPECT_NE(itemOf(before, "Chat with technician...").find("'enabled': <false>"), std::string::npos) << before;
  EXPECT_EQ(itemOf(before, "End support session").find("'enabled': <false>"), std::string::npos) << before;
  EXPECT_NE(itemOf(before, "Stop screen sharing").find("'visible': <false>"), std::string::npos) << before;
  EXPECT_NE(before.find("'type': <'separator'>"), std::string::npos) << before;
  // The order of the menu.
  EXPECT_LT(before.find("Connecting..."), before.find("separator"));
  EXPECT_LT(before.find("separator"), before.find("Chat with technician..."));
  EXPECT_LT(before.find("Chat with technician..."), before.find("End support session"));
  EXPECT_LT(before.find("End support session"), before.find("Stop screen sharing"));

  ASSERT_FALSE(itemOf(after, "SESSION ACTIVE with Dana").empty()) << after;
  EXPECT_EQ(itemOf(after, "Chat with technician...").find("'enabled': <false>"), std::string::npos) << after;
}


// The flow's option as a check item: the desktop sees its mark, and a click the
// desktop sends reaches the handler and leaves the mark as the handler decided.
TEST(TrayDBusTest, OptionIsACheckItemThatFollowsItsHandler) {
  if (!testing::guiAvailable() || !testing::haveProgram("dbus-daemon") || !testing::haveProgram("gdbus")) {
    GTEST_SKIP() << "needs DISPLAY, dbus-daemon and gdbus";
  }
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto tray = New();
  std::atomic<int> asked{0};
  std::atomic<bool> refuse{false};
  std::string initial, flipped, refused, clickErr;
  auto waitFor = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 100; i++) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  constexpr char kTitle[] = "Allow connecting without asking";
  tray->Run([&] {
    tray->AddOption(kTitle, false, [&](bool) {
      asked++;
      return refuse ? base::NewError("refused") : base::Error();
    });
    MenuAddress m;
    waitFor([&] { return !(m = findMenu()).path.empty() && !itemOf(layout(m.bus, m.path), kTitle).empty(); });
    if (!m.path.empty()) {
      initial = layout(m.bus, m.path);
      int id = itemId(initial, kTitle);
      clickErr = testing::click(m.bus, m.path, id);
      auto marked = [&](std::string& seen) {
        seen = layout(m.bus, m.path);
        return itemOf(seen, kTitle).find("'toggle-state': <1>") != std::string::npos;
      };
      waitFor([&] { return marked(flipped); });
      refuse = true;
      clickErr += testing::click(m.bus, m.path, id);
      // GTK flips the mark by itself; the tray sets it back once the handler has refused.
      waitFor([&] { return asked == 2 && marked(refused); });
    }
    tray->Quit();
  });
  std::string item = itemOf(initial, kTitle);
  ASSERT_FALSE(item.empty()) << initial;
  EXPECT_NE(item.find("'toggle-type': <'checkmark'>"), std::string::npos) << item;
  EXPECT_NE(item.find("'toggle-state': <0>"), std::string::npos) << item;
  EXPECT_LT(initial.find("Stop screen sharing"), initial.find(kTitle)) << "after the session's actions";
  EXPECT_NE(itemOf(flipped, kTitle).find("'toggle-state': <1>"), std::string::npos) << flipped << clickErr;
  EXPECT_EQ(asked, 2);
  EXPECT_NE(itemOf(refused, kTitle).find("'toggle-state': <1>"), std::string::npos) << refused;
}

}  // namespace
}  // namespace zelk::ui
