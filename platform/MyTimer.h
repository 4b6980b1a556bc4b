#pragma once

// A timer of the main loop: OnTimer runs on the main thread every Interval milliseconds while
// Enabled, Interval is not 0 and OnTimer is set. Each setter re-arms the timer when the value
// changes.

#include <memory>

#include "platform/Types.h"

namespace zv {

class TMainLoopBackend;

class TMyTimer : public TObject {
 public:
  TMyTimer();
  ~TMyTimer() override;

  Cardinal Interval() const { return FInterval; }
  bool Enabled() const { return FEnabled; }
  const TNotifyEvent& OnTimer() const { return FOnTimer; }

  void SetEnabled(bool Value);
  void SetInterval(Cardinal Value);
  // Handlers have no identity to compare: setting one always re-arms.
  void SetOnTimer(TNotifyEvent Handler);

 private:
  void Rearm();
  void Fire();

  Cardinal FInterval = 1000;
  bool FEnabled = true;
  TNotifyEvent FOnTimer;
  int TimerId = 0;
  // The backend that runs the timer: it is stopped there, whichever backend is current then.
  TMainLoopBackend* Backend = nullptr;
  std::weak_ptr<void> BackendLife;
};

}  // namespace zv
