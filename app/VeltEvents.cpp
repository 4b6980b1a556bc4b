// The engine's events, as the adapter (EngineEvents.h) emits them, reach the main window's
// handler of the same name. Handlers of the session, the store and the list live with their areas.

#include <QDateTime>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>

#include "app/AuthRequestUnit.h"
#include "app/ChatUnit.h"
#include "app/DirectUnit.h"
#include "app/EngineEvents.h"
#include "app/FTRequestUnit.h"
#include "app/FormHelpers.h"
#include "app/MessageBox.h"
#include "app/PktDump.h"
#include "app/SMSUnit.h"
#include "app/SelfDataUnit.h"
#include "app/UserInfoUnit.h"
#include "app/UserSearchUnit.h"
#include "app/VeltCommonUnit.h"
#include "app/VeltUnit.h"
#include "protocol/CodeTables.h"

namespace zv::app {

// Makes the adapter and ties its signals to the handlers. A second call would make another adapter
// and connect it as well. The direct connection also matters for signals with reference arguments:
// SendFileData writes Len and Last, and the emitter can read them as soon as the signal returns.
void TVeltForm::BindEngineEvents() {
  Events = new TEngineEvents(*ICQClient, this);
  TEngineEvents* e = Events;
  // Inside the engine's event, as it always was: the data handlers answer before they return.
  constexpr auto D = Qt::DirectConnection;
  connect(e, &TEngineEvents::Login, this, &TVeltForm::ICQClientLogin, D);
  connect(e, &TEngineEvents::LogOff, this, &TVeltForm::ICQClientLogOff, D);
  connect(e, &TEngineEvents::ConnectionFailed, this, &TVeltForm::ICQClientConnectionFailed, D);
  connect(e, &TEngineEvents::NewUINRegistered, this, &TVeltForm::ICQClientNewUINRegistered, D);
  connect(e, &TEngineEvents::NewUINRefused, this, &TVeltForm::ICQClientNewUINRefused, D);
  connect(e, &TEngineEvents::Error, this, &TVeltForm::ICQClientError, D);
  connect(e, &TEngineEvents::TLSFirstUse, this, &TVeltForm::ICQClientTLSFirstUse, D);
  connect(e, &TEngineEvents::ServerListRecv, this, &TVeltForm::ICQClientServerListRecv, D);
  connect(e, &TEngineEvents::SSLChangeResponse, this, &TVeltForm::ICQClientSSLChangeResponse, D);
  connect(e, &TEngineEvents::StatusChange, this, &TVeltForm::ICQClientStatusChange, D);
  connect(e, &TEngineEvents::UserOffline, this, &TVeltForm::ICQClientUserOffline, D);
  connect(e, &TEngineEvents::OnlineInfo, this, &TVeltForm::ICQClientOnlineInfo, D);
  connect(e, &TEngineEvents::Typing, this, &TVeltForm::ICQClientTyping, D);
  connect(e, &TEngineEvents::PresenceExtra, this, &TVeltForm::ICQClientPresenceExtra, D);
  connect(e, &TEngineEvents::MessageRecv, this, &TVeltForm::ICQClientMessageRecv, D);
  connect(e, &TEngineEvents::OfflineMsgRecv, this, &TVeltForm::ICQClientOfflineMsgRecv, D);
  connect(e, &TEngineEvents::URLRecv, this, &TVeltForm::ICQClientURLRecv, D);
  connect(e, &TEngineEvents::OfflineURLRecv, this, &TVeltForm::ICQClientOfflineURLRecv, D);
  connect(e, &TEngineEvents::ContactListRequest, this, &TVeltForm::ICQClientContactListRequest, D);
  connect(e, &TEngineEvents::ContactListRecv, this, &TVeltForm::ICQClientContactListRecv, D);
  connect(e, &TEngineEvents::AuthResponse, this, &TVeltForm::ICQClientAuthResponse, D);
  connect(e, &TEngineEvents::AuthRequest, this, &TVeltForm::ICQClientAuthRequest, D);
  connect(e, &TEngineEvents::AddedYou, this, &TVeltForm::ICQClientAddedYou, D);
  connect(e, &TEngineEvents::UserInfo, this, &TVeltForm::ICQClientUserInfo, D);
  connect(e, &TEngineEvents::UserFound, this, &TVeltForm::ICQClientUserFound, D);
  connect(e, &TEngineEvents::UserNotFound, this, &TVeltForm::ICQClientUserNotFound, D);
  connect(e, &TEngineEvents::MsgAck, this, &TVeltForm::ICQClientMsgAck, D);
  connect(e, &TEngineEvents::AdvancedMsgAck, this, &TVeltForm::ICQClientAdvancedMsgAck, D);
  connect(e, &TEngineEvents::DirectPacketAck, this, &TVeltForm::ICQClientDirectPacketAck, D);
  connect(e, &TEngineEvents::AutoMsgResponse, this, &TVeltForm::ICQClientAutoMsgResponse, D);
  connect(e, &TEngineEvents::UnregisterOk, this, &TVeltForm::ICQClientUnregisterOk, D);
  connect(e, &TEngineEvents::UnregisterBadPassword, this,
          &TVeltForm::ICQClientUnregisterBadPassword, D);
  connect(e, &TEngineEvents::AuthorizationChangedOk, this,
          &TVeltForm::ICQClientAuthorizationChangedOk, D);
  connect(e, &TEngineEvents::InfoChanged, this, &TVeltForm::ICQClientInfoChanged, D);
  connect(e, &TEngineEvents::SMSAck, this, &TVeltForm::ICQClientSMSAck, D);
  connect(e, &TEngineEvents::SMSRefused, this, &TVeltForm::ICQClientSMSRefused, D);
  connect(e, &TEngineEvents::SMSReply, this, &TVeltForm::ICQClientSMSReply, D);
  connect(e, &TEngineEvents::FTRequest, this, &TVeltForm::ICQClientFTRequest, D);
  connect(e, &TEngineEvents::OFTStep, this, &TVeltForm::ICQClientOFTStep, D);
  connect(e, &TEngineEvents::PortMapping, this, &TVeltForm::ICQClientPortMapping, D);
  connect(e, &TEngineEvents::OFTFinish, this, &TVeltForm::ICQClientOFTFinish, D);
  connect(e, &TEngineEvents::FTStart, this, &TVeltForm::ICQClientFTStart, D);
  connect(e, &TEngineEvents::FTAbort, this, &TVeltForm::ICQClientFTAbort, D);
  connect(e, &TEngineEvents::SendFileFinish, this, &TVeltForm::ICQClientSendFileFinish, D);
  connect(
      e, &TEngineEvents::DirectConnected, this,
      [this](const QString& UIN) {
        // Just a title refresh, so a contact without a direct window is passed over.
        if (TDirectForm* w = FindDirectWindow(UIN)) w->UpdateTitle();
      },
      D);
  connect(
      e, &TEngineEvents::FTFileData, this,
      [this](const QString& UIN, const void* Data, Cardinal Len, bool Last) {
        if (TDirectForm* w = DirectWindowFor(UIN)) w->FTFileData(Data, Len, Last);
      },
      D);
  connect(
      e, &TEngineEvents::FTRefused, this,
      [this](const QString& UIN, const QString& Reason) {
        // Written before the window is looked up, so the refusal reaches the status history even
        // when there is no window to tell.
        StatusMessage(tr("%1 отказался от файла: %2").arg(UIN, Reason));
        if (TDirectForm* w = DirectWindowFor(UIN)) w->FTRefused(Reason);
      },
      D);
  connect(
      e, &TEngineEvents::SendFileStart, this,
      [this](const QString& UIN, const TSendFileRec& Rec) {
        if (TDirectForm* w = DirectWindowFor(UIN)) w->SendFileStart(Rec);
      },
      D);
  // The one owner of the outgoing data: the contact's direct window fills it.
  connect(
      e, &TEngineEvents::SendFileData, this,
      [this](const QString& UIN, std::uint8_t* Data, Cardinal& Len, bool& Last) {
        if (TDirectForm* w = DirectWindowFor(UIN)) {
          w->SendFileData(Data, Len, Last);
        } else {
          // With no window to supply data, the out-parameters still get values: an empty block
          // that is also the last one.
          Len = 0;
          Last = true;
        }
      },
      D);
}

// ---- Presence
// ------------------------------------------------------------------------------------

void TVeltForm::ICQClientStatusChange(const QString& UIN, Cardinal Status) {
  StatusMessage(UIN + QStringLiteral(" (") + ContactField(UIN, QStringLiteral("Nick")) +
                QStringLiteral(") - ") + QString::fromStdString(StatusToText(Status)));
  // Compares with the status stored so far, so it has to run before the fields below are
  // overwritten. A change from away to online makes no sound, while a change from offline to
  // either does.
  if (ContactStatus(UIN) == OfflineStatus) PlaySoundFile(Velt().SoundOnline);
  // The status is stored twice: cut down to the status bits for comparing with codes such as
  // OfflineStatus, and whole, with its flag bits, as FullStatus.
  SetContactField(UIN, QStringLiteral("Status"), QString::number(Status & S_STATUS_BITS));
  SetContactField(UIN, QStringLiteral("FullStatus"), QString::number(Status));
  UpdateContactImage(UIN);
  UpdateChatIcon(UIN);
  // A new status can move a row only when the list is sorted by status, so other orders are left
  // alone.
  if (FSortOrder == SORT_STATUS) SmartResort();
}

void TVeltForm::ICQClientUserOffline(const QString& UIN) {
  StatusMessage(UIN + QStringLiteral(" (") + ContactField(UIN, QStringLiteral("Nick")) +
                tr(") - offline"));
  PlaySoundFile(Velt().SoundOffline);
  // The same code that ICQClientStatusChange tests for, so the contact's next status notice plays
  // the online sound.
  SetContactField(UIN, QStringLiteral("Status"), QString::number(OfflineStatus));
  UpdateContactImage(UIN);
  UpdateChatIcon(UIN);
  if (FSortOrder == SORT_STATUS) SmartResort();
}

// Sets or clears a contact's typing mark and lets it run out by itself. FTypingUntil holds a
// deadline in milliseconds for each contact now typing, and one timer serves them all. Any state
// other than TYPING_BEGUN clears the mark, while an open chat window is given the state as it
// came.
void TVeltForm::ICQClientTyping(const QString& UIN, int State) {
  const bool typing = State == TYPING_BEGUN;
  Book->SetTyping(UIN, typing);
  if (TChatForm* chat = FindChatWindow(UIN)) chat->PeerTyping(State);
  if (!typing) {
    FTypingUntil.remove(UIN);
    return;
  }
  // A contact that falls silent loses its mark after ten seconds.
  FTypingUntil[UIN] = QDateTime::currentMSecsSinceEpoch() + 10000;
  // Made at the first typing notice and reused after that. It ticks once a second, so a mark goes
  // at the first tick after its deadline, roughly ten to eleven seconds after the last notice.
  if (!FTypingTimer) {
    FTypingTimer = new QTimer(this);
    FTypingTimer->setInterval(1000);
    connect(FTypingTimer, &QTimer::timeout, this, [this] {
      const qint64 now = QDateTime::currentMSecsSinceEpoch();
      // The iterator moves on in the body: by ++ for an entry that is kept, by the result of erase
      // for one that is removed. An increment in the loop head would skip the entry after each
      // removal.
      for (auto it = FTypingUntil.begin(); it != FTypingUntil.end();) {
        if (it.value() > now) {
          ++it;
          continue;
        }
        Book->SetTyping(it.key(), false);
        it = FTypingUntil.erase(it);
      }
      // Nobody is typing any more, so the ticking stops until the next notice starts it again.
      // Entries removed by a stop notice are noticed here too, at the following tick.
      if (FTypingUntil.isEmpty()) FTypingTimer->stop();
    });
  }
  // Starting a running timer would begin its second anew, and notices in quick succession could
  // then keep putting off the tick that clears the other contacts' marks.
  if (!FTypingTimer->isActive()) FTypingTimer->start();
}

void TVeltForm::ICQClientPresenceExtra(const QString& UIN, const QString& Note, int IdleMinutes) {
  // Turns minutes of idling into the moment it began, in seconds since the epoch; 0 stands for not
  // idle. The widening to 64 bits comes before the multiplication, so the product cannot overflow
  // an int.
  const qint64 since =
      IdleMinutes > 0 ? QDateTime::currentSecsSinceEpoch() - qint64{IdleMinutes} * 60 : 0;
  // The idle start as first told stays: each notice rounds it to the minute.
  const qint64 known = ContactField(UIN, QStringLiteral("IdleSince")).toLongLong();
  // A start less than 120 seconds from the stored one counts as the same idle spell. Told "5
  // minutes" at 10:00:30, the start is 9:55:30; told "5 minutes" again at 10:01:10, it would be
  // 9:56:10, 40 seconds off, so 9:55:30 stays. A start of 0 is stored as it is and ends the spell,
  // and with nothing stored yet the new start is taken.
  Book->SetPresenceExtra(UIN, Note,
                         since && known && std::abs(known - since) < 120 ? known : since);
}

// Stores the connection details in the book and shows them in the list as well. Columns 3 to 6 are
// port, internal address, external address and protocol version; the capabilities go to the book
// without a column. Changing the column order means changing these numbers.
void TVeltForm::ICQClientOnlineInfo(const TOnlineInfo& Info) {
  SetContactField(Info.UIN, QStringLiteral("Port"), QString::number(Info.Port));
  SetContactField(Info.UIN, QStringLiteral("InternalIP"), Info.InternalIP);
  SetContactField(Info.UIN, QStringLiteral("ExternalIP"), Info.ExternalIP);
  SetContactField(Info.UIN, QStringLiteral("ProtoVer"), QString::number(Info.ProtoVer));
  SetContactField(Info.UIN, QStringLiteral("UserCaps"), QString::number(Info.UserCaps));
  SetVisibleField(Info.UIN, 3, QString::number(Info.Port));
  SetVisibleField(Info.UIN, 4, Info.InternalIP);
  SetVisibleField(Info.UIN, 5, Info.ExternalIP);
  SetVisibleField(Info.UIN, 6, QString::number(Info.ProtoVer));
}

// ---- Messages: the pending-event mark, the sound, and the contact's chat window -----------------
//
// A received item reaches its chat window (made when there is none) before the handler returns:
// the window writes it to the history file at once, and the engine acknowledges offline messages
// to the server only after the handlers ran.

void TVeltForm::DeliverToChat(const QString& UIN, int Kind, const QString& Text, bool Offline) {
  // An offline message carries when it was sent: that is the time its line shows.
  const qint64 sent = Offline ? ICQClient->OfflineMessageTime() : 0;
  // For an item that is not offline the time passed on is 0.
  if (TChatForm* chat = ChatWindowFor(UIN)) chat->MessageReceive(Kind, Text, Offline, sent);
}

// The ignore test comes first, so a message from an ignored contact leaves no mark, window, sound
// or notice behind. The other handlers for received items that make this test keep the same order.
void TVeltForm::ICQClientMessageRecv(const QString& Msg, const QString& UIN) {
  if (IsIgnored(UIN)) return;
  SetChatStatus(UIN, MARK_MESSAGE);
  DeliverToChat(UIN, hkMessage, Msg, false);
  PlaySoundFile(Velt().SoundInICQ);
  NotifyIncoming(UIN, Msg);
}

// Unlike a live message, this one plays no sound and raises no notice: thirty messages waiting at
// sign-on set their mark and fill their chats without thirty alerts.
void TVeltForm::ICQClientOfflineMsgRecv(const QString& Msg, const QString& UIN) {
  if (IsIgnored(UIN)) return;
  SetChatStatus(UIN, MARK_OFFLINE_MESSAGE);
  DeliverToChat(UIN, hkMessage, Msg, true);
}

void TVeltForm::ICQClientURLRecv(const QString& Description, const QString& URL,
                                 const QString& UIN) {
  if (IsIgnored(UIN)) return;
  SetChatStatus(UIN, MARK_URL);
  PlaySoundFile(Velt().SoundInURL);
  // Address and description travel as one text, the address first, so the first space parts them
  // as long as the address itself holds none. The offline handler below builds its text the same
  // way.
  DeliverToChat(UIN, hkURL, URL + u' ' + Description, false);
  NotifyIncoming(UIN, URL + u' ' + Description);
}

void TVeltForm::ICQClientOfflineURLRecv(const QString& Description, const QString& URL,
                                        const QString& UIN) {
  if (IsIgnored(UIN)) return;
  SetChatStatus(UIN, MARK_OFFLINE_URL);
  DeliverToChat(UIN, hkURL, URL + u' ' + Description, true);
}

void TVeltForm::ICQClientContactListRequest(const QString& UIN, const QString& Reason) {
  if (IsIgnored(UIN)) return;
  SetChatStatus(UIN, MARK_CONTACTS_REQUEST);
  DeliverToChat(UIN, hkContactsRequest, Reason, false);
}

// Contacts from an ignored sender are dropped as well, but here the status line still says that
// they came.
void TVeltForm::ICQClientContactListRecv(const QString& UIN, const QStringList& Contacts) {
  if (IsIgnored(UIN)) {
    StatusMessage(tr("Игнорируемый %1 прислал контакты").arg(UIN));
    return;
  }
  StatusMessage(tr("%1 прислал контакты").arg(UIN));
  SetChatStatus(UIN, MARK_CONTACTS);
  // The list becomes one line of text with spaces between its entries: "111" and "222" arrive in
  // the chat as "111 222".
  DeliverToChat(UIN, hkContacts, Contacts.join(u' '), false);
}

void TVeltForm::ICQClientAuthResponse(const QString& UIN, bool Granted, const QString& Reason) {
  // A grant sets the flag to 1. A refusal leaves it as it was: a contact already authorised stays
  // at 1, any other stays at 0.
  SetContactAuth(UIN, Granted ? 1 : (ContactAuth(UIN) ? 1 : 0));
  SetChatStatus(UIN, MARK_AUTH_REPLY);
  if (TChatForm* chat = ChatWindowFor(UIN)) chat->AuthMsgReceive(Granted, Reason);
  PlaySoundFile(Velt().SoundDefault);
}

void TVeltForm::ICQClientAuthRequest(const QString& UIN, const QString& Reason) {
  PlaySoundFile(Velt().SoundDefault);
  StartAlarm();
  NotifyIncoming(UIN, tr("Просит авторизацию: ") + Reason);
  // Answered when the user decides, not inside this event: the connection goes on meanwhile.
  // Closing the window without a choice sends nothing.
  ICQClient->DeferAuthAnswer();
  OpenAuthRequest(UIN, Reason);
}

// Shows one request in a dialog of its own and returns at once; the answer is sent from the
// finished handler. The request leaves the waiting list while its dialog is open and can return
// there if the dialog closes without a choice.
void TVeltForm::OpenAuthRequest(const QString& UIN, const QString& Reason) {
  FUnansweredAuth.remove(UIN);
  auto* dialog = new TAuthRequestForm(UIN, Reason, this);
  // The dialog frees itself after closing. Qt puts that deletion off to the event loop, so the
  // finished handler can still read the reason typed into it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::NonModal);
  const Cardinal uin = UIN.toUInt();
  // UIN and Reason are captured as copies, because the references passed in may be gone by the
  // time the user closes the dialog.
  connect(dialog, &QDialog::finished, this, [this, dialog, uin, UIN, Reason](int Outcome) {
    if (Outcome == TAuthRequestForm::Accepted || Outcome == TAuthRequestForm::Refused) {
      ICQClient->AnswerAuthorization(uin, Outcome == TAuthRequestForm::Accepted,
                                     ToEngine(dialog->AnswerReasonEdit->text()));
    } else {
      // Decided later: the request waits under "Запросы авторизации" of the commands menu.
      if (FUnansweredAuth.size() < MaxUnansweredAuth) FUnansweredAuth.insert(UIN, Reason);
      StatusMessage(
          tr("Запрос авторизации от %1 ждёт ответа (Команды - Запросы авторизации).").arg(UIN));
    }
    // Needed after either outcome: the request was taken off the waiting list at opening and may
    // just have been put back.
    UpdateActions();
  });
  dialog->show();
}

// When the book holds the notice, nothing is looked up yet. It comes back in the AddedYou list of
// ICQClientServerListRecv, which then calls LookUpNewWatcher.
void TVeltForm::ICQClientAddedYou(const QString& UIN) {
  StatusMessage(tr("%1 добавил Вас в контакты!").arg(UIN));
  StartAlarm();
  // Whether UIN is on the list is known once the list has come.
  if (!Book->HoldAddedYou(UIN)) LookUpNewWatcher(UIN);
}

// Someone not on the list: looked up, the answer shown in the search window.
void TVeltForm::LookUpNewWatcher(const QString& UIN) {
  // An empty UIN field means that the book has no such contact. People already listed need no
  // search, and without a session there is no server to ask.
  if (!ContactField(UIN, QStringLiteral("UIN")).isEmpty() || !ICQClient->LoggedIn()) return;
  // The answer comes later as a separate event, and ICQClientUserFound adds it to the window shown
  // here.
  ICQClient->SearchByUIN(UIN.toUInt());
  UserSearchForm->show();
  UserSearchForm->raise();
}

// Passes a piece of user information to the signal's listeners first, then to the window it
// belongs to. The listeners therefore also get the answers that end early below, such as a short
// one for a user who was not found.
void TVeltForm::ICQClientUserInfo(const TUserInfo& Info) {
  emit UserInfoReceived(Info);
  if (Info.Kind == TUserInfoKind::Short) {
    StatusMessage(tr("Получил короткую информацию."));
    // Any value other than "1", an empty one included, counts as not found, and no information
    // window is looked up for it.
    if (InfoField(Info, TInfoField::UserFound) != QLatin1String("1")) {
      StatusMessage(tr("Пользователь не найден."));
      return;
    }
  }
  if (Info.Kind == TUserInfoKind::More) StatusMessage(tr("Дополнительная информация получена..."));
  // The own entry the own-details editor asked for fills it instead.
  if (SelfDataForm && SelfDataForm->TakeInfo(Info)) return;
  // The window is chosen by UIN and given one section per answer, so details that arrive in
  // several events come together in the same place.
  InfoWindowFor(Info.UIN)->AddSection(TUserInfoForm::SectionOf(Info));
}

void TVeltForm::ICQClientUserFound(const TFoundUser& User) {
  // The row and the end of the search are tested apart, since one event can carry a user, the end
  // mark or both. An empty or "0" UIN stands for no user and adds no row.
  if (!User.UIN.isEmpty() && User.UIN != QLatin1String("0")) UserSearchForm->AddResult(User);
  if (User.SearchComplete) {
    StatusMessage(tr("Поиск закончен"));
    PlaySoundFile(Velt().SoundDefault);
  }
}

void TVeltForm::ICQClientUserNotFound() {
  StatusMessage(tr("Пользователь не найден."));
  PlaySoundFile(Velt().SoundDefault);
}

// ---- Acknowledgements and account answers
// --------------------------------------------------------

void TVeltForm::ICQClientMsgAck(const QString& UIN, Word ID) {
  StatusMessage(QStringLiteral("MsgAck. UIN=") + UIN + QStringLiteral(" ID=") +
                QString::number(ID));
}

void TVeltForm::ICQClientAdvancedMsgAck(const QString& UIN, Word ID, Byte AcceptType,
                                        const QString& AcceptMsg) {
  StatusMessage(QStringLiteral("AdvMsgAck. UIN=") + UIN + QStringLiteral(" ID=") +
                QString::number(ID) + QStringLiteral(" AcceptType") + QString::number(AcceptType) +
                QStringLiteral(" AcceptMsg=") + AcceptMsg);
}

void TVeltForm::ICQClientDirectPacketAck(Word ID) {
  StatusMessage(QStringLiteral("DirectPacketAck. Id=") + QString::number(ID));
}

void TVeltForm::ICQClientAutoMsgResponse(const QString& UIN, Word, Byte RespStatus,
                                         const QString& Msg) {
  if (TDirectForm* w = DirectWindowFor(UIN)) w->AutoMsgResponse(RespStatus, Msg);
}

void TVeltForm::ICQClientUnregisterOk() { StatusMessage(tr("UIN unregistered!")); }

void TVeltForm::ICQClientUnregisterBadPassword() { StatusMessage(tr("Неправильный пароль")); }

void TVeltForm::ICQClientAuthorizationChangedOk() {
  StatusMessage(tr("Настройки авторизации поменялись"));
}

void TVeltForm::ICQClientInfoChanged(TInfoType InfoType, bool ChangedOk) {
  // Rows follow InfoType and the columns are failure, then success. QT_TR_NOOP just marks the
  // texts for the translation files; the translation itself happens in the tr call below, in the
  // language set at that moment.
  static const char* const Texts[5][2] = {
      {QT_TR_NOOP("Общую информацию не удалось обновить."),
       QT_TR_NOOP("Общую информацию удалось обновить.")},
      {QT_TR_NOOP("Дополнительную информацию не удалось сохранить."),
       QT_TR_NOOP("Дополнительную информацию удалось сохранить.")},
      {QT_TR_NOOP("Не удалось сохранить \"About\"."), QT_TR_NOOP("Удалось сохранить \"About\".")},
      {QT_TR_NOOP("Пароль не был изменён."), QT_TR_NOOP("Пароль был изменён!")},
      {QT_TR_NOOP("Что-то из вашей инфы не было обновлено."),
       QT_TR_NOOP("Что-то из вашей инфы было обновлено.")}};
  // Types 0 to 3 have rows of their own and higher ones share the last. Type 3 with ChangedOk true
  // picks Texts[3][1], the password changed; type 7 with false picks Texts[4][0], the general
  // failure text. A new row has to go before the last one, with this bound raised to match.
  int kind = InfoType <= 3 ? static_cast<int>(InfoType) : 4;
  StatusMessage(tr(Texts[kind][ChangedOk ? 1 : 0]));
}

void TVeltForm::ICQClientSMSAck(const QString& Source, const QString& Network, const QString& MsgId,
                                bool Deliverable) {
  StatusMessage(tr("SMS отправлено (Source: ") + Source + QStringLiteral("; Network: ") + Network +
                QStringLiteral("; MsgId: ") + MsgId + QStringLiteral("; Deliverable: ") +
                (Deliverable ? QStringLiteral("yes") : QStringLiteral("no")) +
                QStringLiteral(")."));
}

void TVeltForm::ICQClientSMSRefused() { StatusMessage(tr("SMS не отправлено.")); }

void TVeltForm::ICQClientSMSReply(const QString& Source, const QString& SmsSender,
                                  const QString& Time, const QString& Text) {
  StatusMessage(tr("Пришло SMS."));
  StartAlarm();
  PlaySoundFile(Velt().SoundInSMS);
  // The text is added whether or not popups are on, so with popups off it still waits in the SMS
  // window.
  SMSChat->AddIncoming(QStringLiteral("Source: ") + Source + QStringLiteral("; SMSSender: ") +
                       SmsSender + QStringLiteral("Time: ") + Time + QStringLiteral("; Text:") +
                       Text);
  if (PopupsOn()) {
    SMSChat->show();
    SMSChat->raise();
  }
}

// ---- File transfer and packet dumps ------------------------------------------------------------

void TVeltForm::ICQClientFTRequest(const TFTRequestRec& Request) {
  // One dialog per offer, not waited for; closed without an answer it declines.
  auto* dialog = new TFTRequestForm(*this, Request, this);
  // show() returns at once, so the alert and the notice below go out while the offer is still
  // open, and the engine's event is not held up by the user's decision.
  dialog->show();
  StartAlarm();
  NotifyIncoming(QString::number(Request.UIN),
                 tr("Предлагает файл: ") + FromEngine(Request.FileName));
}

void TVeltForm::ICQClientOFTStep(const QString&, bool, const QString& Step) { StatusMessage(Step); }

// What the home router answered: a line of the status history.
void TVeltForm::ICQClientPortMapping(int Port, bool Mapped, const QString& Method,
                                     const QString& External, const QString& Why) {
  // Goes to the history alone and leaves the text on the status bar in place. Method and External
  // are filled in by one arg call, so a percent sign followed by a digit inside the first is not
  // taken for a placeholder of the second.
  StatusHistoryLine(
      Mapped ? tr("Роутер открыл порт %1 (%2): снаружи %3").arg(Port).arg(Method, External)
             : tr("Порт %1 не открыт на роутере: %2").arg(Port).arg(Why));
}

// The end of a transfer with today's clients: a line in the contact's chat history, and the
// status line.
void TVeltForm::ICQClientOFTFinish(const QString& UIN, bool Sending, bool Completed,
                                   const QString& Detail) {
  QString note;
  // Detail has two meanings: for files received it lists them, one to a line, and for a broken
  // transfer it gives the reason. A list of "a.txt" and "b.txt" is shown as "a.txt; b.txt", made
  // on a copy because replace changes the string it is called on. A completed sending does not use
  // it.
  if (Completed && Sending)
    note = tr("Файлы отправлены.");
  else if (Completed)
    note = tr("Приняты файлы: %1").arg(QString(Detail).replace(u'\n', QStringLiteral("; ")));
  else
    note = (Sending ? tr("Отправка прервана: ") : tr("Приём прерван: ")) + Detail;
  StatusMessage(note);
  ChatNote(UIN, note);
}

// Either branch gives the engine an answer. Without a window there is nobody to make the file, so
// the receive is cancelled instead of being left waiting for a start.
void TVeltForm::ICQClientFTStart(const TFTStartRec& Start, const QString& FileName,
                                 Cardinal FileSize) {
  // The window makes the file first and then starts the receive, or cancels it.
  if (TDirectForm* w = DirectWindowFor(QString::number(Start.UIN)))
    w->FTStart(Start, FileName, FileSize);
  else
    ICQClient->CancelFileReceive(Start.UIN);
}

// The reason that comes with the event is not used. With no window found for the contact, there is
// no display to stop.
void TVeltForm::ICQClientFTAbort(const QString& UIN, const QString&) {
  if (TDirectForm* w = DirectWindows.Find(UIN)) w->FTAbort();
}

void TVeltForm::ICQClientSendFileFinish(const QString& UIN, bool Aborted) {
  if (Aborted)
    ShowMessageLater(this, QMessageBox::Warning, QStringLiteral("ZV"),
                     tr("Отправка файла была прервана!"));
  // The window is told of the end in both cases and gets the flag, so an aborted sending reaches
  // it as well as the message box.
  if (TDirectForm* w = DirectWindows.Find(UIN)) w->SendFileFinish(Aborted);
}

}  // namespace zv::app
