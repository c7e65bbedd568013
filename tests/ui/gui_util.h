// Driving real Tk windows under an X server with xdotool, for the GUI tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// A desktop of the test's own: Xvfb (1280 by 800, 96 dots per inch unless told
// otherwise) with the openbox window manager, made the process's DISPLAY while
// it lives. The windows are tried as a user meets them: framed, placed and
// focused by a window manager.
class PrivateDesktop {
 public:
  explicit PrivateDesktop(int dpi = 96) {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d, hadSaved_ = true;
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-dpi",
                   std::to_string(dpi), "-nolisten", "tcp", "-noreset"},
                  fds[0]);
    ::close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (num.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      num.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (num.find('\n') == std::string::npos) return;
    display_ = ":" + num.substr(0, num.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    openbox_ = spawn({"openbox", "--sm-disable"}, -1);
    // The window manager is up once it names itself on the root window.
    for (int i = 0; i < 200 && sh("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") ==
                                   std::string::npos;
         i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~PrivateDesktop() {
    for (pid_t pid : {openbox_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (hadSaved_) {
      ::setenv("DISPLAY", saved_.c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  bool ok() const { return !display_.empty() && openbox_ > 0; }

 private:
  // Starts argv quietly; close_fd is closed in the child.
  static pid_t spawn(std::vector<std::string> argv, int close_fd) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (close_fd >= 0) ::close(close_fd);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }

  pid_t xvfb_ = -1, openbox_ = -1;
  std::string display_, saved_;
  bool hadSaved_ = false;
};

// True when the programs for the windows and for driving them are there (scripts/setup installs them).
inline bool guiAvailable() {
  for (const char* p : {"Xvfb", "openbox", "wish", "xdotool", "xprop", "xwininfo"}) {
    if (!haveProgram(p)) return false;
  }
  return true;
}

// The window's frame on the screen as the window manager drew it: {x, y, width, height}.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
inline Rect frameOf(const std::string& win) {
  Rect r;
  std::string info = sh("xwininfo -id " + win + " 2>/dev/null");
  auto num = [&](const std::string& key) {
    size_t at = info.find(key);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
  };
  int x = num("Absolute upper-left X:"), y = num("Absolute upper-left Y:");
  int w = num("Width:"), h = num("Height:");
  std::string e = sh("xprop -id " + win + " -notype _NET_FRAME_EXTENTS 2>/dev/null");
  int left = 0, right = 0, top = 0, bottom = 0;
  std::sscanf(e.c_str(), "_NET_FRAME_EXTENTS = %d, %d, %d, %d", &left, &right, &top, &bottom);
  return {x - left, y - top, w + left + right, h + top + bottom};
}

// The window that has the keyboard focus, as the window manager says (decimal id, as xdotool gives).
inline std::string activeWindow() { return sh("xdotool getactivewindow 2>/dev/null"); }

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

// The screen's pixels in a rectangle, 3 bytes (red, green, blue) each, rows top to bottom.
inline std::string grab(int x, int y, int w, int h) {
  FILE* p = ::popen(("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                     std::to_string(x) + "+" + std::to_string(y) + " -depth 8 rgb:- 2>/dev/null")
                        .c_str(),
                    "r");
  if (!p) return {};
  std::string out;
  char buf[65536];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// How many pixels of the rectangle pass pred(red, green, blue).
template <class Pred>
int countPixels(int x, int y, int w, int h, Pred pred) {
  std::string px = grab(x, y, w, h);
  int n = 0;
  for (size_t i = 0; i + 2 < px.size(); i += 3) {
    n += pred(static_cast<unsigned char>(px[i]), static_cast<unsigned char>(px[i + 1]),
              static_cast<unsigned char>(px[i + 2]));
  }
  return n;
}

// The colour of the screen's pixel at (x, y) as "rrggbb".
inline std::string pixel(int x, int y) {
  std::string out = sh("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                       " -depth 8 txt:- 2>/dev/null");
  size_t hash = out.rfind('#');  // after the header's own
  if (hash == std::string::npos || out.size() < hash + 7) return "";
  std::string c = out.substr(hash + 1, 6);
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return c;
}

}  // namespace zelk::ui::testing
