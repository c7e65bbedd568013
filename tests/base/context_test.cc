#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zelk::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, CancelEndsChildrenButNotParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_gc] = WithCancel(child);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  EXPECT_FALSE(parent.Done());
  cancel_parent();
  cancel_parent();  // harmless twice
  EXPECT_TRUE(Is(parent.Err(), ErrCanceled));
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));  // a child of an ended context starts ended
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  auto [parent, c1] = WithTimeout(Background(), 20ms);
  auto [child, c2] = WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
}

TEST(Context, PastDeadlineEndsAtOnce) {
  auto [ctx, cancel] = WithDeadline(Background(), std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
}

TEST(Context, OnDoneRunsOnceAndImmediatelyWhenAlreadyDone) {
  auto [ctx, cancel] = WithCancel(Background());
  int calls = 0;
  auto reg = ctx.OnDone([&] { calls++; });
  cancel();
  cancel();
  EXPECT_EQ(calls, 1);
  auto reg2 = ctx.OnDone([&] { calls++; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, ResetRegistrationIsNotCalled) {
  auto [ctx, cancel] = WithCancel(Background());
  bool called = false;
  {
    auto reg = ctx.OnDone([&] { called = true; });
  }
  cancel();
  EXPECT_FALSE(called);
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_TRUE(ctx.WaitFor(10s));
}

TEST(Context, ManyShortLivedChildrenDoNotAccumulate) {
  // Children that end drop their registration on the parent; this must not leak or slow down.
  auto [parent, cancel] = WithCancel(Background());
  for (int i = 0; i < 10000; i++) {
    auto [c, cc] = WithTimeout(parent, 1h);
    cc();
  }
  std::atomic<int> n = 0;
  auto reg = parent.OnDone([&] { n++; });
  cancel();
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace zelk::base
