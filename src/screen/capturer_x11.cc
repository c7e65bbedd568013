#include "screen/capturer_x11.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/display_lost.h"

namespace zelk::screen {

namespace {

// The bit offset of a colour mask's lowest bit and its width, for converting
// pixels of an unusual visual.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (!mask) return;
    while (!(mask & 1)) mask >>= 1, shift++;
    while (mask & 1) mask >>= 1, bits++;
  }
  uint8_t Get(unsigned long pixel) const {
    if (bits == 0) return 0;
    unsigned long v = (pixel >> shift) & ((1UL << bits) - 1);
    return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1UL << bits) - 1));
  }
};

// Copies the image's rows into a new frame. The common case (32 bits a pixel,
// B,G,R,x in memory) is one copy; anything else is converted pixel by pixel.
Frame toFrame(XImage* img, int w, int h) {
  Frame f;
  f.W = w;
  f.H = h;
  const size_t row = static_cast<size_t>(w) * 4;
  bool bgrx = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
              img->green_mask == 0xff00 && img->blue_mask == 0xff;
  if (bgrx && static_cast<size_t>(img->bytes_per_line) == row) {
    const auto* p = reinterpret_cast<const uint8_t*>(img->data);
    f.Pix.assign(p, p + row * h);
    return f;
  }
  f.Pix.resize(row * h);
  if (bgrx) {
    for (int y = 0; y < h; y++) std::memcpy(&f.Pix[row * y], img->data + static_cast<size_t>(img->bytes_per_line) * y, row);
    return f;
  }
  Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
  uint8_t* out = f.Pix.data();
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++, out += 4) {
      unsigned long px = XGetPixel(img, x, y);
      out[0] = b.Get(px);
      out[1] = g.Get(px);
      out[2] = r.Get(px);
      out[3] = 0;
    }
  }
  return f;
}

}  // namespace

x11Capturer::~x11Capturer() { Close(); }

base::Error x11Capturer::openDisplay() {
  platform::XConnectionLock one_at_a_time;
  // No new connection to a server already lost: one opened while it goes down
  // could end the program inside Xlib before it is watched.
  if (platform::XServerLost()) return base::NewError("display connection lost");
  dpy_ = XOpenDisplay(nullptr);
  if (!dpy_) return base::NewError("cannot open display");
  platform::WatchDisplay(dpy_);  // a lost X server ends the agent in order, not here
  // A display reached over the network cannot attach our segment; XShmAttach
  // then fails and captures go through XGetImage.
  useShm_ = XShmQueryExtension(dpy_);
  int ev = 0, err = 0;
  xfixes_ = XFixesQueryExtension(dpy_, &ev, &err);
  if (xfixes_) {
    int major = 0, minor = 0;
    xfixes_ = XFixesQueryVersion(dpy_, &major, &minor) && major >= 1;  // 1.0 has the cursor image
  }
  return {};
}

base::Error x11Capturer::ensure() {
  if (!dpy_) {
    if (base::Error err = openDisplay()) return err;
  }
  x11::Rect r;
  MonitorSet seen;
  {
    x11::ErrorTrap trap(dpy_);
    r = x11::monitorRect(dpy_, selected_, &seen.List, &seen.Current);
    if (trap.Sync()) r = {};
  }
  if (r.w <= 0 || r.h <= 0) return base::NewError("no screen");
  monitors_ = std::move(seen);
  if (r == rect_ && (img_ || !useShm_)) return {};

  freeImage();
  rect_ = r;
  if (!useShm_) return {};

  Screen* s = DefaultScreenOfDisplay(dpy_);
  img_ = XShmCreateImage(dpy_, DefaultVisualOfScreen(s), DefaultDepthOfScreen(s), ZPixmap, nullptr, &shm_, r.w, r.h);
  if (!img_) {
    useShm_ = false;
    return {};
  }
  shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * img_->height, IPC_CREAT | 0600);
  void* addr = shm_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(shm_.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    if (shm_.shmid >= 0) shmctl(shm_.shmid, IPC_RMID, nullptr);
    shm_.shmid = -1;
    XDestroyImage(img_);
    img_ = nullptr;
    return base::NewError("cannot create shared memory for capture");
  }
  shm_.shmaddr = img_->data = static_cast<char*>(addr);
  shm_.readOnly = False;
  int failed = 0;
  {
    x11::ErrorTrap trap(dpy_);
    failed = !XShmAttach(dpy_, &shm_) || trap.Sync();
  }
  // Marked for removal at once: the segment goes away with its last user, even
  // if this process dies.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (failed) {
    // The server cannot reach our memory (another host): use XGetImage from now on.
    shmdt(shm_.shmaddr);
    shm_ = {};
    img_->data = nullptr;
    XDestroyImage(img_);
    img_ = nullptr;
    useShm_ = false;
  }
  return {};
}

int x11Capturer::segment() {
  std::lock_guard lock(mu_);
  return img_ ? shm_.shmid : -1;
}

void x11Capturer::Select(const std::string& id) {
  std::lock_guard lock(mu_);
  selected_ = id;
}

MonitorSet x11Capturer::Monitors() {
  std::lock_guard lock(mu_);
  return monitors_;
}

base::Result<Frame> x11Capturer::Capture() {
  std::lock_guard lock(mu_);
  if (base::Error err = ensure()) return err;
  auto frame = grab();
  if (frame.ok()) drawCursor(*frame);
  return frame;
}

base::Result<Frame> x11Capturer::grab() {
  Window root = DefaultRootWindow(dpy_);
  x11::ErrorTrap trap(dpy_);
  if (img_) {
    // Fails when the screen shrank since ensure read its size; the next
    // capture reads it again.
    if (!XShmGetImage(dpy_, root, img_, rect_.x, rect_.y, AllPlanes) || trap.Sync()) {
      return base::NewError("XShmGetImage failed");
    }
    return toFrame(img_, rect_.w, rect_.h);
  }
  XImage* img = XGetImage(dpy_, root, rect_.x, rect_.y, rect_.w, rect_.h, AllPlanes, ZPixmap);
  if (!img || trap.Sync()) {
    if (img) XDestroyImage(img);
    return base::NewError("XGetImage failed");
  }
  Frame f = toFrame(img, rect_.w, rect_.h);
  XDestroyImage(img);
  return f;
}

// The cursor image is ARGB with premultiplied alpha; it is blended over the
// frame with its hot spot on the pointer. A failure only leaves the cursor out.
void x11Capturer::drawCursor(Frame& f) {
  if (!xfixes_) return;
  XFixesCursorImage* cur = nullptr;
  {
    x11::ErrorTrap trap(dpy_);
    cur = XFixesGetCursorImage(dpy_);
    if (trap.Sync() && cur) {
      XFree(cur);
      cur = nullptr;
    }
  }
  if (!cur) return;
  const int left = cur->x - cur->xhot - rect_.x, top = cur->y - cur->yhot - rect_.y;
  const int cw = cur->width, ch = cur->height;
  for (int cy = std::max(0, -top); cy < ch && top + cy < f.H; cy++) {
    const unsigned long* src = cur->pixels + static_cast<size_t>(cy) * cw;
    uint8_t* dst = &f.Pix[(static_cast<size_t>(top + cy) * f.W) * 4];
    for (int cx = std::max(0, -left); cx < cw && left + cx < f.W; cx++) {
      const auto argb = static_cast<uint32_t>(src[cx]);
      const uint32_t a = argb >> 24;
      if (a == 0) continue;
      uint8_t* d = dst + static_cast<size_t>(left + cx) * 4;
      const uint32_t keep = 255 - a;
      d[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (argb & 0xff) + (d[0] * keep + 127) / 255));
      d[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 8) & 0xff) + (d[1] * keep + 127) / 255));
      d[2] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 16) & 0xff) + (d[2] * keep + 127) / 255));
    }
  }
  XFree(cur);
}

void x11Capturer::freeImage() {
  if (!img_) return;
  if (!platform::XServerLost()) {
    x11::ErrorTrap trap(dpy_);
    XShmDetach(dpy_, &shm_);
  }
  shmdt(shm_.shmaddr);
  shm_ = {};
  img_->data = nullptr;
  XDestroyImage(img_);
  img_ = nullptr;
}

void x11Capturer::free() {
  if (!dpy_) return;
  freeImage();
  if (!platform::XServerLost()) {  // else it went with the server
    platform::XConnectionLock one_at_a_time;
    XCloseDisplay(dpy_);
  }
  dpy_ = nullptr;
  rect_ = {};
  monitors_ = {};
}

void x11Capturer::Close() {
  std::lock_guard lock(mu_);
  free();
}

base::Result<std::unique_ptr<Capturer>> NewCapturer() {
  dpiAware();
  auto c = std::make_unique<x11Capturer>();
  if (base::Error err = c->ensure()) return err;
  return std::unique_ptr<Capturer>(std::move(c));
}

void dpiAware() {
  // X11 counts physical pixels already; the guard only keeps the one-time
  // contract of the interface.
  static std::once_flag once;
  std::call_once(once, [] {});
}

}  // namespace zelk::screen
