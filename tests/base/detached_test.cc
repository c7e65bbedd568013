#include "base/detached.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::base {
namespace {

using namespace std::chrono_literals;

TEST(StartDetached, RunsOnAThreadOfItsOwnAndLetsGoOfWhatItHeld) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::mutex mu;
  std::condition_variable cv;
  std::thread::id ranOn;
  ASSERT_FALSE(StartDetached([held = std::move(held), &mu, &cv, &ranOn] {
    std::lock_guard lk(mu);
    ranOn = std::this_thread::get_id();
    cv.notify_all();
  }));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return ranOn != std::thread::id(); }));
  }
  EXPECT_NE(ranOn, std::this_thread::get_id());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired()) << "the function (and what it captured) outlived its thread";
}

// Threads that end at once, started while joined threads come and go: every joined
// thread keeps the id it was started with, and every join succeeds.
TEST(StartDetached, ShortThreadsBesideJoinedOnesKeepTheirIdsApart) {
  constexpr int kRounds = 200;
  std::atomic<int> done{0};
  std::thread starter([&] {
    for (int i = 0; i < kRounds; i++) {
      ASSERT_FALSE(StartDetached([&done] { done++; }));
    }
  });
  for (int i = 0; i < kRounds; i++) {
    std::thread::id inside;
    std::thread t([&inside] { inside = std::this_thread::get_id(); });
    std::thread::id outside = t.get_id();
    t.join();  // throws (and ends the program) when the library mixed up two threads
    ASSERT_EQ(inside, outside) << "round " << i;
  }
  starter.join();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (done.load() < kRounds && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), kRounds);
}

}  // namespace
}  // namespace zelk::base
