#pragma once

// The main window: owns the engine, the contact store, the contact list and the status
// selector, and holds every command of the application. Its areas live in their own sources:
// start, commands and menus (VeltUnit.cpp), connection control (VeltConnection.cpp), the
// contact store (VeltContacts.cpp), the contact list view (VeltListView.cpp) and the engine's
// events (VeltEvents.cpp). The engine's events are bound here once; other windows get this
// window's signals or calls.

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <memory>
#include <vector>

#include "app/AppRecords.h"
#include "app/AppServices.h"
#include "app/ContactBook.h"
#include "app/ContactListModel.h"
#include "app/IdleWatcher.h"
#include "app/OptionsHost.h"
#include "app/WindowRegistry.h"
#include "engine/ICQClient.h"
#include "platform/MyTimer.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QTreeView;
class QItemSelectionModel;

class QSystemTrayIcon;

namespace zv::app {

class TChatForm;
class TEngineEvents;
class TNotifier;
class TNotificationCenter;
class TDirectForm;
class TAddContactForm;
class TAddListEntryForm;
class TAlphaForm;
class TGroupsForm;
class TPassChangeForm;
class TPktDumpForm;
class TSMSChatForm;
class TSelfDataForm;
class TUserSearchForm;
class THistoryForm;
class TUserInfoForm;
class TLogonForm;
class TOptionsForm;

class TVeltForm : public QMainWindow, public TAppServices, public TOptionsHost {
  Q_OBJECT
 public:
  TVeltForm();
  ~TVeltForm() override;

  // ---- Services the other windows reach (TAppServices) ---------------------------------------
  const TVeltCommon& Settings() const override;
  QIcon ContactIcon(const QString& UIN) const override;
  bool PopupsOn() const override;
  bool FlashOn() const override;
  bool ChatsInTaskbar() const override;

  // ---- Per-contact windows -------------------------------------------------------------------
  // The chat window of UIN, made (hidden) when there is none.
  TChatForm* ChatWindowFor(const QString& UIN);
  bool ChatWindowExists(const QString& UIN);
  TPktDumpForm* PacketDumpWindow() const { return PktDump; }
  TSMSChatForm* SMSWindow() const { return SMSChat; }
  // The history window, shown at UIN's conversation (empty: as it was).
  THistoryForm* ShowHistory(const QString& UIN);
  TAlphaForm* ConfigWindow() const { return AlphaForm; }
  TGroupsForm* GroupsWindow() const { return GroupsForm; }
  TPassChangeForm* PasswordDialog() const { return PassChangeForm; }
  TSelfDataForm* SelfDataWindow() const { return SelfDataForm; }
  TUserSearchForm* SearchWindow() const { return UserSearchForm; }
  // The contact dialog filled for UIN (EditContactAction), and a new list-entry dialog.
  TAddContactForm* EditContact(const QString& UIN);
  TAddListEntryForm* AddListEntry();
  // The password dialog, then its outcome: the password changed, the UIN removed, or nothing.
  void ChangePassword();
  // The info window of UIN, made when there is none, brought up.
  TUserInfoForm* InfoWindowFor(const QString& UIN);
  TUserInfoForm* FindInfoWindow(const QString& UIN);
  void CloseInfoFor(const QString& UIN);
  // What the store knows of UIN into its info window, then the directory asked for the rest.
  void DisplayInfoAbout(const QString& UIN) override;
  void AddFoundContact(const QString& UIN, const QString& Nick) override;
  void ShowChat(const QString& UIN) override;
  void ChatNote(const QString& UIN, const QString& Text) override;
  QIcon ListImage(int Index) const override;
  TChatForm* FindChatWindow(const QString& UIN);
  // The direct-connection window of UIN, made hidden when there is none.
  TDirectForm* DirectWindowFor(const QString& UIN);
  TDirectForm* FindDirectWindow(const QString& UIN);
  // Closes every chat window (each has written its history already).
  void ResetChatWindows();

  // ---- Windows opened from here ------------------------------------------------------------
  void SetLogonForm(TLogonForm* Form) { LogonForm = Form; }
  void SetOptionsForm(TOptionsForm* Form) override { OptionsForm = Form; }
  // The settings in effect (the engine's and this window's as they are now), and putting a
  // value into effect.
  TSettings CurrentSettings() const override;
  void ApplySettings(const TSettings& Settings) override;
  // Chooses the status at start, as the user would with the status selector.
  void ChooseStartStatus(int Index);

  // ---- Engine --------------------------------------------------------------------------------
  TICQClient& Engine() override { return *ICQClient; }
  // The engine's events as signals, for the windows that follow them.
  TEngineEvents& EngineEvents() const { return *Events; }
  static QString FromEngine(const std::string& Text);
  static std::string ToEngine(const QString& Text);

  // ---- Status icons and conversions (connection control) -------------------------------------
  static const QIcon& StatusIcon(const char* Name);
  static QIcon StatusToIcon(Cardinal Status);
  int ItemToStatus() const;
  void UpdateStatus();
  void UpdateStatusPicture();
  void StatusComboBoxChange();
  void KeepConnection();
  void DoConnect(Cardinal UIN, const QString& Password, int Status);
  void ApplyKeepAlive();
  void ApplyReconnect();
  void SetTrayEnabled(bool Enabled);
  void SetNotificationsEnabled(bool Enabled);
  // The notification back end: sounds, the taskbar alert, the tray, desktop notifications.
  TNotificationCenter& Notifications() const { return *FAlerts; }
  TNotifier& Notifier() const;
  // A notification of Text from UIN, unless notifications are off or its chat is in front.
  void NotifyIncoming(const QString& UIN, const QString& Text);
  // The tray's menu (there with or without a tray): the status choices, the main window, quit.
  QMenu* TrayMenu() const { return FTrayMenu; }
  QSystemTrayIcon* Tray() const;
  // The own status icon, or the event icon while a message waits unread.
  void UpdateTrayIcon();
  bool TrayShowsEvent() const;
  // What a click on the tray icon does: the main window shown, or hidden when it is in view.
  void ToggleMainWindow();
  // What the end of the desktop session asks for: the settings saved, nothing closed.
  void CommitSessionData();
  void StatusMessage(const QString& Text) override;
  // A line for the status history (and its file) alone, not shown in the status line.
  void StatusHistoryLine(const QString& Text);
  void PlaySoundFile(const QString& FileName) override;
  void StartAlarm() override;
  void BecomeOffline();
  // Drops the list, the store and the server's records (another account signs on).
  void ForgetContactList();
  QComboBox* StatusSelector() const { return StatusComboBox; }
  TMyTimer* KeepAlive() const { return KeepAliveTimer.get(); }
  TMyTimer* Reconnect() const { return ReconnectTimer.get(); }
  const QStringList& StatusHistory() const { return FStatusHistory; }
  // The application's own title: the own UIN while online, "Zorvik ICQ" otherwise.
  QString ApplicationTitle() const { return FApplicationTitle; }

  // ---- Contact store -------------------------------------------------------------------------
  QString ContactField(const QString& UIN, const QString& Field) const override;
  void SetContactField(const QString& UIN, const QString& Field, const QString& Value);
  int ContactStatus(const QString& UIN) const;
  bool ContactAuth(const QString& UIN) const;
  void SetContactAuth(const QString& UIN, int Flag);
  bool IsIgnored(const QString& UIN) const;
  void SetChatStatus(const QString& UIN, int Code) override;
  bool StartChatSession(const QString& UIN) override;
  QStringList ContactStoreLines() const override { return Book->Store().Lines(); }
  void SetContactStoreLines(const QStringList& Lines) override { Book->Store().SetLines(Lines); }
  void RefreshContactList() override { FillContactsListView(); }
  Word GenerateEntryID() override;
  std::vector<std::pair<QString, int>> Groups() const override;
  void DownloadContacts();
  void AddContactsList(const TServerList& Records);
  TContactBook& ContactBook() { return *Book; }
  TContactStore& Store() { return Book->Store(); }
  const TServerList& ServerRecords() const { return Book->Records(); }
  int PendingChanges() const { return Book->PendingChanges(); }

  // ---- Contact list view ---------------------------------------------------------------------
  void FillContactsListView();
  void SmartResort();
  void ApplySortOrder();
  void ContactsListViewColumnClick(int Column);
  QString AttrStrFor(const QString& UIN) const;
  void UpdateAttrFor(const QString& UIN);
  void SetVisibleField(const QString& UIN, int SubItem, const QString& Text);
  void UpdateContactImage(const QString& UIN);
  void UpdateChatIcon(const QString& UIN);
  int ContactsListViewGetImageIndex(const TContactRow& Row) const;
  void ContactsListViewEdited(int Row, const QString& NewCaption);
  void SetViewStyle(TViewStyle Style);
  TViewStyle ViewStyle() const;
  int SortOrder() const { return FSortOrder; }
  void SetSortOrder(int Value) { FSortOrder = Value; }
  TContactListModel& ListModel() { return *Model; }
  QString SelectedUIN() const { return FSelectedUIN; }
  // Selects a row as the user does (the row's UIN becomes the target of the commands).
  void SelectRow(int Row);
  QWidget* ListWidget() const;

  // ---- Commands --------------------------------------------------------------------------------
  // Evaluates every command's enabling condition (also run whenever the event loop idles).
  void UpdateActions();
  QAction* ActionByName(const QString& Name) const;
  const std::vector<QAction*>& Actions() const { return AllActions; }

  QAction* AddContactAction;
  QAction* PendingAuthAction;
  QAction* EditContactAction;
  QAction* RemoveContactAction;
  QAction* AddListItemAction;
  QAction* CheckInvisibleListAction;
  QAction* CheckVisibleListAction;
  QAction* CheckIgnoreListAction;
  QAction* NoSortCheckAction;
  QAction* StatusSortCheckAction;
  QAction* TextSortCheckAction;
  QAction* ColumnSortCheckAction;
  QAction* AuthRequiredAction;
  QAction* WebAwareAction;
  QAction* ReloadContactsAction;
  QAction* ChangePasswordAction;
  QAction* OpenChatAction;
  QAction* OpenSMSChatAction;
  QAction* OpenUINInfoAction;
  QAction* OpenHistoryAction;
  QAction* OpenDirectAction;
  QAction* OpenGroupsEditorAction;
  QAction* OpenSelfInfoEditorAction;
  QAction* OpenSearchAction;
  QAction* PacketDumpsAction;
  QAction* PopupsCheckAction;
  QAction* ChatsInTaskbarCheckAction;
  QAction* FlashCheckAction;
  QAction* AutoUINCheckAction;
  QAction* SaveOptionsOnExitCheckAction;
  QAction* EditOptionsAction;
  QAction* SaveOptionsAction;
  QAction* LoadOptionsAction;
  QAction* vsIconsCheckAction;
  QAction* vsListCheckAction;
  QAction* vsReportCheckAction;
  QAction* vsSmallIconsCheckAction;

 signals:
  // Every directory reply as the router typed it (the windows get theirs directly).
  void UserInfoReceived(const TUserInfo& Info);
  // A status message (or a history-only line) was added to the status history.
  void StatusHistoryAdded(const QString& Text);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CreateTrayMenu();
  QMenu* FTrayMenu = nullptr;
  QAction* TrayWindowAction = nullptr;
  TNotificationCenter* FAlerts = nullptr;
  // Start and commands (VeltUnit.cpp).
  void FormCreate();
  void CreateActions();
  void CreateMenus();
  void CreateLayout();
  QAction* MakeAction(const char* Name, const QString& Caption, const QKeySequence& Shortcut,
                      bool Checkable = false, bool Checked = false);
  void ExecuteListToggle(QAction* Action, const QString& Field, Word ItemType);
  void RemoveContact();
  void SendAuthorizationSettings();
  void SaveOptions();
  void LoadOptions();
  void ShowOptions();

  // Engine events (VeltEvents.cpp).
  void BindEngineEvents();
  void DeliverToChat(const QString& UIN, int Kind, const QString& Text, bool Offline);

 public:
  void ICQClientLogin();
  void ICQClientLogOff();
  void ICQClientConnectionFailed();
  void ICQClientNewUINRegistered(const QString& UIN);
  void ICQClientNewUINRefused();
  void ICQClientError(TErrorType Kind, const QString& Text);
  void ICQClientTLSFirstUse(const QString& Server, const QString& Fingerprint);
  void ICQClientServerListRecv(TServerList Records);
  void ICQClientSSLChangeResponse(Word Code);
  void ICQClientStatusChange(const QString& UIN, Cardinal Status);
  void ICQClientUserOffline(const QString& UIN);
  void ICQClientOnlineInfo(const TOnlineInfo& Info);
  void ICQClientTyping(const QString& UIN, int State);
  void ICQClientPresenceExtra(const QString& UIN, const QString& Note, int IdleMinutes);
  // The user left the keyboard or came back: the idle time published, the status changed by
  // itself (and back) as the settings say.
  void IdleLevelChanged(TIdleWatcher::TLevel Level, qint64 IdleSeconds);
  TIdleWatcher* Idle() const { return FIdle; }
  // "Сообщение статуса…": the note edited in a window of its own.
  void EditStatusNote();
  void ICQClientMessageRecv(const QString& Msg, const QString& UIN);
  void ICQClientOfflineMsgRecv(const QString& Msg, const QString& UIN);
  void ICQClientURLRecv(const QString& Description, const QString& URL, const QString& UIN);
  void ICQClientOfflineURLRecv(const QString& Description, const QString& URL, const QString& UIN);
  void ICQClientContactListRequest(const QString& UIN, const QString& Reason);
  void ICQClientContactListRecv(const QString& UIN, const QStringList& Contacts);
  void ICQClientAuthResponse(const QString& UIN, bool Granted, const QString& Reason);
  void ICQClientAuthRequest(const QString& UIN, const QString& Reason);
  void ICQClientAddedYou(const QString& UIN);
  void ICQClientUserInfo(const TUserInfo& Info);
  void ICQClientUserFound(const TFoundUser& User);
  void ICQClientUserNotFound();
  void ICQClientMsgAck(const QString& UIN, Word ID);
  void ICQClientAdvancedMsgAck(const QString& UIN, Word ID, Byte AcceptType,
                               const QString& AcceptMsg);
  void ICQClientDirectPacketAck(Word ID);
  void ICQClientAutoMsgResponse(const QString& UIN, Word ID, Byte RespStatus, const QString& Msg);
  void ICQClientUnregisterOk();
  void ICQClientUnregisterBadPassword();
  void ICQClientAuthorizationChangedOk();
  void ICQClientInfoChanged(TInfoType InfoType, bool ChangedOk);
  void ICQClientSMSAck(const QString& Source, const QString& Network, const QString& MsgId,
                       bool Deliverable);
  void ICQClientSMSRefused();
  void ICQClientSMSReply(const QString& Source, const QString& SmsSender, const QString& Time,
                         const QString& Text);
  void ICQClientFTRequest(const TFTRequestRec& Request);
  void ICQClientOFTStep(const QString& UIN, bool Sending, const QString& Step);
  void ICQClientPortMapping(int Port, bool Mapped, const QString& Method, const QString& External,
                            const QString& Why);
  void ICQClientOFTFinish(const QString& UIN, bool Sending, bool Completed, const QString& Detail);
  void ICQClientFTStart(const TFTStartRec& Start, const QString& FileName, Cardinal FileSize);
  void ICQClientFTAbort(const QString& UIN, const QString& FileName);
  void ICQClientSendFileFinish(const QString& UIN, bool Aborted);

 private:
  // Contact list view (VeltListView.cpp).
  void CreateListViews();
  int RowOf(const QString& UIN) const;
  void ContactsListViewCurrentChanged(const QModelIndex& Current);

  std::unique_ptr<TICQClient> ICQClient;
  TEngineEvents* Events = nullptr;  // the engine's events as signals
  TLogonForm* LogonForm = nullptr;
  TOptionsForm* OptionsForm = nullptr;

  // Widgets.
  QComboBox* StatusComboBox = nullptr;
  QLabel* StatusImage = nullptr;
  QStackedWidget* ListStack = nullptr;
  QTreeView* ReportView = nullptr;
  QListView* IconsView = nullptr;
  QItemSelectionModel* Selection = nullptr;
  TContactListModel* Model = nullptr;
  QMenu* ContactsPopupMenu = nullptr;
  std::vector<QAction*> AllActions;
  // A period of 0 keeps a timer from firing.
  std::unique_ptr<TMyTimer> KeepAliveTimer;
  std::unique_ptr<TMyTimer> ReconnectTimer;
  // Failed attempts since the last sign-on: each doubles the wait before the next.
  int FReconnectFailures = 0;
  // The account the open chat windows were opened for.
  QString FChatsUIN;
  static constexpr Cardinal MaxReconnectMs = 10 * 60 * 1000;
  void GrowReconnectInterval();

  // State.
  TSettings FSettings;  // the last value put into effect
  bool FSettingsApplied = false;
  TContactBook* Book = nullptr;  // the contacts; its rows are Model
  // Contacts typing to us, and when their mark goes if they say nothing more.
  QHash<QString, qint64> FTypingUntil;
  QTimer* FTypingTimer = nullptr;
  TIdleWatcher* FIdle = nullptr;
  // The status the user had chosen before it went away by itself (-1: it did not).
  int FStatusBeforeIdle = -1;
  int FAutoStatus = -1;  // the status it went to
  QString FSelectedUIN;
  int FSortOrder = -3;
  TPktDumpForm* PktDump = nullptr;  // a child window, hidden until asked for
  TSMSChatForm* SMSChat = nullptr;  // the same
  TAlphaForm* AlphaForm = nullptr;  // the same, shown by a click on the status bar
  TGroupsForm* GroupsForm = nullptr;
  TPassChangeForm* PassChangeForm = nullptr;
  TSelfDataForm* SelfDataForm = nullptr;
  TUserSearchForm* UserSearchForm = nullptr;
  THistoryForm* HistoryForm = nullptr;
  QStringList FStatusHistory;
  QString FApplicationTitle = QStringLiteral("Zorvik ICQ");
  QFile HistoryFile;
  TWindowRegistry<TChatForm> ChatWindows;
  TWindowRegistry<TUserInfoForm> InfoWindows;
  TWindowRegistry<TDirectForm> DirectWindows;
  void LookUpNewWatcher(const QString& UIN);
  // Authorization requests closed without an answer, by UIN: their reasons (a bounded number).
  static constexpr qsizetype MaxUnansweredAuth = 256;
  QMap<QString, QString> FUnansweredAuth;
  void OpenAuthRequest(const QString& UIN, const QString& Reason);
};

}  // namespace zv::app
