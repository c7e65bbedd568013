// The X11 clipboard when its X server goes away: no busy loop, a clear error for
// a text to set, and a Close that returns.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/display_lost.h"
#include "screen/clipboard.h"
#include "screen/xvfb.h"

namespace zelk::screen {
namespace {

using namespace std::chrono_literals;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(ClipboardX11, ALostServerEndsTheWatchQuietly) {
  platform::OnDisplayLost([] {});  // the program's own handling is not under test here
  auto x = std::make_unique<testing::Xvfb>("320x240x24");
  ASSERT_TRUE(x->ok());
  auto clip = NewClipboard([](const std::string&, size_t) {}, 1024);
  ASSERT_TRUE(clip.ok()) << clip.err().Text();
  ASSERT_FALSE((*clip)->Set("before"));
  x.reset();  // the server ends
  std::this_thread::sleep_for(200ms);
  const double before = cpuSeconds();
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(cpuSeconds() - before, 0.2) << "the clipboard's thread spins on the lost connection";
  base::Error err = (*clip)->Set("after");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "the display connection was lost");
  (*clip)->Close();
}

}  // namespace
}  // namespace zelk::screen
