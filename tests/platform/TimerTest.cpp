/*
 * Checks two timers that call their handler on the main thread, one enabled from the start and one
 * disabled until told otherwise. Since handlers run while WaitFor serves the main thread, plain
 * counters need no lock. To show that a timer stays silent, a test runs a second timer of the same
 * kind for longer and then compares the count.
 */
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/MainThread.h"
#include "platform/MyTimer.h"
#include "platform/ThreadTimer.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using test::WaitFor;
using namespace std::chrono_literals;

// Runs a sentinel timer of the same kind until it has fired twice at IntervalMs: a timer that
// is to stay silent had its chances meanwhile.
template <class TTimer>
void LetTimersRun(int IntervalMs) {
  TTimer sentinel;
  int fired = 0;
  sentinel.SetInterval(IntervalMs);
  sentinel.SetOnTimer([&](TObject*) { ++fired; });
  sentinel.SetEnabled(true);
  // ASSERT_TRUE returns from this helper only; the calling test goes on with the failure recorded.
  ASSERT_TRUE(WaitFor([&] { return fired >= 2; }));
  // Stopped while the counter still exists: it is declared after the sentinel and so is destroyed
  // before it.
  sentinel.SetEnabled(false);
}

TEST(MyTimer, DefaultsAndFiringOnTheMainThread) {
  TMyTimer t;
  EXPECT_EQ(t.Interval(), 1000u);
  EXPECT_TRUE(t.Enabled());
  int fired = 0;
  TObject* sender = nullptr;
  t.SetInterval(5);
  t.SetOnTimer([&](TObject* s) {
    EXPECT_TRUE(IsMainThread());
    sender = s;
    ++fired;
  });  // assigning a handler to an enabled timer starts it
  ASSERT_TRUE(WaitFor([&] { return fired >= 3; }));
  EXPECT_EQ(sender, &t);

  t.SetOnTimer(nullptr);  // clearing the handler stops it
  int atStop = fired;
  LetTimersRun<TMyTimer>(15);
  EXPECT_EQ(fired, atStop);
}

TEST(MyTimer, ZeroIntervalOrDisabledNeverFires) {
  int fired = 0;
  TMyTimer t;
  t.SetOnTimer([&](TObject*) { ++fired; });
  // An interval of zero silences the timer although it still counts as enabled.
  t.SetInterval(0);
  LetTimersRun<TMyTimer>(15);
  EXPECT_EQ(fired, 0);
  t.SetInterval(5);
  t.SetEnabled(false);
  LetTimersRun<TMyTimer>(15);
  EXPECT_EQ(fired, 0);
  // The handler and the interval of 5 survive being disabled, so enabling alone starts it again.
  t.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return fired > 0; }));
}

TEST(MyTimer, HandlerMayDisableItselfAndThrowingIsContained) {
  TMyTimer t;
  int fired = 0;
  t.SetInterval(5);
  t.SetOnTimer([&](TObject*) {
    ++fired;
    // Disabling comes before the throw, so one call is all there may be. The exception must not
    // escape into WaitFor, or the test would end there.
    t.SetEnabled(false);
    throw std::runtime_error("ignored");
  });
  ASSERT_TRUE(WaitFor([&] { return fired == 1; }));
  LetTimersRun<TMyTimer>(15);
  EXPECT_EQ(fired, 1);
}

TEST(MyTimer, DestroyedTimerNeverFires) {
  int fired = 0;
  {
    TMyTimer t;
    t.SetInterval(1);
    // The counter outlives the timer, so a call still pending after destruction would be counted.
    // Nothing serves the main thread inside this block, hence the expected zero.
    t.SetOnTimer([&](TObject*) { ++fired; });
  }
  LetTimersRun<TMyTimer>(10);
  EXPECT_EQ(fired, 0);
}

TEST(ThreadTimer, FiresOnTheMainThreadOnlyWhileEnabled) {
  TTHreadTimer t;
  EXPECT_FALSE(t.Enabled());
  EXPECT_EQ(t.Interval(), 100);
  int fired = 0;
  t.SetInterval(20);
  t.SetOnTimer([&](TObject* s) {
    EXPECT_TRUE(IsMainThread());
    EXPECT_EQ(s, &t);
    ++fired;
  });
  // Two rounds of 60 ms would have given the 20 ms timer about six chances.
  LetTimersRun<TTHreadTimer>(60);
  EXPECT_EQ(fired, 0);  // disabled
  t.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return fired >= 3; }));
  t.SetEnabled(false);
  int atStop = fired;
  LetTimersRun<TTHreadTimer>(40);
  EXPECT_EQ(fired, atStop);
}

TEST(ThreadTimer, ShortIntervalGivesBackToBackCalls) {
  TTHreadTimer t;
  int fired = 0;
  t.SetInterval(5);  // 5 div 10 = 0 ms of sleep per tenth
  t.SetOnTimer([&](TObject*) { ++fired; });
  t.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return fired >= 200; }));
}

TEST(ThreadTimer, DestroyedFromInsideItsOwnHandler) {
  auto t = std::make_unique<TTHreadTimer>();
  int fired = 0;
  t->SetInterval(10);
  t->SetOnTimer([&](TObject*) {
    ++fired;
    // This destroys the timer whose handler is running, so the count comes first and no capture is
    // touched afterwards.
    t.reset();
  });
  t->SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return t == nullptr; }));
  LetTimersRun<TTHreadTimer>(25);
  EXPECT_EQ(fired, 1);
}

TEST(ThreadTimer, DestroyedWhileEnabledOrDisabledEndsPromptly) {
  for (bool enabled : {true, false}) {
    auto t = std::make_unique<TTHreadTimer>();
    // Sleeping goes by tenths, so 10000 ms means sleeps of 1000 ms, which is the bound below.
    t->SetInterval(10000);
    t->SetOnTimer([](TObject*) {});
    t->SetEnabled(enabled);
    auto start = std::chrono::steady_clock::now();
    t.reset();
    // The trigger is woken, not waited out: far less than a tenth of the interval.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << enabled;
  }
}

}  // namespace
}  // namespace zv
