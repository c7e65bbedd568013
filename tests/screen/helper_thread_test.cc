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

// A helper that keeps the caller waiting (as one preempted in the middle of a
// part does) sits out the runs of the next second; then it is asked again.
TEST(HelperThread, LateHelperSitsOut) {
  HelperThread helper;
  std::atomic<bool> started{false};
  std::atomic<int> helped{0};
  auto slow = [&](int worker) {
    if (worker == 1) {
      started = true;
      // Long against the caller's own share even when the helper was slow to wake.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      helped++;
      return;
    }
    // The caller's share: wait until the helper has its part, then finish at once.
    for (int i = 0; i < 5000 && !started; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  helper.Run(slow);
  ASSERT_TRUE(started.load()) << "the helper never woke";
  ASSERT_EQ(helped.load(), 1);

  int alone = 0;
  auto quick = [&](int worker) {
    if (worker == 1) helped++;
    if (worker == 0) alone++;
  };
  for (int i = 0; i < 16; i++) helper.Run(quick);
  EXPECT_EQ(alone, 16);
  EXPECT_EQ(helped.load(), 1) << "the late helper was asked again too soon";

  // Asked again once its time is out: give it time to take a part.
  std::this_thread::sleep_for(HelperThread::kSitOut + std::chrono::milliseconds(50));
  started = false;
  auto waitForHelper = [&](int worker) {
    if (worker == 1) {
      started = true;
      helped++;
      return;
    }
    for (int i = 0; i < 5000 && !started; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  helper.Run(waitForHelper);
  EXPECT_EQ(helped.load(), 2);
}

// Many times over, whether the helper waits or has just started: a wake-up
// lost between the stop and the join hangs here (one in a few thousand
// under Wine with a stop-token wait).
TEST(HelperThread, GoesAwayCleanly) {
  for (int i = 0; i < 2000; i++) {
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
