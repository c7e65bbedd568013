// The X11 clipboard: the CLIPBOARD selection. Text set here is served from a
// window of our own (TARGETS, UTF8_STRING, TEXT) until another program takes
// the selection; XFixes tells us of every new owner, whose text we then ask
// for as UTF8_STRING (INCR transfers included). One thread owns the Display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/display_lost.h"
#include "screen/clipboard.h"
#include "screen/x11_display.h"

namespace zelk::screen {

namespace {

constexpr auto kSetWait = std::chrono::seconds(3);

class x11Clipboard : public Clipboard {
 public:
  x11Clipboard(Display* dpy, Window win, int xfixesEvent, int wakeRead, int wakeWrite, OnCopy onCopy, size_t max)
      : dpy_(dpy), win_(win), xfixesEvent_(xfixesEvent), wakeRead_(wakeRead), wakeWrite_(wakeWrite),
        onCopy_(std::move(onCopy)), max_(max) {
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    text_ = XInternAtom(dpy_, "TEXT", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    prop_ = XInternAtom(dpy_, "ZELK_CLIPBOARD", False);
    long req = XExtendedMaxRequestSize(dpy_);
    if (req == 0) req = XMaxRequestSize(dpy_);
    maxServed_ = static_cast<size_t>(req) * 4 - 64;  // a ChangeProperty request's header and more
    // Xlib keeps a connection lost under a call locked for the thread that made the
    // call, for good: one lost while it was set up here is never used by the watch.
    lost_ = platform::XServerLost();
    thread_ = std::thread([this] { run(); });
  }
  ~x11Clipboard() override { Close(); }

  base::Error Set(const std::string& text) override {
    std::unique_lock lk(mu_);
    if (closed_) return base::NewError("the clipboard is closed");
    pending_ = text;
    uint64_t seq = ++asked_;
    wake();
    if (!cv_.wait_for(lk, kSetWait, [&] { return answered_ >= seq || closed_; }))
      return base::NewError("the clipboard did not answer");
    if (answered_ < seq) return base::NewError("the clipboard is closed");
    return setErr_;
  }

  void Close() override {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
      wake();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!platform::XServerLost()) {  // else the window and the connection went with the server
      platform::XConnectionLock one_at_a_time;
      XDestroyWindow(dpy_, win_);
      XCloseDisplay(dpy_);
    }
    close(wakeRead_);
    close(wakeWrite_);
  }

 private:
  void wake() {
    char b = 1;
    (void)!write(wakeWrite_, &b, 1);
  }

  void run() {
    for (;;) {
      while (!lost_ && XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        std::optional<std::pair<std::string, size_t>> copied;
        {
          x11::ErrorTrap trap(dpy_);  // a requestor that went away meanwhile is no fault of ours
          copied = handle(ev);
        }
        if (copied && onCopy_) onCopy_(copied->first, copied->second);
      }
      std::optional<std::string> take;
      uint64_t seq = 0;
      {
        std::lock_guard lk(mu_);
        if (closed_) return;
        if (pending_) {
          take = std::exchange(pending_, std::nullopt);
          seq = asked_;
        }
      }
      if (take) {
        base::Error err = base::NewError("the display connection was lost");
        if (!lost_) {
          x11::ErrorTrap trap(dpy_);
          err = own(std::move(*take));
        }
        {
          std::lock_guard lk(mu_);
          setErr_ = err;
          answered_ = seq;
        }
        cv_.notify_all();
        continue;  // owning may have queued events
      }
      // A lost X server is only watched for no more: the agent ends in order elsewhere.
      pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {lost_ ? -1 : ConnectionNumber(dpy_), POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
      char peek;
      if ((fds[1].revents & POLLIN) && recv(fds[1].fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) lost_ = true;  // EOF
      if (fds[0].revents) {
        char buf[64];
        while (::read(wakeRead_, buf, sizeof buf) > 0) {
        }
      }
    }
  }

  base::Error own(std::string text) {
    served_ = std::move(text);
    XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    if (XGetSelectionOwner(dpy_, clipboard_) != win_) {
      served_.clear();
      owned_ = false;
      return base::NewError("another program holds the clipboard");
    }
    owned_ = true;
    return {};
  }

  // A copy that finished: its text and size.
  std::optional<std::pair<std::string, size_t>> handle(XEvent& ev) {
    if (ev.type == SelectionRequest) {
      serve(ev.xselectionrequest);
    } else if (ev.type == SelectionClear) {
      if (ev.xselectionclear.selection == clipboard_) {
        owned_ = false;
        served_.clear();
      }
    } else if (ev.type == xfixesEvent_ + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      // Our own text is not news; a copy still being read is dropped for the newer one.
      if (n.selection == clipboard_ && n.owner != win_ && n.owner != 0) {
        XDeleteProperty(dpy_, win_, prop_);
        XConvertSelection(dpy_, clipboard_, utf8_, prop_, win_, n.selection_timestamp);
        XFlush(dpy_);
        incremental_ = false;
      }
    } else if (ev.type == SelectionNotify) {
      const XSelectionEvent& s = ev.xselection;
      if (s.requestor == win_ && s.selection == clipboard_ && s.property != 0) return readProperty(true);
    } else if (ev.type == PropertyNotify) {
      const XPropertyEvent& p = ev.xproperty;
      if (incremental_ && p.window == win_ && p.atom == prop_ && p.state == PropertyNewValue) return readProperty(false);
    }
    return std::nullopt;
  }

  // Reads our property: the whole text, INCR's announcement, or one INCR chunk.
  std::optional<std::pair<std::string, size_t>> readProperty(bool first) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const long want = static_cast<long>(max_ / 4 + 2);
    if (XGetWindowProperty(dpy_, win_, prop_, 0, want, True, AnyPropertyType, &type, &format, &n, &after, &data) !=
        Success) {
      incremental_ = false;
      return std::nullopt;
    }
    const size_t bytes = data ? n * static_cast<size_t>(format / 8) : 0;
    std::string chunk(reinterpret_cast<const char*>(data), data ? bytes : 0);
    if (data) XFree(data);
    if (after) XDeleteProperty(dpy_, win_, prop_);  // the rest of a text too long to take
    if (first && type == incr_) {
      // Deleting the announcement (done above) asks for the first chunk.
      incremental_ = true;
      buffer_.clear();
      size_ = 0;
      return std::nullopt;
    }
    if (first) {
      if (type != utf8_) return std::nullopt;
      size_t size = bytes + after;
      return std::pair{size <= max_ ? std::move(chunk) : std::string(), size};
    }
    if (bytes == 0) {  // INCR's end
      incremental_ = false;
      return std::pair{size_ <= max_ ? std::exchange(buffer_, std::string()) : std::string(), size_};
    }
    size_ += bytes + after;
    if (buffer_.size() + chunk.size() <= max_) buffer_ += chunk;
    return std::nullopt;
  }

  void serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy_;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = 0;  // refused
    const Atom prop = req.property ? req.property : req.target;  // obsolete requestors name no property
    if (owned_ && req.selection == clipboard_) {
      if (req.target == targets_) {
        Atom offered[] = {targets_, utf8_, text_};
        XChangeProperty(dpy_, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
        reply.property = prop;
      } else if ((req.target == utf8_ || req.target == text_) && served_.size() <= maxServed_) {
        XChangeProperty(dpy_, req.requestor, prop, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(served_.data()), static_cast<int>(served_.size()));
        reply.property = prop;
      }
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
  }

  Display* const dpy_;
  const Window win_;
  const int xfixesEvent_;
  const int wakeRead_, wakeWrite_;
  const OnCopy onCopy_;
  const size_t max_;
  Atom clipboard_, targets_, utf8_, text_, incr_, prop_;
  size_t maxServed_ = 0;

  // The thread's own.
  bool lost_ = false;  // the X server went away
  bool owned_ = false;
  std::string served_;
  bool incremental_ = false;
  std::string buffer_;
  size_t size_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::optional<std::string> pending_;
  uint64_t asked_ = 0, answered_ = 0;
  base::Error setErr_;
  std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<Clipboard>> NewClipboard(Clipboard::OnCopy on_copy, size_t max) {
  platform::XConnectionLock one_at_a_time;
  if (platform::XServerLost()) return base::NewError("display connection lost");  // as the capturer
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return base::NewError("cannot open display");
  platform::WatchDisplay(dpy);  // a lost X server ends the agent in order, not here
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(dpy, &ev, &err) || !XFixesQueryVersion(dpy, &major, &minor) || major < 1) {
    XCloseDisplay(dpy);
    return base::NewError("the display has no XFixes extension");
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(dpy);
    return base::NewError("cannot create a pipe");
  }
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, win, PropertyChangeMask);
  XFixesSelectSelectionInput(dpy, win, XInternAtom(dpy, "CLIPBOARD", False), XFixesSetSelectionOwnerNotifyMask);
  XSync(dpy, False);
  return std::unique_ptr<Clipboard>(new x11Clipboard(dpy, win, ev, wake[0], wake[1], std::move(on_copy), max));
}

}  // namespace zelk::screen
