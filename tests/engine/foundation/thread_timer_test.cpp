#include "engine/foundation/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace brdb {
namespace {

using namespace std::chrono_literals;

// Waits for a condition. The bound only ends a hung test; a loaded
// machine or the sanitizers never reach it.
template <class Predicate>
bool Eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ThreadTimerTest, DefaultsAndWhenAThreadRuns) {
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(timer.Running());

  timer.SetEnabled(true);  // no handler: no thread
  EXPECT_FALSE(timer.Running());
  std::atomic<int> fired{0};
  timer.SetInterval(0);
  timer.SetOnTimer([&](TThreadTimer*) { ++fired; });
  EXPECT_FALSE(timer.Running());  // interval 0: no thread
  timer.SetInterval(5);
  EXPECT_TRUE(timer.Running());
  EXPECT_TRUE(Eventually([&] { return fired >= 2; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
}

TEST(ThreadTimerTest, FiresOnItsOwnThreadWithItselfAsSender) {
  TThreadTimer timer;
  std::atomic<TThreadTimer*> sender{nullptr};
  std::atomic<bool> otherThread{false};
  const auto caller = std::this_thread::get_id();
  timer.SetInterval(2);
  timer.SetOnTimer([&](TThreadTimer* s) {
    otherThread = std::this_thread::get_id() != caller;
    sender = s;
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return sender.load() != nullptr; }));
  EXPECT_EQ(sender.load(), &timer);
  EXPECT_TRUE(otherThread);
}

TEST(ThreadTimerTest, SettingTheCurrentValueDoesNotRestartTheWait) {
  TThreadTimer timer;
  std::atomic<int> fired{0};
  timer.SetInterval(300);
  timer.SetOnTimer([&](TThreadTimer*) { ++fired; });
  timer.SetEnabled(true);
  // Re-setting the same values every 100 ms would never let a 300 ms wait
  // finish if it restarted the thread.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(100ms);
    timer.SetEnabled(true);
    timer.SetInterval(300);
  }
  EXPECT_GE(fired.load(), 1);
}

// Once a setter or the destructor has returned, the handler runs no more,
// and a stop is never lost, however it falls against the time-outs.
TEST(ThreadTimerTest, StressStartStopNeverLosesAStop) {
  std::atomic<int> fired{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> lateCalls{0};
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer*) {
    if (stopped) ++lateCalls;
    ++fired;
  });
  for (int cycle = 0; cycle < 400; ++cycle) {
    stopped = false;
    timer.SetEnabled(true);
    if (cycle % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(cycle % 7 * 300));
    timer.SetEnabled(false);
    stopped = true;
    ASSERT_FALSE(timer.Running());
  }
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_GT(fired.load(), 0);

  // Replacing the thread by interval changes, and destroying timers that
  // are firing, in quick succession.
  for (int cycle = 0; cycle < 200; ++cycle) {
    auto t = std::make_unique<TThreadTimer>();
    std::atomic<bool> destroyed{false};
    t->SetOnTimer([&](TThreadTimer*) {
      if (destroyed) ++lateCalls;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    t->SetInterval(1);
    t->SetEnabled(true);
    t->SetInterval(2);
    if (cycle % 2) std::this_thread::sleep_for(std::chrono::microseconds(500));
    t.reset();
    destroyed = true;
  }
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lateCalls.load(), 0);
}

TEST(ThreadTimerTest, DestroyWaitsForARunningHandler) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  {
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&](TThreadTimer*) {
      entered = true;
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  }
  EXPECT_TRUE(finished);
}

TEST(ThreadTimerTest, HandlerMayStopOrChangeItsOwnTimer) {
  // One-shot: the handler disables the timer; it fires exactly once.
  std::atomic<int> fired{0};
  TThreadTimer oneShot;
  oneShot.SetInterval(1);
  oneShot.SetOnTimer([&](TThreadTimer* sender) {
    ++fired;
    sender->SetEnabled(false);
  });
  oneShot.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return fired >= 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(oneShot.Running());

  // The handler changes the interval (restarting from its own thread) while
  // the owner toggles the timer.
  std::atomic<int> changes{0};
  {
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&](TThreadTimer* sender) {
      sender->SetInterval(sender->Interval() == 1 ? 2 : 1);
      ++changes;
    });
    for (int i = 0; i < 100; ++i) {
      timer.SetEnabled(true);
      std::this_thread::sleep_for(std::chrono::microseconds(i % 5 * 400));
      timer.SetEnabled(false);
    }
    timer.SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return changes >= 3; }));
  }

  // The handler destroys its own timer.
  std::atomic<bool> done{false};
  auto* owned = new TThreadTimer;
  owned->SetInterval(1);
  owned->SetOnTimer([&](TThreadTimer* sender) {
    delete sender;
    done = true;
  });
  owned->SetEnabled(true);
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  std::this_thread::sleep_for(10ms);
}

}  // namespace
}  // namespace brdb
