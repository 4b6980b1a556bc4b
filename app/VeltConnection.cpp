// Connection control of the main window: the status selector and picture, logging on
// (automatically or through the logon dialog), the keep-alive and reconnect timers, the
// reactions to log-on, log-off and connection loss, status messages with their history file,
// sounds and the taskbar alert.

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/ConfigUnit.h"
#include "app/DirectUnit.h"
#include "app/GroupsUnit.h"
#include "app/LogonUnit.h"
#include "app/MessageBox.h"
#include "app/NotificationCenter.h"
#include "app/OptionsUnit.h"
#include "app/PassChangeUnit.h"
#include "app/SMSUnit.h"
#include "app/SelfDataUnit.h"
#include "app/UserSearchUnit.h"
#include "app/VeltCommonUnit.h"
#include "app/VeltUnit.h"
#include "app/WPSearchDataUnit.h"
#include "protocol/CodeTables.h"
#include "protocol/Converters.h"
#include "protocol/RawPacket.h"

namespace zv::app {

namespace {

// The status bits the selector knows; the birthday flag and the web-aware bits are not among
// them.
constexpr Cardinal StatusBits = 0xFFFF;

struct TStatusEntry {
  int Code;
  const char* Icon;
};
const TStatusEntry StatusTable[8] = {{S_ONLINE, "S_ONLINE"},       {S_FFC, "S_FFC"},
                                     {S_AWAY, "S_AWAY"},           {S_NA, "S_NA"},
                                     {S_OCCUPIED, "S_OCCUPIED"},   {S_DND, "S_DND"},
                                     {S_INVISIBLE, "S_INVISIBLE"}, {OfflineStatus, "S_OFFLINE"}};

int SelectorIndexOf(Cardinal Status) {
  for (int i = 0; i < 8; ++i)
    if (static_cast<Cardinal>(StatusTable[i].Code) == (Status & StatusBits)) return i;
  return -1;
}

}  // namespace

QIcon TVeltForm::StatusToIcon(Cardinal Status) {
  int index = SelectorIndexOf(Status);
  return StatusIcon(index < 0 ? "S_OFFLINE" : StatusTable[index].Icon);
}

int TVeltForm::ItemToStatus() const {
  int index = StatusComboBox->currentIndex();
  if (index < 0 || index > 7) return 0;
  return StatusTable[index].Code;
}

void TVeltForm::UpdateStatus() {
  if (ICQClient->LoggedIn()) {
    int index = SelectorIndexOf(ICQClient->Status());
    if (index >= 0) StatusComboBox->setCurrentIndex(index);
  } else {
    StatusComboBox->setCurrentIndex(7);
  }
  UpdateStatusPicture();
}

void TVeltForm::UpdateStatusPicture() {
  QIcon icon = ICQClient->LoggedIn() ? StatusToIcon(ICQClient->Status()) : StatusIcon("S_OFFLINE");
  StatusImage->setPixmap(icon.pixmap(QSize(16, 16), StatusImage->devicePixelRatioF()));
  qApp->setWindowIcon(icon);
  setWindowIcon(icon);
  UpdateTrayIcon();
}

void TVeltForm::StatusComboBoxChange() {
  int status = ItemToStatus();
  if (ICQClient->LoggedIn()) {
    if (status == OfflineStatus)
      ICQClient->LogOff();
    else
      ICQClient->SetStatus(static_cast<Cardinal>(status));
  } else if (status != OfflineStatus) {
    KeepConnection();
  }
  UpdateStatus();
}

void TVeltForm::KeepConnection() {
  if (ICQClient->LoggedIn() || !LogonForm) return;
  if (LogonForm->isVisible()) return;
  if (LogonForm->UIN().isEmpty()) LogonForm->SetFields(Velt().AutoUIN, Velt().AutoPassword);
  if (AutoUINCheckAction->isChecked() && !LogonForm->UIN().isEmpty() &&
      !LogonForm->Password().isEmpty()) {
    DoConnect(TextToUIN(LogonForm->UIN().toStdString()), LogonForm->Password(), ItemToStatus());
    return;
  }
  LogonForm->SetServer(FromEngine(ICQClient->ICQServer), ICQClient->ICQPort, ICQClient->UseTLS);
  switch (LogonForm->Ask()) {
    case TLogonOutcome::Logon:
      DoConnect(TextToUIN(LogonForm->UIN().toStdString()), LogonForm->Password(), ItemToStatus());
      break;
    case TLogonOutcome::NewUIN:
      ICQClient->RegisterNewUIN(ToEngine(LogonForm->Password()));
      break;
    case TLogonOutcome::Close:
    case TLogonOutcome::None:
      ReconnectTimer->SetEnabled(false);
      break;
  }
}

void TVeltForm::DoConnect(Cardinal UIN, const QString& Password, int Status) {
  StatusMessage(tr("Попытка коннекта (%1)...").arg(UIN));
  ReconnectTimer->SetEnabled(false);
  ICQClient->UIN = UIN;
  ICQClient->Password = ToEngine(Password);
  Velt().SessionDir = Velt().VeltHomeDir + u'/' + QString::number(ICQClient->UIN);
  if (Status == OfflineStatus)
    ICQClient->Login(ICQClient->Status(), Velt().Birthday);
  else
    ICQClient->Login(static_cast<Cardinal>(Status), Velt().Birthday);
}

void TVeltForm::ApplyKeepAlive() {
  KeepAliveTimer->SetInterval(static_cast<Cardinal>(Velt().KeepAliveInterval) * 1000);
}

void TVeltForm::ApplyReconnect() {
  FReconnectFailures = 0;
  ReconnectTimer->SetInterval(static_cast<Cardinal>(Velt().ReconnectInterval) * 1000);
}

// After each failed attempt the next waits twice as long as the last (the interval of the
// options first), ten minutes at most, so a server that refuses or is down is not hammered.
void TVeltForm::GrowReconnectInterval() {
  const Cardinal base = static_cast<Cardinal>(std::max(1, Velt().ReconnectInterval)) * 1000;
  Cardinal interval = base;
  for (int i = 0; i < FReconnectFailures && interval < MaxReconnectMs; ++i) interval *= 2;
  ReconnectTimer->SetInterval(std::min(interval, MaxReconnectMs));
  if (FReconnectFailures < 32) ++FReconnectFailures;
}

void TVeltForm::ICQClientLogin() {
  StatusMessage(tr("Соединился. Загрузка контактов..."));
  QString uin = QString::number(ICQClient->UIN);
  // Chats kept over a lost connection belong to the account they were opened for.
  if (uin != FChatsUIN) {
    ResetChatWindows();
    ForgetContactList();  // the greyed list kept from the last session was another account's
  }
  FChatsUIN = uin;
  Book->BeginSession(Velt().SessionDir);  // the list is asked for below
  setWindowTitle(QStringLiteral("ZV - ") + uin);
  FApplicationTitle = uin;
  DownloadContacts();
  UpdateStatus();
  QDir session(Velt().SessionDir);
  if (!session.exists() && !QDir().mkpath(Velt().SessionDir))
    ShowMessageLater(this, QMessageBox::Critical, tr("ZV - ошибка"),
                     tr("Ошибка при создании \"домашней директории сессии\"."));
  KeepAliveTimer->SetEnabled(true);
  ReconnectTimer->SetEnabled(false);
  ApplyReconnect();
  UpdateActions();
}

void TVeltForm::ICQClientConnectionFailed() {
  const int failure = ICQClient->LastFailure();
  // A refusal of the sign-on keeps its reason on the status line (OnError wrote it).
  if (failure != ERR_BAD_PASSWORD && failure != ERR_TOO_OFTEN && failure != ERR_MALFORMED_LOGIN)
    StatusMessage(tr("Соединение разорвано."));
  BecomeOffline();
  if (failure == ERR_BAD_PASSWORD) {
    // Trying the same password again only ends in a lock-out: the user is asked for it (once
    // this event is over), the UIN filled in.
    ReconnectTimer->SetEnabled(false);
    const QString uin = QString::number(ICQClient->UIN);
    QTimer::singleShot(0, this, [this, uin] {
      if (ICQClient->LoggedIn() || !LogonForm || LogonForm->isVisible()) return;
      LogonForm->SetFields(uin, QString());
      ReconnectTimer->SetEnabled(true);
      KeepConnection();
    });
    return;
  }
  GrowReconnectInterval();
}

void TVeltForm::BecomeOffline() {
  FApplicationTitle = QStringLiteral("Zorvik ICQ");
  KeepAliveTimer->SetEnabled(false);
  ReconnectTimer->SetEnabled(true);
  UpdateStatus();
  ICQClient->ContactList.Clear();
  ICQClient->VisibleList.Clear();
  ICQClient->InvisibleList.Clear();
  // The list stays in view, greyed, every contact offline (unread marks kept), until the next
  // sign-on brings it anew.
  Book->EndSession();
  FillContactsListView();
  ListStack->setEnabled(false);
  // The chat windows stay, with what the user was writing, to go on once the connection is
  // back; direct connections ended with the session, and so do their windows.
  DirectWindows.DestroyAll();
  if (SMSChat) SMSChat->hide();
  if (PassChangeForm && PassChangeForm->isVisible()) PassChangeForm->reject();
  if (SelfDataForm) SelfDataForm->hide();
  if (UserSearchForm) {
    UserSearchForm->hide();
    UserSearchForm->Criteria()->hide();
  }
  if (GroupsForm) {
    GroupsForm->hide();
    GroupsForm->SetGroups({});
  }
  UpdateActions();
}

void TVeltForm::ForgetContactList() { Book->Forget(); }

void TVeltForm::ICQClientLogOff() {
  StatusMessage(tr("Вы отключились."));
  setWindowTitle(tr("Zorvik ICQ - offline"));
  ReconnectTimer->SetEnabled(false);
}

void TVeltForm::ICQClientNewUINRegistered(const QString& UIN) {
  StatusMessage(tr("Новый UIN выдан."));
  ShowMessageLater(this, QMessageBox::Information, QStringLiteral("Zorvik ICQ"),
                   tr("Новый UIN=%1 получен. Выберите статус для подключения.").arg(UIN));
}

void TVeltForm::ICQClientNewUINRefused() { StatusMessage(tr("UIN не выдан.")); }

void TVeltForm::ICQClientError(TErrorType, const QString& Text) {
  StatusMessage(tr("Ошибка: ") + Text);
}

void TVeltForm::ICQClientTLSFirstUse(const QString& Server, const QString& Fingerprint) {
  StatusMessage(tr("Сертификат сервера %1 принят при первом подключении, отпечаток SHA-256: %2")
                    .arg(Server, Fingerprint));
  if (OptionsForm) OptionsForm->KeepTLSPin(Server, Fingerprint);
}

void TVeltForm::StatusMessage(const QString& Text) {
  statusBar()->showMessage(Text);
  StatusHistoryLine(Text);
}

void TVeltForm::StatusHistoryLine(const QString& Text) {
  QString line =
      u'[' + LongTimeText(QTime::currentTime()) + QStringLiteral("] ") + HistoryEntryText(Text);
  FStatusHistory << line;
  if (FStatusHistory.size() > MaxStatusHistoryLines)
    FStatusHistory.remove(0, FStatusHistory.size() - MaxStatusHistoryLines);
  if (AlphaForm) AlphaForm->AddStatusLine(line);
  emit StatusHistoryAdded(Text);
  // The history file holds the whole history of this process: written anew at the first message
  // (and when the home directory changes), appended to after that.
  QString path = Velt().VeltHomeDir + QStringLiteral("/shd.txt");
  if (HistoryFile.fileName() != path || !HistoryFile.isOpen()) {
    HistoryFile.close();
    HistoryFile.setFileName(path);
    if (!HistoryFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;  // not kept
    for (const QString& l : FStatusHistory) HistoryFile.write((l + u'\n').toUtf8());
  } else {
    HistoryFile.write((line + u'\n').toUtf8());
  }
  HistoryFile.flush();
}

void TVeltForm::PlaySoundFile(const QString& FileName) { FAlerts->PlaySound(FileName); }

void TVeltForm::StartAlarm() {
  if (FlashCheckAction->isChecked()) FAlerts->Alert(this);
}

}  // namespace zv::app
