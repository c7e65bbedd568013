// Listings and inventories: a few at a time, in order, a bounded number waiting.
#include "client/bounded_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

namespace zelk::client {
namespace {

TEST(BoundedWork, RunsAFewAtATimeInOrderAndRefusesBeyondTheWaitingOnes) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0, most = 0;
  std::vector<int> order;
  std::vector<std::thread> threads;
  BoundedWork w(2, 3, [&](std::function<void()> fn) { threads.emplace_back(std::move(fn)); });
  auto piece = [&](int n) {
    return [&, n] {
      std::unique_lock lk(mu);
      order.push_back(n);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lk, [&] { return open; });
      running--;
    };
  };
  for (int n = 0; n < 5; n++) EXPECT_TRUE(w.Add(piece(n))) << n;
  EXPECT_FALSE(w.Add(piece(5))) << "two run and three wait: a sixth is refused";
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return running == 2; });
    open = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(threads.size(), 2u) << "a runner per place, not per piece";
  EXPECT_EQ(most, 2);
  // The first two ran first; the waiting ones followed (two runners may start theirs in either order).
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(std::min(order[0], order[1]), 0);
  EXPECT_EQ(std::max(order[0], order[1]), 1);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Places come back: work is taken again afterwards.
  threads.clear();
  std::atomic<bool> ran{false};
  EXPECT_TRUE(w.Add([&] { ran = true; }));
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zelk::client
