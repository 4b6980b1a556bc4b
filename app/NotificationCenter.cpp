/*
 * Carries out the sounds, window alerts, tray icon and desktop notifications. The tray's icon and
 * tip are remembered apart from the tray itself, so it can be removed and made again without
 * losing them. Notifications go on to TNotifier with the current tray as fallback, and its clicks
 * come back as this class's own signal.
 */
#include "app/NotificationCenter.h"

#include <QApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/Notifier.h"
#include "app/VeltCommonUnit.h"

namespace zv::app {

TNotificationCenter::TNotificationCenter(QObject* Parent)
    : QObject(Parent), FNotifier(new TNotifier(this)) {
  connect(FNotifier, &TNotifier::Clicked, this, &TNotificationCenter::NotificationClicked);
}

// Defined here because destroying FSounds needs the full QSoundEffect, which the header only
// declares.
TNotificationCenter::~TNotificationCenter() = default;

void TNotificationCenter::PlaySound(const QString& FileName) {
  if (FileName.isEmpty()) return;
  QString path = FileName;
  if (!QFileInfo(path).isFile()) {
    // The default sounds are installed with the program and found by their names.
    if (QFileInfo(FileName).isAbsolute() || SoundsDir().isEmpty()) return;
    path = SoundsDir() + u'/' + FileName;
    if (!QFileInfo(path).isFile()) return;
  }
  // The effect stays in the map because play() returns at once and the sound needs its object
  // while it plays; a repeat reuses the loaded file.
  auto& effect = FSounds[path];
  if (!effect) {
    effect = std::make_unique<QSoundEffect>();
    effect->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
  }
  effect->play();
}

void TNotificationCenter::Alert(QWidget* Window) { QApplication::alert(Window); }

void TNotificationCenter::SetTrayEnabled(bool Enabled, QMenu* Menu) {
  if (!Enabled || !QSystemTrayIcon::isSystemTrayAvailable()) {
    delete FTray;
    FTray = nullptr;
    return;
  }
  // An existing tray is left as it is, its menu included.
  if (FTray) return;
  FTray = new QSystemTrayIcon(this);
  FTray->setContextMenu(Menu);
  connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason R) {
    if (R == QSystemTrayIcon::Trigger) emit TrayClicked();
  });
  // Catches up with what ShowInTray was given while there was no tray.
  if (!FTrayIcon.isNull()) FTray->setIcon(FTrayIcon);
  FTray->setToolTip(FTrayTip);
  FTray->show();
}

bool TNotificationCenter::TrayVisible() const { return FTray && FTray->isVisible(); }

void TNotificationCenter::ShowInTray(const QIcon& Icon, const QString& ToolTip, bool Event) {
  FTrayIcon = Icon;
  FTrayTip = ToolTip;
  FTrayEvent = Event;
  if (!FTray) return;
  FTray->setIcon(Icon);
  FTray->setToolTip(ToolTip);
}

void TNotificationCenter::Notify(const QString& UIN, const QString& Title, const QString& Text) {
  if (FNotificationsOn) FNotifier->Notify(UIN, Title, Text, FTray);
}

}  // namespace zv::app
