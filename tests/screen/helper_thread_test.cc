#include "screen/helper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zelk::screen {
namespace {

// Every part of every batch is done exactly once, whichever thread takes it,
// and Run returns only when both threads are done with the batch.
TEST(HelperThread, EveryPartOnceAndDoneOnReturn) {
  HelperThread helper;
  std::atomic<int> helped{0};
  for (int round = 0; round < 500; round++) {
    const int parts = round % 7 + 1;
    std::vector<std::atomic<int>> done(parts);
    std::atomic<int> next{0};
    std::atomic<int> active{0};
    auto work = [&](int worker) {
      active++;
      for (int i; (i = next++) < parts;) {
        if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done[i]++;
        if (worker == 1) helped++;
      }
      active--;
    };
    helper.Run(work);
    EXPECT_EQ(active.load(), 0) << "a thread still works after Run returned";
    for (int i = 0; i < parts; i++) ASSERT_EQ(done[i].load(), 1) << "round " << round << " part " << i;
  }
  // Not a requirement (the helper may never wake in time), only a sign that the
  // test covered both threads.
  if (helped.load() == 0) GTEST_LOG_(INFO) << "the helper never took a part";
}

TEST(HelperThread, GoesAwayCleanly) {
  for (int i = 0; i < 20; i++) {
    HelperThread helper;
    if (i % 2) {
      int n = 0;
      auto work = [&](int worker) {
        if (worker == 0) n++;
      };
      helper.Run(work);
      EXPECT_EQ(n, 1);
    }
  }
}

}  // namespace
}  // namespace zelk::screen
