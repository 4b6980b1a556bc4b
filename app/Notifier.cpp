/*
 * Shows a notification through the session bus, or as a tray balloon when the bus is missing or
 * the call fails. The service's reply brings a number, kept in Shown with the contact, and a later
 * ActionInvoked with that number is turned back into Clicked. The balloon path has no numbers and
 * remembers just the last contact.
 */
#include "app/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace zv::app {
namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

TNotifier::TNotifier(QObject* Parent) : QObject(Parent) {}

// Leading empty lines are skipped: "\r\nHi\r\nthere" gives "Hi". A line of 201 characters becomes
// 199 and an ellipsis, 200 in all.
QString TNotifier::FirstLine(const QString& Text) {
  QString line =
      Text.section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0, QString::SectionSkipEmpty);
  if (line.isEmpty()) line = Text.trimmed();
  return line.size() > 200 ? line.left(199) + QChar(0x2026) : line;
}

void TNotifier::Notify(const QString& UIN, const QString& Title, const QString& Text,
                       QSystemTrayIcon* Tray) {
  const QString line = FirstLine(Text);
  if (Hook) {
    Hook(UIN, Title, line);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // Subscribed once, before the first call goes out; a failed attempt is repeated at the next
    // notification.
    if (!Listening)
      Listening = bus.connect(Service, Path, Service, QStringLiteral("ActionInvoked"), this,
                              SLOT(ActionInvoked(uint, QString)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    // The body may be read as markup: escaped, the text shows as it was written.
    call << QStringLiteral("Zorvik ICQ") << 0u << QStringLiteral("zorvik-icq") << Title
         << line.toHtmlEscaped() << QStringList{QStringLiteral("default"), tr("Открыть")}
         << QVariantMap() << -1;
    // The call is asynchronous, so a slow service doesn't hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, UIN, Title, line, Tray](QDBusPendingCallWatcher* W) {
              QDBusPendingReply<uint> reply = *W;
              W->deleteLater();
              if (reply.isError()) {  // no service: the balloon instead
                Balloon(Tray, UIN, Title, line);
                return;
              }
              // Only invoked actions remove entries, so the table is emptied once it passes 100;
              // clicks on those older notifications are then ignored.
              if (Shown.size() > 100) Shown.clear();
              Shown.insert(reply.value(), UIN);
            });
    return;
  }
  Balloon(Tray, UIN, Title, line);
}

void TNotifier::Balloon(QSystemTrayIcon* Tray, const QString& UIN, const QString& Title,
                        const QString& Line) {
  if (!Tray) return;
  BalloonUIN = UIN;
  // Connected once per tray. BalloonTray turns null when the tray is deleted, so a new tray is
  // connected again. The contact is read at the click, hence that of the last balloon.
  if (!BalloonTray) {
    BalloonTray = Tray;
    connect(Tray, &QSystemTrayIcon::messageClicked, this, [this] { emit Clicked(BalloonUIN); });
  }
  Tray->showMessage(Title, Line);
}

// The service's signal is not limited to this program's notifications, so the number decides.
void TNotifier::ActionInvoked(uint Id, const QString& Key) {
  auto it = Shown.find(Id);
  if (it == Shown.end()) return;  // another program's
  QString uin = it.value();
  Shown.erase(it);
  if (Key == QStringLiteral("default")) emit Clicked(uin);
}

}  // namespace zv::app
