#include "app/IdleWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <algorithm>

namespace zv::app {

// The X server's own count of the time without input (X11Idle.cpp).
bool X11HasIdleTime(void* Display);
long long X11IdleMs(void* Display);

TIdleWatcher::TIdleWatcher(QObject* Parent) : QObject(Parent) {
  FTimer.setSingleShot(true);
  connect(&FTimer, &QTimer::timeout, this, &TIdleWatcher::Check);
}

void TIdleWatcher::UseDesktop() {
  if (FSource) return;  // one given already
  if (auto* x11 =
          qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    void* display = x11->display();
    if (X11HasIdleTime(display)) {
      SetSource([display] { return static_cast<qint64>(X11IdleMs(display)); });
      return;
    }
  }
  // Elsewhere the desktop's idle monitor, asked without waiting: the answer is used at the next
  // check.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return;
  // Which monitor is there is asked once; each later question goes without waiting.
  FDBusGnome = bus->isServiceRegistered(QStringLiteral("org.gnome.Mutter.IdleMonitor"));
  if (FDBusGnome || bus->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver")))
    SetSource([this] {
      AskDBus();
      return FDBusIdle;
    });
}

void TIdleWatcher::AskDBus() {
  if (FDBusAsking) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage call =
      FDBusGnome
          ? QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                           QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                           QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                           QStringLiteral("GetIdletime"))
          : QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                           QStringLiteral("/org/freedesktop/ScreenSaver"),
                                           QStringLiteral("org.freedesktop.ScreenSaver"),
                                           QStringLiteral("GetSessionIdleTime"));
  FDBusAsking = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* W) {
    FDBusAsking = false;
    const QDBusMessage reply = W->reply();
    W->deleteLater();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    // GNOME and KDE answer in milliseconds.
    bool ok = false;
    const qint64 ms = reply.arguments().first().toLongLong(&ok);
    FDBusIdle = ok ? ms : -1;
  });
}

void TIdleWatcher::SetSource(TSource Source) {
  FSource = std::move(Source);
  Check();
}

void TIdleWatcher::SetThresholds(qint64 IdleAfter, qint64 AwayAfter, qint64 NAAfter) {
  FIdleAfter = IdleAfter;
  FAwayAfter = AwayAfter;
  FNAAfter = NAAfter;
  if (FSource) Check();
}

void TIdleWatcher::Check() {
  if (!FSource) return;
  const qint64 ms = FSource();
  if (ms < 0) {  // not known now: asked again later, nothing changes
    FTimer.start(10000);
    return;
  }
  const qint64 seconds = ms / 1000;
  auto reached = [seconds](qint64 After) { return After > 0 && seconds >= After; };
  TLevel level = Active;
  if (reached(FIdleAfter) || reached(FAwayAfter)) level = Idle;
  if (reached(FAwayAfter)) level = Away;
  if (reached(FNAAfter)) level = NotAvailable;
  // The time without input only falls below a threshold after input: the user is back.
  if (level != FLevel) {
    FLevel = level;
    emit LevelChanged(level, level == Active ? 0 : seconds);
  }
  if (FLevel != Active) {
    FTimer.start(2000);
    return;
  }
  qint64 next = 0;
  for (qint64 after : {FIdleAfter, FAwayAfter, FNAAfter})
    if (after > seconds && (next == 0 || after < next)) next = after;
  // A check when the first threshold can be reached at the earliest.
  FTimer.start(next ? static_cast<int>(std::clamp<qint64>((next - seconds) * 1000, 1000, 600000))
                    : 600000);
}

}  // namespace zv::app
