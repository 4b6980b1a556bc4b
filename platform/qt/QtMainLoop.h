#pragma once

// The main-loop backend for programs that run the Qt event loop: hand-offs from worker threads
// are delivered as queued calls on the thread that created the backend, and the main loop's
// timers are QTimers. Create it on the main thread once QCoreApplication exists; it installs
// itself and uninstalls itself when destroyed.

#include <QObject>
#include <atomic>
#include <map>
#include <memory>

#include "platform/MainThread.h"

class QTimer;

namespace zv {

class TQtMainLoop : public QObject, public TMainLoopBackend {
 public:
  TQtMainLoop();
  ~TQtMainLoop() override;

  void Wake() override;
  int StartTimer(unsigned IntervalMs, std::function<void()> Fn) override;
  void KillTimer(int Id) override;
  void ProcessEvents() override;
  void ProcessEventsExceptInput() override;
  void WaitForEvents(std::chrono::milliseconds MaxWait) override;

 private:
  std::atomic<bool> WakePending{false};
  std::map<int, std::unique_ptr<QTimer>> Timers;
  int NextTimerId = 1;
};

}  // namespace zv
