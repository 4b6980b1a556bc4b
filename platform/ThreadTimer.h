#pragma once

// A timer driven by a trigger thread of its own. The trigger sleeps Interval div 10 milliseconds
// ten times, then hands OnTimer to the main thread and waits until it has run; so one period is
// 10 × (Interval div 10) ms plus the handler's time, and an interval below 10 ms gives
// back-to-back calls. Disabled, the trigger stands still. The timer may be destroyed from inside
// its own handler.

#include <memory>

#include "platform/Types.h"

namespace zv {

class TTHreadTimer : public TObject {
 public:
  TTHreadTimer();
  ~TTHreadTimer() override;

  bool Enabled() const;
  Integer Interval() const;

  void SetEnabled(bool Value);
  void SetInterval(Integer Value);
  void SetOnTimer(TNotifyEvent Handler);

 private:
  struct TTrigger;  // shared with the trigger thread, which may outlive the timer
  std::shared_ptr<TTrigger> Trigger;
};

}  // namespace zv
