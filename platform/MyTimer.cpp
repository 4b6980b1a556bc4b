#include "platform/MyTimer.h"

#include "platform/MainThread.h"

namespace zv {

TMyTimer::TMyTimer() = default;

TMyTimer::~TMyTimer() { SetEnabled(false); }

void TMyTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Rearm();
}

void TMyTimer::SetInterval(Cardinal Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  Rearm();
}

void TMyTimer::SetOnTimer(TNotifyEvent Handler) {
  FOnTimer = std::move(Handler);
  Rearm();
}

void TMyTimer::Rearm() {
  if (TimerId != 0) {
    if (!BackendLife.expired()) Backend->KillTimer(TimerId);  // a backend that is gone has none
    TimerId = 0;
    Backend = nullptr;
  }
  if (FInterval != 0 && FEnabled && FOnTimer) {
    Backend = &MainLoopBackend();
    BackendLife = Backend->Life();
    TimerId = Backend->StartTimer(FInterval, [this] { Fire(); });
  }
}

void TMyTimer::Fire() {
  if (!FOnTimer) return;
  TNotifyEvent handler = FOnTimer;  // the handler may replace or clear itself
  try {
    handler(this);
  } catch (...) {
    // A failing handler must not stop the main loop.
  }
}

}  // namespace zv
