#include "platform/ThreadTimer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/MainThread.h"

namespace zv {

struct TTHreadTimer::TTrigger {
  std::mutex Mutex;
  std::condition_variable Cv;
  bool Enabled = false;  // false: the trigger stands still where it is
  bool Terminate = false;
  bool Finished = false;
  Integer Interval = 100;
  TNotifyEvent OnTimer;           // main thread only
  TTHreadTimer* Owner = nullptr;  // main thread only; null once the timer is gone
  bool InHandler = false;         // main thread only
  bool CallDone = false;          // guarded by Mutex: the hand-off of this tick has run
  std::thread Thread;

  // Sleeps Ms milliseconds of enabled time. False when told to terminate.
  bool Sleep(Integer Ms) {
    std::unique_lock<std::mutex> lock(Mutex);
    auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    for (;;) {
      if (Terminate) return false;
      if (!Enabled) {
        auto left = wake - std::chrono::steady_clock::now();
        Cv.wait(lock, [&] { return Terminate || Enabled; });
        wake = std::chrono::steady_clock::now() + left;  // resume where it stood
        continue;
      }
      if (std::chrono::steady_clock::now() >= wake) return true;
      Cv.wait_until(lock, wake);
    }
  }

  static void Body(std::shared_ptr<TTrigger> Self) {
    for (;;) {
      Integer slice;
      {
        std::lock_guard<std::mutex> lock(Self->Mutex);
        slice = Self->Interval / 10;
      }
      // Ten slices of Interval div 10, slept as one wait: the same period, one wake-up.
      if (!Self->Sleep(slice > 0 ? 10 * slice : 0)) break;
      // The tick goes to the main thread tagged with this trigger, so that the timer's
      // destruction can cancel it without running anybody else's work; the trigger waits until
      // it has run or the timer is gone.
      {
        std::lock_guard<std::mutex> lock(Self->Mutex);
        Self->CallDone = false;
      }
      Post([Self] { Self->Tick(); }, Self.get());
      {
        std::unique_lock<std::mutex> lock(Self->Mutex);
        Self->Cv.wait(lock, [&] { return Self->CallDone || Self->Terminate; });
        if (Self->Terminate) break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(Self->Mutex);
      Self->Finished = true;
    }
  }

  // Main thread: one tick.
  void Tick() {
    RunHandler();
    {
      std::lock_guard<std::mutex> lock(Mutex);
      CallDone = true;
    }
    Cv.notify_all();
  }

  void RunHandler() {
    if (!Owner || !OnTimer) return;
    {
      // Disabled while this call was on its way: once SetEnabled(false) has returned, the
      // handler is not called again.
      std::lock_guard<std::mutex> lock(Mutex);
      if (!Enabled) return;
    }
    TNotifyEvent handler = OnTimer;
    InHandler = true;
    try {
      handler(Owner);
    } catch (...) {
    }
    InHandler = false;
  }
};

TTHreadTimer::TTHreadTimer() : Trigger(std::make_shared<TTrigger>()) {
  Trigger->Owner = this;
  Trigger->Thread = std::thread(&TTrigger::Body, Trigger);
}

TTHreadTimer::~TTHreadTimer() {
  Trigger->Owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(Trigger->Mutex);
    Trigger->Terminate = true;
  }
  Trigger->Cv.notify_all();
  if (Trigger->InHandler || !IsMainThread()) {
    // Inside our own handler the trigger waits for us: let it end by itself.
    Trigger->Thread.detach();
    return;
  }
  // The trigger never blocks on the main thread: its queued tick is cancelled and it ends at
  // once. Nothing else runs here.
  CancelHandOffs(Trigger.get());
  Trigger->Thread.join();
}

bool TTHreadTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(Trigger->Mutex);
  return Trigger->Enabled;
}

Integer TTHreadTimer::Interval() const {
  std::lock_guard<std::mutex> lock(Trigger->Mutex);
  return Trigger->Interval;
}

void TTHreadTimer::SetEnabled(bool Value) {
  {
    std::lock_guard<std::mutex> lock(Trigger->Mutex);
    if (Trigger->Enabled == Value) return;
    Trigger->Enabled = Value;
  }
  Trigger->Cv.notify_all();
}

void TTHreadTimer::SetInterval(Integer Value) {
  std::lock_guard<std::mutex> lock(Trigger->Mutex);
  Trigger->Interval = Value;
}

void TTHreadTimer::SetOnTimer(TNotifyEvent Handler) { Trigger->OnTimer = std::move(Handler); }

}  // namespace zv
