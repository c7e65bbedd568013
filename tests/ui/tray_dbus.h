// The tray's menu as the desktop reads it: com.canonical.dbusmenu on a session bus
// of the test's own, asked and clicked with gdbus.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "gui_util.h"

namespace zelk::ui::testing {

// A session bus of the test's own, ended with the test. Children started while it
// lives find it in the environment.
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
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int pid_ = 0;
};

// The bus names of process pid (GTK's accessibility bridge holds a connection of
// its own besides the indicator's).
inline std::vector<std::string> ownBusNames(pid_t pid = ::getpid()) {
  std::vector<std::string> own;
  std::string names = sh(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.ListNames");
  std::regex name("':[0-9.]+'");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it) {
    std::string n = it->str().substr(1, it->str().size() - 2);
    std::string owner = sh("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.GetConnectionUnixProcessID " + n + " 2>/dev/null");
    if (owner == "(uint32 " + std::to_string(pid) + ",)") own.push_back(n);
  }
  return own;
}

// The path of the menu that bus exports, or empty.
inline std::string menuPath(const std::string& bus) {
  std::string tree = sh("timeout 5 gdbus introspect --session --dest " + bus +
                        " --object-path / --recurse --only-properties 2>/dev/null");
  std::smatch m;
  std::regex node("node (/[^ ]*/Menu) \\{");
  return std::regex_search(tree, m, node) ? m[1].str() : "";
}

// The first bus name of pid that exports a menu, with the menu's path; empty while there is none.
struct MenuAddress {
  std::string bus, path;
};
inline MenuAddress findMenu(pid_t pid = ::getpid()) {
  for (const std::string& n : ownBusNames(pid)) {
    std::string path = menuPath(n);
    if (!path.empty()) return {n, path};
  }
  return {};
}

inline std::string layout(const std::string& bus, const std::string& path) {
  return sh("gdbus call --session --dest " + bus + " --object-path " + path +
            " --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
}

// The properties of the menu item labelled label, as GetLayout writes them.
inline std::string itemOf(const std::string& layout, const std::string& label) {
  size_t at = layout.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return {};
  size_t start = layout.rfind('{', at), end = layout.find('}', at);
  return layout.substr(start, end - start);
}

// The id of the menu item labelled label (GetLayout writes each as "(id, {properties}, [children])"), or -1.
inline int itemId(const std::string& layout, const std::string& label) {
  size_t at = layout.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return -1;
  size_t open = layout.rfind('(', layout.rfind('{', at));
  if (open == std::string::npos) return -1;
  return std::atoi(layout.c_str() + open + 1);
}

// What the desktop sends when the user clicks the item.
inline std::string click(const std::string& bus, const std::string& path, int id) {
  return sh("gdbus call --session --dest " + bus + " --object-path " + path +
            " --method com.canonical.dbusmenu.Event -- " + std::to_string(id) + " clicked '<0>' 0 2>&1");
}

}  // namespace zelk::ui::testing
