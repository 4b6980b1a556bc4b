#pragma once

// The main-thread hand-off. The engine and the windows run on one main thread; worker threads
// (sockets, listeners, thread timers) hand every report over to it and, with Synchronize, wait
// until it has run. How the main thread is woken is up to a main-loop backend: our own event
// loop (EventLoop.h) for the engine, tests and tools, the Qt event loop in the application.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zv {

class TMainLoopBackend {
 public:
  virtual ~TMainLoopBackend() = default;
  // Any thread: hand-offs are waiting; make the main thread call ProcessHandOffs() soon. Called
  // with the hand-off queue's lock held: it must not call back into this unit.
  virtual void Wake() = 0;
  // Main thread: a repeating timer of the main loop. Returns its id (never 0), 0 on failure.
  virtual int StartTimer(unsigned IntervalMs, std::function<void()> Fn) = 0;
  virtual void KillTimer(int Id) = 0;
  // Main thread: handle whatever else the loop has pending (due timers), without blocking.
  virtual void ProcessEvents() {}
  // Main thread: the same, leaving the user's input (keys, clicks, closing windows) queued.
  virtual void ProcessEventsExceptInput() { ProcessEvents(); }
  // Main thread: sleeps until the loop may have work (a hand-off, a timer, another event) or
  // MaxWait has passed; handles no user input.
  virtual void WaitForEvents(std::chrono::milliseconds MaxWait) = 0;

  // Expires when the backend is destroyed: whoever keeps an id of this backend checks it first.
  std::weak_ptr<void> Life() const { return LifeToken; }

 private:
  std::shared_ptr<int> LifeToken = std::make_shared<int>(0);
};

// The calling thread becomes the main thread. The thread that initialises the program is the
// main thread unless this is called.
void SetMainThread();
bool IsMainThread();

// Runs Fn on the main thread and returns when it has run there. On the main thread Fn runs at
// once. An exception thrown by Fn is thrown again in the caller.
void Synchronize(std::function<void()> Fn);
// Queues Fn for the main thread and returns at once (from any thread, the main one included:
// there it runs on a later ProcessMessages, after what is already queued).
void Post(std::function<void()> Fn);
// The same with an owner tag: an owner can run or cancel its own queued work alone.
void Post(std::function<void()> Fn, const void* Tag);
// Removes the work queued with Tag that has not started; how many items it removed.
std::size_t CancelHandOffs(const void* Tag);
// How many items queued with Tag wait for the main thread (any thread; for diagnostics).
std::size_t PendingHandOffs(const void* Tag);

// Main thread: runs every pending hand-off and then the backend's pending events.
void ProcessMessages();
// Main thread: runs every pending hand-off only. True when it ran at least one.
bool ProcessHandOffs();
// Main thread: waits, running hand-offs as they arrive, until Done() holds. Done is checked after
// every hand-off and whenever NotifyMainThread() is called.
void ServeHandOffsUntil(const std::function<bool()>& Done);
// The same, running only the work queued with Tag; everything else stays queued, in order.
void ServeOwnHandOffsUntil(const void* Tag, const std::function<bool()>& Done);
// Main thread: the one wait that keeps the main loop going (hand-offs, timers, other events of
// the backend) without letting the user in, until Pred holds (true) or Timeout passes (false).
// Pred is checked after every round and at least every 10 ms.
bool WaitServing(const std::function<bool()>& Pred, std::chrono::milliseconds Timeout);
// Any thread: wakes a ServeHandOffsUntil wait so that it checks its condition again.
void NotifyMainThread();

// Installs the backend that wakes the main thread; nullptr restores our own event loop.
void SetMainLoopBackend(TMainLoopBackend* Backend);
TMainLoopBackend& MainLoopBackend();

}  // namespace zv
