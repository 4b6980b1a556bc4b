#pragma once

// How long the user has left the keyboard, and what follows from it: the idle time published
// after IdleAfter, "away" after AwayAfter and "not available" after NAAfter (each 0: never), and
// back on the first input. The time comes from a source: the X screensaver extension on X11,
// the desktop's idle monitor on D-Bus elsewhere, or one given (tests). The source is asked when
// the next step may be due, not on a fixed beat; while the user is away, every two seconds.

#include <QObject>
#include <QTimer>
#include <functional>

namespace zv::app {

class TIdleWatcher : public QObject {
  Q_OBJECT
 public:
  // The milliseconds since the last input, or -1 when they cannot be told.
  using TSource = std::function<qint64()>;
  enum TLevel { Active = 0, Idle = 1, Away = 2, NotAvailable = 3 };

  explicit TIdleWatcher(QObject* Parent = nullptr);
  // The desktop's own source (none when the desktop offers none); starts watching.
  void UseDesktop();
  void SetSource(TSource Source);
  // The thresholds in seconds.
  void SetThresholds(qint64 IdleAfter, qint64 AwayAfter, qint64 NAAfter);
  TLevel Level() const { return FLevel; }
  // Asks the source now and moves between levels (also what the timer does).
  void Check();

 signals:
  // The level changed; IdleSeconds is how long the user has been away (0 when back).
  void LevelChanged(zv::app::TIdleWatcher::TLevel Level, qint64 IdleSeconds);

 private:
  TSource FSource;
  QTimer FTimer;
  qint64 FIdleAfter = 600, FAwayAfter = 600, FNAAfter = 1800;
  TLevel FLevel = Active;
  qint64 FDBusIdle = -1;  // the last answer of the desktop's idle monitor
  bool FDBusAsking = false;
  bool FDBusGnome = false;  // GNOME's monitor, else the freedesktop one
  void AskDBus();
};

}  // namespace zv::app
