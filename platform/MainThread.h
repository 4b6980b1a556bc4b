#pragma once

// The main-thread hand-off. The engine and the windows run on one main thread; worker threads
// (sockets, listeners, thread timers) hand every report over to it and, with Synchronize, wait
// until it has run. How the main thread is woken is up to a main-loop backend: our own event
// loop (EventLoop.h) for the engine, tests and tools, the Qt event loop in the application.

#include <functional>

namespace zv {

class TMainLoopBackend {
 public:
  virtual ~TMainLoopBackend() = default;
  // Any thread: hand-offs are waiting; make the main thread call ProcessHandOffs() soon.
  virtual void Wake() = 0;
  // Main thread: a repeating timer of the main loop. Returns its id (never 0), 0 on failure.
  virtual int StartTimer(unsigned IntervalMs, std::function<void()> Fn) = 0;
  virtual void KillTimer(int Id) = 0;
  // Main thread: handle whatever else the loop has pending (due timers), without blocking.
  virtual void ProcessEvents() {}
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

// Main thread: runs every pending hand-off and then the backend's pending events.
void ProcessMessages();
// Main thread: runs every pending hand-off only. True when it ran at least one.
bool ProcessHandOffs();
// Main thread: waits, running hand-offs as they arrive, until Done() holds. Done is checked after
// every hand-off and whenever NotifyMainThread() is called.
void ServeHandOffsUntil(const std::function<bool()>& Done);
// Any thread: wakes a ServeHandOffsUntil wait so that it checks its condition again.
void NotifyMainThread();

// Installs the backend that wakes the main thread; nullptr restores our own event loop.
void SetMainLoopBackend(TMainLoopBackend* Backend);
TMainLoopBackend& MainLoopBackend();

}  // namespace zv
