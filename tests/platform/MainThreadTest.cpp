/*
 * Checks how worker threads hand work to the main thread, and the event loop and clock beneath.
 * Synchronize blocks its caller until the main thread has run the call, while Post only queues it.
 * A test that starts a blocking worker therefore has to keep the main thread serving calls,
 * through WaitFor or ServeHandOffsUntil, before it joins.
 */
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

TEST(MainThread, SynchronizeFromWorkersRunsOnMainThreadInOrder) {
  constexpr int WorkerCount = 4;
  constexpr int Calls = 200;
  std::vector<std::vector<int>> seen(WorkerCount);
  std::atomic<bool> offMain{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < WorkerCount; ++w) {
    // The worker number is captured by value because the loop goes on changing it; the rest is
    // shared by reference and outlives the join.
    workers.emplace_back([&, w] {
      for (int i = 0; i < Calls; ++i) {
        Synchronize([&, w, i] {
          if (!IsMainThread()) offMain = true;
          // No lock is needed: the pushes run on the main thread, and the outer vector got its
          // full size before any worker started.
          seen[static_cast<size_t>(w)].push_back(i);
        });
      }
      ++finished;
    });
  }
  // Joining first would deadlock, with the workers blocked in Synchronize and the main thread
  // blocked in join.
  EXPECT_TRUE(test::WaitFor([&] { return finished == WorkerCount; }));
  for (auto& t : workers) t.join();
  EXPECT_FALSE(offMain);
  for (const auto& calls : seen) {
    ASSERT_EQ(calls.size(), static_cast<size_t>(Calls));
    for (int i = 0; i < Calls; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)], i);
  }
}

TEST(MainThread, SynchronizeOnMainThreadRunsAtOnce) {
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainThread, ExceptionReachesTheWaitingWorker) {
  std::atomic<bool> caught{false}, done{false};
  std::thread worker([&] {
    try {
      // Thrown on the main thread, the exception is carried back and rethrown in the worker, so
      // the main thread's wait goes on undisturbed.
      Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    done = true;
  });
  EXPECT_TRUE(test::WaitFor([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(MainThread, PostedWorkRunsLaterInOrderWithoutBlocking) {
  std::vector<int> order;
  Post([&] { order.push_back(1); });
  Post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());  // never at once, even on the main thread
  ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainThread, ServeHandOffsUntilServesWorkersWhileWaiting) {
  std::atomic<bool> done{false};
  int served = 0;
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) Synchronize([&] { ++served; });
    done = true;
    // The flag is set before the wake-up, so the main thread sees it when it checks again. After
    // the last Synchronize no further call would come to wake it.
    NotifyMainThread();
  });
  ServeHandOffsUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(served, 10);
}

TEST(EventLoop, TimersFireRepeatedlyUntilKilled) {
  TEventLoop& loop = DefaultEventLoop();
  int fired = 0;
  int id = loop.StartTimer(5, [&] { ++fired; });
  ASSERT_NE(id, 0);
  EXPECT_TRUE(test::WaitFor([&] { return fired >= 3; }));
  loop.KillTimer(id);
  int atKill = fired;
  // A slower timer fires twice: the killed one had time for several rounds meanwhile.
  int sentinel = 0;
  // Two rounds of 15 ms leave room for about six of the killed timer's 5 ms rounds.
  int other = loop.StartTimer(15, [&] { ++sentinel; });
  EXPECT_TRUE(test::WaitFor([&] { return sentinel >= 2; }));
  loop.KillTimer(other);
  EXPECT_EQ(fired, atKill);
}

TEST(EventLoop, RunUntilGivesUpAtTheDeadline) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DefaultEventLoop().RunUntil([] { return false; }, std::chrono::milliseconds(20)));
  // Only the lower bound is checked, since a busy machine may overrun the deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(EventLoop, QuitFromAWorkerEndsRun) {
  // The worker may call Quit before Run has begun, so the request must be remembered or Run would
  // not return.
  std::thread worker([] { DefaultEventLoop().Quit(); });
  DefaultEventLoop().Run();
  worker.join();
}

TEST(Clock, TickCountAdvances) {
  std::uint32_t a = GetTickCount();
  // Unsigned subtraction holds across a wrap of the count: from 0xFFFFFFFE to 3 is 5.
  EXPECT_TRUE(test::WaitFor([&] { return GetTickCount() - a >= 5; }));
}

}  // namespace
}  // namespace zv
