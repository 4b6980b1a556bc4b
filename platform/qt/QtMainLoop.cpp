#include "platform/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zv {

TQtMainLoop::TQtMainLoop() {
  SetMainThread();
  SetMainLoopBackend(this);
}

TQtMainLoop::~TQtMainLoop() {
  SetMainLoopBackend(nullptr);
  Timers.clear();
}

void TQtMainLoop::Wake() {
  // One queued call at a time is enough: it runs every hand-off that is waiting.
  if (WakePending.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        WakePending = false;
        ProcessHandOffs();
      },
      Qt::QueuedConnection);
}

int TQtMainLoop::StartTimer(unsigned IntervalMs, std::function<void()> Fn) {
  int id = NextTimerId++;
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(static_cast<int>(IntervalMs));
  QObject::connect(timer.get(), &QTimer::timeout, this, [fn = std::move(Fn)] { fn(); });
  timer->start();
  Timers[id] = std::move(timer);
  return id;
}

void TQtMainLoop::KillTimer(int Id) {
  auto it = Timers.find(Id);
  if (it == Timers.end()) return;
  // The timer may be the one whose signal is running now: let Qt delete it afterwards.
  QTimer* timer = it->second.release();
  Timers.erase(it);
  timer->stop();
  timer->deleteLater();
}

void TQtMainLoop::ProcessEvents() { QCoreApplication::processEvents(); }

void TQtMainLoop::ProcessEventsExceptInput() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TQtMainLoop::WaitForEvents(std::chrono::milliseconds MaxWait) {
  // A timer of our own ends the wait at the latest; any other event ends it sooner.
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(static_cast<int>(MaxWait.count()));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::WaitForMoreEvents);
}

}  // namespace zv
