// The encoder allocates nothing per tile but the tile frame itself: every
// allocation of the program is counted while a batch is built (glibc's malloc,
// wrapped by this test program; not built with the sanitizers, which wrap it
// themselves).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/tiles.h"
#include "screen/tiles_test_util.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t n, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
  Count();
  return __libc_realloc(p, size);
}

namespace zelk::screen {
namespace {

template <class F>
long AllocationsOf(F f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations.load();
}

TEST(TilesAlloc, OneAllocationPerTileFrame) {
  Frame f = testutil::Pattern(1920, 1080, 3);
  Frame g = testutil::Pattern(1920, 1080, 4);
  Encoder enc;
  for (int i = 0; i < 3; i++) enc.encode(i % 2 ? g : f, true);  // the arenas and buffers grow to size

  std::vector<std::string> out;
  long n = AllocationsOf([&] { out = enc.encode(f, true); });
  ASSERT_EQ(out.size(), 135u);
  EXPECT_EQ(n, 135 + 1) << "one per tile frame and one for the list";

  n = AllocationsOf([&] { out = enc.encode(f, false); });
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(n, 0) << "an unchanged frame";

  f.Pix[4 * (500 * 1920 + 700)] ^= 1;
  n = AllocationsOf([&] { out = enc.encode(f, false); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(n, 2);

  std::string t = tile(f, 0, 0, 128, 128);  // this thread's compressor
  n = AllocationsOf([&] { t = tile(g, 128, 0, 128, 128); });
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace zelk::screen
