#pragma once

// The notification back end: what tells the user that something happened, without a window of
// its own. Sounds (each file loaded once), the window's taskbar alert, the icon in the desktop's
// tray (with the menu the main window gives it) and desktop notifications (TNotifier). The main
// window decides when; this decides how.

#include <QIcon>
#include <QObject>
#include <QString>
#include <map>
#include <memory>

class QMenu;
class QSoundEffect;
class QSystemTrayIcon;
class QWidget;

namespace zv::app {

class TNotifier;

class TNotificationCenter : public QObject {
  Q_OBJECT
 public:
  explicit TNotificationCenter(QObject* Parent = nullptr);
  ~TNotificationCenter() override;

  // Plays a sound file: a path, or the name of an installed sound. A file that is not there
  // plays nothing.
  void PlaySound(const QString& FileName);
  // The taskbar entry of Window asks for attention.
  void Alert(QWidget* Window);

  // The tray icon on or off (off too where the desktop has no tray); Menu is its context menu.
  void SetTrayEnabled(bool Enabled, QMenu* Menu);
  QSystemTrayIcon* Tray() const { return FTray; }
  bool TrayVisible() const;
  // What the tray shows: the icon, its tip, and whether that is the event icon.
  void ShowInTray(const QIcon& Icon, const QString& ToolTip, bool Event);
  bool TrayShowsEvent() const { return FTrayEvent; }

  // Desktop notifications of what arrives (the tray's balloon where the desktop has no
  // notification service).
  void SetNotificationsEnabled(bool Enabled) { FNotificationsOn = Enabled; }
  bool NotificationsEnabled() const { return FNotificationsOn; }
  void Notify(const QString& UIN, const QString& Title, const QString& Text);
  TNotifier& Notifier() const { return *FNotifier; }

 signals:
  // A click on the tray icon, and on a notification of a contact.
  void TrayClicked();
  void NotificationClicked(const QString& UIN);

 private:
  QSystemTrayIcon* FTray = nullptr;
  QIcon FTrayIcon;
  QString FTrayTip;
  bool FTrayEvent = false;
  TNotifier* FNotifier;
  bool FNotificationsOn = true;
  std::map<QString, std::unique_ptr<QSoundEffect>> FSounds;  // by path
};

}  // namespace zv::app
