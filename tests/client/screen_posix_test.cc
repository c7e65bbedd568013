// Screen sharing through the client on its own X server: the picture and the
// pointer, a server that stops reading, and answers that go ahead of the
// picture on a slow link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <list>
#include <mutex>

#include "client/jpeg_decode.h"
#include "testutil/delay_link.h"

// Last: it brings Xlib's macros.
#include "client/x11_screen_fixture.h"

namespace zelk::client {
namespace {

using namespace zelk::client::testing;

class ScreenX11Test : public X11ScreenFixture {
 protected:
  std::pair<int, int> Pointer() {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
};

TEST_F(ScreenX11Test, TilesShowWhatIsOnTheScreen) {
  Fill(0, 0, 1920, 1080, 0x000000);
  Fill(128, 256, 128, 128, 0xff0000);  // tile (1, 2): red
  StartClient();
  StartScreen(Request("v1"));
  Batch b = NextBatch();
  ASSERT_EQ(b.headers.size(), 135u);
  auto red = DecodeJPEG(std::string_view(b.frames[2 * 15 + 1]).substr(16));
  auto black = DecodeJPEG(std::string_view(b.frames[0]).substr(16));
  ASSERT_TRUE(red && black);
  for (size_t i = 0; i < red->rgb.size(); i += 3) {
    ASSERT_GT(red->rgb[i], 240) << i;
    ASSERT_LT(red->rgb[i + 1], 16) << i;
    ASSERT_LT(red->rgb[i + 2], 16) << i;
    ASSERT_LT(black->rgb[i], 16) << i;
  }
  // A change reaches the viewer as that one tile, flagged as the last of its batch.
  Fill(1792, 1024, 10, 10, 0x00ff00);
  Batch change = NextBatch();
  ASSERT_EQ(change.headers.size(), 1u);
  EXPECT_EQ(change.headers[0].x, 1792);
  EXPECT_EQ(change.headers[0].y, 1024);
  EXPECT_EQ(change.headers[0].h, 56);
}

TEST_F(ScreenX11Test, OnlyAControlSessionMovesThePointer) {
  StartClient();
  StartScreen(Request("v1", "view"));
  ASSERT_TRUE(ui.WaitScreens(1));
  auto before = Pointer();
  SendInput("v1", R"({"t":"m","x":0.25,"y":0.75})");
  SendInput("v1", R"({"t":"key"})");  // something after it that shows the move was handled
  NextBatch();
  EXPECT_EQ(Pointer(), before);

  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  SendInput("v1", R"({"t":"m","x":0.25,"y":0.75})");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Pointer() != std::pair{480, 810} && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Pointer(), (std::pair{480, 810}));
}

// A TCP relay on 127.0.0.1 that can stop reading from the agent, like a server that stalls.
class Stall {
 public:
  explicit Stall(uint16_t upstream) : upstream_(upstream) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd_, 8);
    socklen_t n = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~Stall() {
    over_ = true;
    shutdown(lfd_, SHUT_RDWR);
    close(lfd_);
    accepter_.join();
    {
      std::lock_guard lk(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) close(fd);
  }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void Pause(bool p) { paused_ = p; }

 private:
  void acceptLoop() {
    while (!over_) {
      int c = accept(lfd_, nullptr, nullptr);
      if (c < 0) return;
      int u = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(upstream_);
      if (connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(c);
        close(u);
        continue;
      }
      std::lock_guard lk(mu_);
      fds_.push_back(c);
      fds_.push_back(u);
      pumps_.emplace_back([this, c, u] { pump(c, u, true); });
      pumps_.emplace_back([this, c, u] { pump(u, c, false); });
    }
  }
  void pump(int from, int to, bool from_agent) {
    char buf[16384];
    for (;;) {
      while (from_agent && paused_ && !over_) std::this_thread::sleep_for(10ms);
      ssize_t n = read(from, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        // A peer that went away is an error here, not SIGPIPE for the whole test program.
        ssize_t w = send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) return;
        off += w;
      }
    }
    shutdown(to, SHUT_WR);
  }

  uint16_t upstream_;
  int lfd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> over_{false}, paused_{false};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::list<std::thread> pumps_;
};

// Resident memory of this process in bytes.
int64_t RSS() {
  std::ifstream f("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(ScreenX11Test, ServerThatStopsReadingHoldsTheStreamBackWithBoundedMemory) {
  auto s = provider::Server::Start();
  ASSERT_TRUE(s.ok());
  auto upstream = std::move(*s);
  Stall stall(upstream->Port());
  // The fixture's server is the one behind the stall.
  server = std::move(upstream);
  c = NewTestClient(*server, &ui, logs, std::make_shared<RemoteOps>(Counted({}, live)));
  c->ServerURL = stall.URL();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancelRun = cancel;
  runner = std::jthread([this, ctx] { (void)c->Run(ctx, "123456"); });
  Consent();

  // A screen that changes all over, all the time.
  std::atomic<bool> drawing{true};
  std::thread painter([&] {
    Display* d = XOpenDisplay(nullptr);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    for (unsigned long i = 1; drawing; i++) {
      XSetForeground(d, gc, (i * 0x3f1d27) & 0xffffff);
      XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 1920, 1080);
      XSync(d, False);
      std::this_thread::sleep_for(30ms);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  });
  StartScreen(Request("v1"));
  ASSERT_TRUE(NextBatch().complete);

  stall.Pause(true);
  std::this_thread::sleep_for(1s);  // the socket buffers fill up
  int64_t base = RSS(), peak = base;
  for (int i = 0; i < 40; i++) {
    std::this_thread::sleep_for(100ms);
    peak = std::max(peak, RSS());
  }
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed blocks in quarantine, so resident memory grows with
  // every frame captured and freed: it says nothing about what the stream keeps.
  (void)peak;
#else
  EXPECT_LT(peak - base, 32 << 20) << "memory grew while the server did not read";
#endif
  EXPECT_FALSE(logs->Contains("screen send failed"));  // a write waits up to 30 s

  stall.Pause(false);
  // Drain what was held up, then the stream goes on.
  int batches = 0;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (batches < 3 && std::chrono::steady_clock::now() < deadline) batches += NextBatch(5s).complete;
  EXPECT_EQ(batches, 3);
  drawing = false;
  painter.join();
}

// On a link that the picture fills, an answer to the technician is not queued
// behind the tiles: it goes ahead of those waiting, and what the socket holds
// unsent is kept small, so it leaves about as soon as it is written.
TEST_F(ScreenX11Test, AnswersGoAheadOfTheTilesOnASlowRelay) {
  auto s = provider::Server::Start();
  ASSERT_TRUE(s.ok());
  server = std::move(*s);
  testutil::DelayLinkOptions slow;
  slow.UpRate = 1e6;  // 1 MB/s from the agent
  slow.Held = 64 * 1024;
  slow.Delay = 20ms;
  testutil::DelayLink link(server->Port(), slow);
  ASSERT_TRUE(link.ok());
  c = NewTestClient(*server, &ui, logs, std::make_shared<RemoteOps>(Counted({}, live)));
  c->ServerURL = "https://127.0.0.1:" + std::to_string(link.Port());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancelRun = cancel;
  runner = std::jthread([this, ctx] { (void)c->Run(ctx, "123456"); });
  Consent();

  // Noise all over the screen, new in every frame: megabytes a frame.
  std::atomic<bool> drawing{true};
  std::thread painter([&] {
    Display* d = XOpenDisplay(nullptr);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    std::vector<uint32_t> pix(1920 * 2160);
    uint32_t r = 7;
    for (auto& p : pix) p = (r = r * 1664525u + 1013904223u) >> 8;
    XImage* img = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, reinterpret_cast<char*>(pix.data()), 1920,
                               2160, 32, 0);
    for (unsigned long i = 1; drawing; i++) {
      XPutImage(d, DefaultRootWindow(d), gc, img, 0, static_cast<int>((i * 37) % 1080), 0, 0, 1920, 1080);
      XSync(d, False);
      std::this_thread::sleep_for(40ms);
    }
    img->data = nullptr;  // ours
    XDestroyImage(img);
    XFreeGC(d, gc);
    XCloseDisplay(d);
  });
  StartScreen(Request("v1"));
  ASSERT_TRUE(NextBatch(30s).complete);
  std::this_thread::sleep_for(1s);  // the link is full of tiles

  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    auto asked = conn->SendTech(proto::kTypeFileList, proto::FileList{"/"});
    ASSERT_TRUE(asked.ok());
    auto answer = conn->NextReplyTo(*asked, 20s);
    ASSERT_TRUE(answer);
    EXPECT_LT(answer->At - t0, 1s) << "answer " << i << " waited behind the tiles";
    EXPECT_GT(NextBatch(10s).headers.size(), 0u) << "the picture goes on";
  }
  drawing = false;
  painter.join();
}

}  // namespace
}  // namespace zelk::client
