#include "platform/MainThread.h"

#include <algorithm>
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
  const void* Tag = nullptr;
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
    // Under the lock: a backend being uninstalled and destroyed waits for this call.
    MainLoopBackend().Wake();
  }
  d.MainCv.notify_one();
}

// Runs one item that has been taken off the queue.
void RunItem(TDispatcher& d, TItem& Item) {
  std::exception_ptr error;
  try {
    Item.Fn();
  } catch (...) {
    error = std::current_exception();  // posted work has nobody to tell: dropped
  }
  Item.Fn = nullptr;  // release what the work captured before the worker goes on
  if (Item.Slot) {
    {
      std::lock_guard<std::mutex> lock(d.Mutex);
      Item.Slot->Error = error;
      Item.Slot->Done = true;
    }
    d.DoneCv.notify_all();
  }
}

// Takes the first queued item that Match accepts.
template <class TMatch>
bool TakeItem(TDispatcher& d, TItem& Out, TMatch Match) {
  std::lock_guard<std::mutex> lock(d.Mutex);
  for (auto it = d.Queue.begin(); it != d.Queue.end(); ++it) {
    if (!Match(*it)) continue;
    Out = std::move(*it);
    d.Queue.erase(it);
    return true;
  }
  return false;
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

void Post(std::function<void()> Fn, const void* Tag) {
  Enqueue(TItem{std::move(Fn), nullptr, Tag});
}

std::size_t CancelHandOffs(const void* Tag) {
  TDispatcher& d = Dispatcher();
  std::deque<TItem> cancelled;  // destroyed outside the lock: their captures may be anything
  {
    std::lock_guard<std::mutex> lock(d.Mutex);
    for (auto it = d.Queue.begin(); it != d.Queue.end();) {
      if (it->Tag == Tag && Tag != nullptr) {
        if (it->Slot) it->Slot->Done = true;  // a waiting worker goes on
        cancelled.push_back(std::move(*it));
        it = d.Queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  d.DoneCv.notify_all();
  return cancelled.size();
}

std::size_t PendingHandOffs(const void* Tag) {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> lock(d.Mutex);
  return static_cast<std::size_t>(std::count_if(d.Queue.begin(), d.Queue.end(),
                                                [Tag](const TItem& I) { return I.Tag == Tag; }));
}

bool ProcessHandOffs() {
  TDispatcher& d = Dispatcher();
  bool ranAny = false;
  TItem item;
  while (TakeItem(d, item, [](const TItem&) { return true; })) {
    ranAny = true;
    RunItem(d, item);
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

void ServeOwnHandOffsUntil(const void* Tag, const std::function<bool()>& Done) {
  TDispatcher& d = Dispatcher();
  auto own = [Tag](const TItem& I) { return I.Tag == Tag; };
  for (;;) {
    unsigned long long seen;
    {
      std::lock_guard<std::mutex> lock(d.Mutex);
      seen = d.Generation;
    }
    TItem item;
    while (TakeItem(d, item, own)) RunItem(d, item);
    if (Done()) return;
    std::unique_lock<std::mutex> lock(d.Mutex);
    d.MainCv.wait(lock, [&] { return d.Generation != seen; });
  }
}

bool WaitServing(const std::function<bool()>& Pred, std::chrono::milliseconds Timeout) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point deadline = TClock::now() + Timeout;
  for (;;) {
    ProcessHandOffs();
    MainLoopBackend().ProcessEventsExceptInput();
    if (Pred()) return true;
    TClock::time_point now = TClock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    MainLoopBackend().WaitForEvents(std::min(left, std::chrono::milliseconds(10)));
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
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> lock(d.Mutex);  // no worker is inside the old backend's Wake
  d.Backend = Backend;
  if (Backend) Backend->Wake();  // whatever was queued before the switch
}

TMainLoopBackend& MainLoopBackend() {
  TMainLoopBackend* b = Dispatcher().Backend.load();
  return b ? *b : DefaultEventLoop();
}

}  // namespace zv
