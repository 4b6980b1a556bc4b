/*
 * Keeps the main thread alternating between a round of work and a sleep. Run and RunUntil call
 * ProcessMessages, test their exit condition, then block in WaitForWork until a wake, the next
 * timer or the deadline. Mutex guards only the wake and quit flags; the timer map has no lock, so
 * timer calls belong on the main thread.
 */
#include "platform/EventLoop.h"

#include <vector>

namespace zv {

TEventLoop& DefaultEventLoop() {
  static TEventLoop* loop = new TEventLoop;  // never destroyed, like the dispatcher
  return *loop;
}

bool RunUntil(const std::function<bool()>& Pred, std::chrono::milliseconds Timeout) {
  return DefaultEventLoop().RunUntil(Pred, Timeout);
}

// The flag outlives the notification, so a wake that arrives while the loop is still working makes
// the next wait return at once.
void TEventLoop::Wake() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Woken = true;
  }
  Cv.notify_one();
}

int TEventLoop::StartTimer(unsigned IntervalMs, std::function<void()> Fn) {
  int id = NextTimerId++;
  if (NextTimerId <= 0) NextTimerId = 1;
  Timers[id] =
      TTimer{IntervalMs, TClock::now() + std::chrono::milliseconds(IntervalMs), std::move(Fn)};
  return id;
}

void TEventLoop::KillTimer(int Id) { Timers.erase(Id); }

// Due ids are gathered first because handlers may add or erase timers during the round. The next
// due time counts from now, so missed ticks are dropped: a 100 ms timer served 350 ms late fires
// once, then again 100 ms later.
void TEventLoop::ProcessEvents() {
  TClock::time_point now = TClock::now();
  std::vector<int> due;
  for (const auto& [id, timer] : Timers)
    if (timer.Due <= now) due.push_back(id);
  for (int id : due) {
    auto it = Timers.find(id);
    if (it == Timers.end()) continue;  // killed by an earlier handler
    it->second.Due = now + std::chrono::milliseconds(it->second.Interval);
    std::function<void()> fn = it->second.Fn;  // the handler may kill its own timer
    fn();
  }
}

void TEventLoop::WaitForEvents(std::chrono::milliseconds MaxWait) {
  WaitForWork(TClock::now() + MaxWait);
}

TEventLoop::TClock::time_point TEventLoop::NextTimerDue() const {
  TClock::time_point next = TClock::time_point::max();
  for (const auto& [id, timer] : Timers)
    if (timer.Due < next) next = timer.Due;
  return next;
}

void TEventLoop::WaitForWork(TClock::time_point Until) {
  TClock::time_point timerDue = NextTimerDue();
  if (timerDue < Until) Until = timerDue;
  std::unique_lock<std::mutex> lock(Mutex);
  if (Until == TClock::time_point::max())
    Cv.wait(lock, [&] { return Woken; });
  else
    Cv.wait_until(lock, Until, [&] { return Woken; });
  // Cleared under the lock; the caller must then run a round of work, since this wake will not be
  // reported again.
  Woken = false;
}

// Pred is tested before the deadline, so even a zero Timeout gets one round. With Timeout 100 and
// PollEvery 30, idle waits last about 30, 30, 30 and 10 ms.
bool TEventLoop::RunUntil(const std::function<bool()>& Pred, std::chrono::milliseconds Timeout,
                          std::chrono::milliseconds PollEvery) {
  const TClock::time_point deadline = TClock::now() + Timeout;
  for (;;) {
    ProcessMessages();
    if (Pred()) return true;
    TClock::time_point now = TClock::now();
    if (now >= deadline) return false;
    TClock::time_point until = PollEvery.count() > 0 ? now + PollEvery : deadline;
    WaitForWork(until < deadline ? until : deadline);
  }
}

void TEventLoop::Run() {
  for (;;) {
    ProcessMessages();
    {
      std::lock_guard<std::mutex> lock(Mutex);
      if (QuitRequested) {
        // Resetting the request lets Run be called again; a Quit made before Run ends it after one
        // round.
        QuitRequested = false;
        return;
      }
    }
    WaitForWork(TClock::time_point::max());
  }
}

void TEventLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    QuitRequested = true;
    Woken = true;
  }
  Cv.notify_one();
}

}  // namespace zv
