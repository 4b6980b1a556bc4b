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
    MainLoopBackend().KillTimer(TimerId);
    TimerId = 0;
  }
  if (FInterval != 0 && FEnabled && FOnTimer)
    TimerId = MainLoopBackend().StartTimer(FInterval, [this] { Fire(); });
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
