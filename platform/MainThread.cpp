#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/EventLoop.h"

namespace zv {
namespace {

// A hand-off that a worker waits for; it lives on the worker's stack.
struct TSyncSlot {
  bool Done = false;
  std::exception_ptr Error;
};

struct TItem {
  std::function<void()> Fn;
  TSyncSlot* Slot;  // null for posted work
};

struct TDispatcher {
  std::mutex Mutex;
  std::condition_variable MainCv;  // main thread waiting in ServeHandOffsUntil
  std::condition_variable DoneCv;  // workers waiting for their hand-off to finish
  std::deque<TItem> Queue;
  unsigned long long Generation = 0;
  std::atomic<TMainLoopBackend*> Backend{nullptr};
};

// Never destroyed: a detached worker may still hand something over while the program exits.
TDispatcher& Dispatcher() {
  static TDispatcher* d = new TDispatcher;
  return *d;
}

std::atomic<std::thread::id> MainThreadId{std::this_thread::get_id()};

void Enqueue(TItem Item) {
  TDispatcher& d = Dispatcher();
  {
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Queue.push_back(std::move(Item));
    ++d.Generation;
  }
  d.MainCv.notify_one();
  MainLoopBackend().Wake();
}

}  // namespace

void SetMainThread() { MainThreadId = std::this_thread::get_id(); }

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId.load(); }

void Synchronize(std::function<void()> Fn) {
  if (IsMainThread()) {
    Fn();
    return;
  }
  TSyncSlot slot;
  Enqueue(TItem{std::move(Fn), &slot});
  TDispatcher& d = Dispatcher();
  {
    std::unique_lock<std::mutex> lock(d.Mutex);
    d.DoneCv.wait(lock, [&] { return slot.Done; });
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
}

void Post(std::function<void()> Fn) { Enqueue(TItem{std::move(Fn), nullptr}); }

bool ProcessHandOffs() {
  TDispatcher& d = Dispatcher();
  bool ranAny = false;
  for (;;) {
    TItem item;
    {
      std::lock_guard<std::mutex> lock(d.Mutex);
      if (d.Queue.empty()) break;
      item = std::move(d.Queue.front());
      d.Queue.pop_front();
    }
    ranAny = true;
    std::exception_ptr error;
    try {
      item.Fn();
    } catch (...) {
      error = std::current_exception();  // posted work has nobody to tell: dropped
    }
    item.Fn = nullptr;  // release what the work captured before the worker goes on
    if (item.Slot) {
      {
        std::lock_guard<std::mutex> lock(d.Mutex);
        item.Slot->Error = error;
        item.Slot->Done = true;
      }
      d.DoneCv.notify_all();
    }
  }
  return ranAny;
}

void ProcessMessages() {
  ProcessHandOffs();
  MainLoopBackend().ProcessEvents();
}

void ServeHandOffsUntil(const std::function<bool()>& Done) {
  TDispatcher& d = Dispatcher();
  for (;;) {
    unsigned long long seen;
    {
      std::lock_guard<std::mutex> lock(d.Mutex);
      seen = d.Generation;
    }
    ProcessHandOffs();
    if (Done()) return;
    std::unique_lock<std::mutex> lock(d.Mutex);
    d.MainCv.wait(lock, [&] { return !d.Queue.empty() || d.Generation != seen; });
  }
}

void NotifyMainThread() {
  TDispatcher& d = Dispatcher();
  {
    std::lock_guard<std::mutex> lock(d.Mutex);
    ++d.Generation;
  }
  d.MainCv.notify_all();
}

void SetMainLoopBackend(TMainLoopBackend* Backend) {
  Dispatcher().Backend = Backend;
  if (Backend) Backend->Wake();  // whatever was queued before the switch
}

TMainLoopBackend& MainLoopBackend() {
  TMainLoopBackend* b = Dispatcher().Backend.load();
  return b ? *b : DefaultEventLoop();
}

}  // namespace zv
