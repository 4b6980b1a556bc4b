#pragma once

// Our own main loop: the backend for the engine, the tests and the command-line tools. It sleeps
// on a condition variable until a hand-off arrives, a timer falls due or the deadline passes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "platform/MainThread.h"

namespace zv {

class TEventLoop : public TMainLoopBackend {
 public:
  using TClock = std::chrono::steady_clock;

  void Wake() override;
  int StartTimer(unsigned IntervalMs, std::function<void()> Fn) override;
  void KillTimer(int Id) override;
  void ProcessEvents() override;  // fires the timers that are due
  void WaitForEvents(std::chrono::milliseconds MaxWait) override;

  // Runs the loop until Pred holds (true) or Timeout has passed (false). Pred is checked after
  // every round of work and, when PollEvery is not zero, at least that often, for conditions
  // that nothing in the loop signals (a peer socket in a test, say).
  bool RunUntil(const std::function<bool()>& Pred, std::chrono::milliseconds Timeout,
                std::chrono::milliseconds PollEvery = std::chrono::milliseconds(0));
  // Runs until Quit() is called (from the main thread or any other).
  void Run();
  void Quit();

 private:
  struct TTimer {
    unsigned Interval;
    TClock::time_point Due;
    std::function<void()> Fn;
  };
  void WaitForWork(TClock::time_point Until);
  TClock::time_point NextTimerDue() const;

  std::mutex Mutex;
  std::condition_variable Cv;
  bool Woken = false;
  bool QuitRequested = false;
  std::map<int, TTimer> Timers;  // main thread only
  int NextTimerId = 1;
};

// The loop that serves the main thread unless another backend is installed.
TEventLoop& DefaultEventLoop();

// Runs the main loop (our own) until Pred holds or Timeout passes.
bool RunUntil(const std::function<bool()>& Pred, std::chrono::milliseconds Timeout);

}  // namespace zv
