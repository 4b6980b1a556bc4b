/*
 * Runs the main-thread calls and timers of the program on Qt's event loop. Each test creates a
 * TQtMainLoop before using anything that depends on the loop, and main has created the
 * QCoreApplication and marked the main thread before that. In the two tests that call exec, a
 * deadline timer ends a stuck loop with code 1.
 */
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MainThread.h"
#include "platform/MyTimer.h"
#include "platform/qt/QtMainLoop.h"
#include "tests/engine/NestedLoopScenario.h"

namespace zv {
namespace {

TEST(QtMainLoop, HandOffsFromWorkersRunOnTheMainThreadInOrder) {
  TQtMainLoop backend;
  constexpr int WorkerCount = 4;
  constexpr int Calls = 250;
  std::vector<std::vector<int>> seen(WorkerCount);
  std::atomic<bool> offMain{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < WorkerCount; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < Calls; ++i)
        Synchronize([&, w, i] {
          if (!IsMainThread()) offMain = true;
          // The lists are filled on the main thread, so they need no lock. Each worker has its
          // own, which keeps its order checkable.
          seen[static_cast<size_t>(w)].push_back(i);
        });
      // Only one worker gets the value 4 from the increment, so quit is posted once, after the
      // calls of all workers.
      if (++finished == WorkerCount) Post([] { QCoreApplication::quit(); });
    });
  }
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  deadline.start(20000);
  int rc = QCoreApplication::exec();
  for (auto& t : workers) t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(offMain);
  for (const auto& calls : seen) {
    ASSERT_EQ(calls.size(), static_cast<size_t>(Calls));
    for (int i = 0; i < Calls; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)], i);
  }
}

TEST(QtMainLoop, MainLoopTimersAreQtTimers) {
  TQtMainLoop backend;
  TMyTimer timer;
  int fired = 0;
  timer.SetInterval(5);
  timer.SetOnTimer([&](TObject*) {
    if (++fired == 3) {
      // Switched off before quitting so that no fourth tick can change the count.
      timer.SetEnabled(false);
      QCoreApplication::quit();
    }
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  deadline.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(fired, 3);
}

// The engine on the Qt loop: a handler's nested loop does not stop the connection.
TEST(QtMainLoop, KeepAliveLeavesWhileAHandlerRunsANestedLoop) {
  TQtMainLoop backend;
  test::KeepAliveLeavesWhileAHandlerRunsANestedLoop();
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zv::SetMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
