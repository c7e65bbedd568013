// A private X server for one test: Xvfb on a display number it picks itself
// (-displayfd), made the process's DISPLAY while it runs. Tests that draw,
// move the pointer or resize the screen use their own server, so they cannot
// disturb, or be disturbed by, tests running in parallel on the shared display.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelk::screen::testing {

class Xvfb {
 public:
  // screen: "WxHxD"; extra: more Xvfb arguments (e.g. {"-extension", "MIT-SHM"}).
  explicit Xvfb(const std::string& screen = "640x480x24", const std::vector<std::string>& extra = {}) {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d, hadSaved_ = true;
    int fds[2];
    if (pipe(fds) != 0) return;
    // The display number comes on descriptor 3 of the server.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test program however that ends, and holds none of the
      // test runner's descriptors: an output pipe kept open would keep the runner waiting.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // Quiet: Xvfb warns about fonts and keymaps on every start.
      int null = open("/dev/null", O_RDWR);
      if (null < 0 || dup2(fds[1], 3) < 0) _exit(127);
      for (int fd : {0, 1, 2}) dup2(null, fd);
      close_range(4, ~0U, 0);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    // The display number, followed by a newline, once the server accepts clients.
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (num.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      num.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (num.find('\n') == std::string::npos) return;
    display_ = ":" + num.substr(0, num.find('\n'));
    setenv("DISPLAY", display_.c_str(), 1);
  }

  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (hadSaved_) {
      setenv("DISPLAY", saved_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string saved_;
  bool hadSaved_ = false;
};

// Runs a shell command with the current DISPLAY; its standard output.
inline std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool haveProgram(const std::string& name) { return !sh("command -v " + name).empty(); }

// Waits for the next event of the given types on dpy, up to timeout; false when none came.
inline bool nextEvent(Display* dpy, XEvent& ev, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (XPending(dpy)) {
      XNextEvent(dpy, &ev);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Puts the screen's only output at (x, y) with a w x h mode on a framebuffer of
// fbW x fbH, through RandR as xrandr would (Xvfb's framebuffer cannot grow past
// its starting size). primary: whether RandR names the output as primary.
inline bool setOutput(int x, int y, int w, int h, int fbW, int fbH, bool primary) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  bool ok = false;
  if (XRRScreenResources* res = XRRGetScreenResources(d, root)) {
    if (res->noutput > 0 && res->ncrtc > 0) {
      RROutput out = res->outputs[0];
      RRCrtc crtc = res->crtcs[0];
      RRMode mode = 0;
      for (int i = 0; i < res->nmode; i++) {
        if (static_cast<int>(res->modes[i].width) == w && static_cast<int>(res->modes[i].height) == h) {
          mode = res->modes[i].id;
        }
      }
      if (!mode) {
        std::string name = std::to_string(w) + "x" + std::to_string(h);
        XRRModeInfo mi{};
        mi.width = static_cast<unsigned>(w);
        mi.height = static_cast<unsigned>(h);
        mi.hTotal = mi.width;
        mi.vTotal = mi.height;
        mi.dotClock = 60UL * mi.hTotal * mi.vTotal;
        mi.name = name.data();
        mi.nameLength = static_cast<unsigned>(name.size());
        mode = XRRCreateMode(d, root, &mi);
        XRRAddOutputMode(d, out, mode);
      }
      XRRSetCrtcConfig(d, res, crtc, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0);
      XRRSetScreenSize(d, root, fbW, fbH, fbW * 254 / 960, fbH * 254 / 960);
      ok = XRRSetCrtcConfig(d, res, crtc, CurrentTime, x, y, mode, RR_Rotate_0, &out, 1) == RRSetConfigSuccess;
      XRRSetOutputPrimary(d, root, primary ? out : 0);
    }
    XRRFreeScreenResources(res);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

}  // namespace zelk::screen::testing
