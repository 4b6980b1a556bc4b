#pragma once

// Desktop notifications for what arrives while its chat is not in front: through the desktop's
// notification service (freedesktop, over D-Bus), else as the tray icon's balloon. A click on
// one reports its contact.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QSystemTrayIcon;

namespace zv::app {

class TNotifier : public QObject {
  Q_OBJECT
 public:
  explicit TNotifier(QObject* Parent = nullptr);

  // Shows one for the contact UIN: Title, and Text as plain text (its first line, cut at 200
  // characters). Tray is the fallback when the desktop has no notification service.
  void Notify(const QString& UIN, const QString& Title, const QString& Text, QSystemTrayIcon* Tray);
  // Stands for the desktop's service (tests): called instead of it, with the body as shown.
  std::function<void(const QString& UIN, const QString& Title, const QString& Body)> Hook;
  // The first line of a text, cut at 200 characters.
  static QString FirstLine(const QString& Text);

 signals:
  void Clicked(const QString& UIN);

 private slots:
  void ActionInvoked(uint Id, const QString& Key);

 private:
  QHash<uint, QString> Shown;  // the service's numbers of the ones shown, and their contacts
  void Balloon(QSystemTrayIcon* Tray, const QString& UIN, const QString& Title,
               const QString& Line);
  QString BalloonUIN;                     // the contact of the tray's last balloon
  QPointer<QSystemTrayIcon> BalloonTray;  // the tray whose clicks are heard
  bool Listening = false;
};

}  // namespace zv::app
