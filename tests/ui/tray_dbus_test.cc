// The real tray icon (libayatana-appindicator3) on a private session bus: its
// menu as the desktop reads it over D-Bus (com.canonical.dbusmenu).
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <vector>

#include "gui_util.h"
#include "ui/ui.h"

namespace zelk::ui {
namespace {

using testing::sh;

// A session bus of the test's own, ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    std::string out = sh("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
    size_t nl = out.find('\n');
    if (nl == std::string::npos) return;
    address_ = out.substr(0, nl);
    pid_ = std::stoi(out.substr(nl + 1));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool ok() const { return pid_ > 0; }

 private:
  std::string address_;
  int pid_ = 0;
};

// The bus names of this process (GTK's accessibility bridge holds a connection
// of its own besides the indicator's), the path of the menu, and its layout text.
std::vector<std::string> ownBusNames() {
  std::vector<std::string> own;
  std::string names = sh(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.ListNames");
  std::regex name("':[0-9.]+'");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it) {
    std::string n = it->str().substr(1, it->str().size() - 2);
    std::string pid = sh("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                         "--method org.freedesktop.DBus.GetConnectionUnixProcessID " + n);
    if (pid == "(uint32 " + std::to_string(::getpid()) + ",)") own.push_back(n);
  }
  return own;
}

std::string menuPath(const std::string& bus) {
  std::string tree = sh("timeout 5 gdbus introspect --session --dest " + bus + " --object-path / --recurse --only-properties");
  std::smatch m;
  std::regex node("node (/[^ ]*/Menu) \\{");
  return std::regex_search(tree, m, node) ? m[1].str() : "";
}

std::string layout(const std::string& bus, const std::string& path) {
  return sh("gdbus call --session --dest " + bus + " --object-path " + path +
            " --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
}

// The properties of the menu item labelled label, as GetLayout writes them.
std::string itemOf(const std::string& layout, const std::string& label) {
  size_t at = layout.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return {};
  size_t start = layout.rfind('{', at), end = layout.find('}', at);
  return layout.substr(start, end - start);
}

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

}  // namespace
}  // namespace zelk::ui
