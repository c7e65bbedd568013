// Driving real Tk windows under an X server with xdotool, for the GUI tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelk::ui::testing {

// Runs a shell command and answers its standard output without the last line end.
inline std::string sh(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline bool haveProgram(const std::string& name) { return !sh("command -v " + name).empty(); }

// True when a display and the tools are there (scripts/test starts Xvfb when DISPLAY is unset).
inline bool guiAvailable() {
  const char* d = std::getenv("DISPLAY");
  return d && *d && haveProgram("wish") && haveProgram("xdotool");
}

// The first visible window whose class name (res_name) is name; waits up to 10 s.
inline std::string waitWindow(const std::string& name) {
  std::string ids = sh("timeout 10 xdotool search --sync --onlyvisible --classname '" + name + "' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

// Whether a visible window of that class name exists now.
inline bool hasWindow(const std::string& name) {
  return !sh("xdotool search --onlyvisible --classname '" + name + "' 2>/dev/null").empty();
}

// Clicks at (x, y) inside the window.
inline void click(const std::string& win, int x, int y) {
  sh("xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

inline void typeText(const std::string& text) { sh("xdotool type --delay 15 '" + text + "'"); }
inline void key(const std::string& keys) { sh("xdotool key " + keys); }

// A screenshot of the whole screen in the test's output folder.
inline void screenshot(const std::string& name) {
  std::filesystem::create_directories("gui-screenshots");
  if (haveProgram("import")) sh("import -window root gui-screenshots/" + name + ".png");
}

}  // namespace zelk::ui::testing
