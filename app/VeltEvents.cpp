// The engine's events: each is bound once, here, to the main window's handler of the same name;
// the binding turns the engine's byte strings into QString and its positional parameters into
// value records. Handlers of the session, the store and the list live with their areas.

#include <QLineEdit>

#include "app/AuthRequestUnit.h"
#include "app/ChatUnit.h"
#include "app/DirectUnit.h"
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

namespace {
QStringList ListFrom(const TStringList& List) {
  QStringList out;
  out.reserve(List.Count());
  for (const auto& line : List.Strings()) out << TVeltForm::FromEngine(line);
  return out;
}
}  // namespace

void TVeltForm::BindEngineEvents() {
  TICQClient& e = *ICQClient;
  using S = const std::string&;
  auto Q = [](S Text) { return FromEngine(Text); };

  e.OnLogin = [this](TObject*) { ICQClientLogin(); };
  e.OnLogOff = [this](TObject*) { ICQClientLogOff(); };
  e.OnConnectionFailed = [this](TObject*) { ICQClientConnectionFailed(); };
  e.OnNewUINRegistered = [this, Q](TObject*, S UIN) { ICQClientNewUINRegistered(Q(UIN)); };
  e.OnNewUINRefused = [this](TObject*) { ICQClientNewUINRefused(); };
  e.OnError = [this, Q](TObject*, TErrorType Kind, S Text) { ICQClientError(Kind, Q(Text)); };
  e.OnTLSFirstUse = [this, Q](TObject*, S Server, S Fingerprint) {
    ICQClientTLSFirstUse(Q(Server), Q(Fingerprint));
  };
  e.OnServerListRecv = [this](TObject*, TServerList List) {
    ICQClientServerListRecv(std::move(List));
  };
  e.OnSSLChangeResponse = [this](TObject*, Word Code) { ICQClientSSLChangeResponse(Code); };
  e.OnStatusChange = [this, Q](TObject*, S UIN, Cardinal Status) {
    ICQClientStatusChange(Q(UIN), Status);
  };
  e.OnUserOffline = [this, Q](TObject*, S UIN) { ICQClientUserOffline(Q(UIN)); };
  e.OnOnlineInfo = [this, Q](TObject*, S UIN, Word Port, S Internal, S External, Byte Proto,
                             Byte Caps) {
    ICQClientOnlineInfo(TOnlineInfo{Q(UIN), Port, Q(Internal), Q(External), Proto, Caps});
  };
  e.OnMessageRecv = [this, Q](TObject*, S Msg, S UIN) { ICQClientMessageRecv(Q(Msg), Q(UIN)); };
  e.OnOfflineMsgRecv = [this, Q](TObject*, S Msg, S UIN) {
    ICQClientOfflineMsgRecv(Q(Msg), Q(UIN));
  };
  e.OnURLRecv = [this, Q](TObject*, S Description, S URL, S UIN) {
    ICQClientURLRecv(Q(Description), Q(URL), Q(UIN));
  };
  e.OnOfflineURLRecv = [this, Q](TObject*, S Description, S URL, S UIN) {
    ICQClientOfflineURLRecv(Q(Description), Q(URL), Q(UIN));
  };
  e.OnContactListRequest = [this, Q](TObject*, S UIN, S Reason) {
    ICQClientContactListRequest(Q(UIN), Q(Reason));
  };
  e.OnContactListRecv = [this, Q](TObject*, S UIN, TStringList List) {
    ICQClientContactListRecv(Q(UIN), ListFrom(List));
  };
  e.OnAuthResponse = [this, Q](TObject*, S UIN, bool Granted, S Reason) {
    ICQClientAuthResponse(Q(UIN), Granted, Q(Reason));
  };
  e.OnAuthRequest = [this, Q](TObject*, S UIN, std::string& Reason, bool& Authorize) {
    QString reason = Q(Reason);
    ICQClientAuthRequest(Q(UIN), reason, Authorize);
    Reason = ToEngine(reason);
  };
  e.OnDirectConnected = [this](TObject*, Cardinal UIN) {
    if (TDirectForm* w = FindDirectWindow(QString::number(UIN))) w->UpdateTitle();
  };
  e.OnAddedYou = [this, Q](TObject*, S UIN) { ICQClientAddedYou(Q(UIN)); };

  // Directory replies become one record each: the reply's kind and its fields.
  auto info = [this](S UIN, TUserInfoKind Kind, QList<QPair<TInfoField, QString>> Fields,
                     QStringList Items = {}, QStringList Affiliations = {}) {
    ICQClientUserInfo(TUserInfo{FromEngine(UIN), Kind, std::move(Fields), std::move(Items),
                                std::move(Affiliations)});
  };
  auto F = [Q](TInfoField Field, S Value) { return qMakePair(Field, Q(Value)); };
  auto N = [](TInfoField Field, long long Value) {
    return qMakePair(Field, QString::number(Value));
  };
  e.OnUserGeneralInfo = [info, F, N](TObject*, S UIN, S Nick, S First, S Last, S Email, S City,
                                     S State, S Phone, S Fax, S Street, S Cellular, S Zip,
                                     S Country, Byte TimeZone, bool PublishEmail) {
    info(UIN, TUserInfoKind::General,
         {F(TInfoField::Nick, Nick), F(TInfoField::First, First), F(TInfoField::Last, Last),
          F(TInfoField::Email, Email), F(TInfoField::City, City), F(TInfoField::State, State),
          F(TInfoField::Phone, Phone), F(TInfoField::Fax, Fax), F(TInfoField::Street, Street),
          F(TInfoField::Cellular, Cellular), F(TInfoField::Zip, Zip),
          F(TInfoField::Country, Country),
          N(TInfoField::TimeZone, static_cast<signed char>(TimeZone)),
          N(TInfoField::PublishEmail, PublishEmail)});
  };
  e.OnUserWorkInfo = [info, F](TObject*, S UIN, S City, S State, S Phone, S Fax, S Address, S Zip,
                               S Country, S Company, S Department, S Position, S Occupation,
                               S HomePage) {
    info(UIN, TUserInfoKind::Work,
         {F(TInfoField::WorkCity, City), F(TInfoField::WorkState, State),
          F(TInfoField::WorkPhone, Phone), F(TInfoField::WorkFax, Fax),
          F(TInfoField::WorkAddress, Address), F(TInfoField::WorkZip, Zip),
          F(TInfoField::WorkCountry, Country), F(TInfoField::WorkCompany, Company),
          F(TInfoField::WorkDepartment, Department), F(TInfoField::WorkPosition, Position),
          F(TInfoField::WorkOccupation, Occupation), F(TInfoField::WorkHomePage, HomePage)});
  };
  e.OnUserInfoMore = [info, F, N](TObject*, S UIN, Word Age, Byte Gender, S HomePage, Word Year,
                                  Word Month, Word Day, S Lang1, S Lang2, S Lang3) {
    info(UIN, TUserInfoKind::More,
         {N(TInfoField::Age, Age), N(TInfoField::Gender, Gender), F(TInfoField::HomePage, HomePage),
          N(TInfoField::BirthYear, Year), N(TInfoField::BirthMonth, Month),
          N(TInfoField::BirthDay, Day), F(TInfoField::Lang1, Lang1), F(TInfoField::Lang2, Lang2),
          F(TInfoField::Lang3, Lang3)});
  };
  e.OnUserInfoAbout = [info, F](TObject*, S UIN, S About) {
    info(UIN, TUserInfoKind::About, {F(TInfoField::About, About)});
  };
  e.OnUserInfoInterests = [info](TObject*, S UIN, TStringList Interests) {
    info(UIN, TUserInfoKind::Interests, {}, ListFrom(Interests));
  };
  e.OnUserInfoMoreEmails = [info](TObject*, S UIN, TStringList Emails) {
    info(UIN, TUserInfoKind::MoreEmails, {}, ListFrom(Emails));
  };
  e.OnUserInfoBackground = [info](TObject*, S UIN, TStringList Pasts, TStringList Affiliations) {
    info(UIN, TUserInfoKind::Background, {}, ListFrom(Pasts), ListFrom(Affiliations));
  };
  e.OnUserInfoShort = [info, F, N](TObject*, S UIN, S Nick, S First, S Last, S Email, bool Found,
                                   bool AuthRequired) {
    info(UIN, TUserInfoKind::Short,
         {F(TInfoField::Nick, Nick), F(TInfoField::First, First), F(TInfoField::Last, Last),
          F(TInfoField::Email, Email), N(TInfoField::UserFound, Found),
          N(TInfoField::AuthRequired, AuthRequired)});
  };
  e.OnUserFound = [this, Q](TObject*, S UIN, S Nick, S First, S Last, S Email, Word Status,
                            Byte Gender, Byte Age, bool Complete, bool Authorize) {
    ICQClientUserFound(TFoundUser{Q(UIN), Q(Nick), Q(First), Q(Last), Q(Email), Status, Gender, Age,
                                  Complete, Authorize});
  };
  e.OnUserNotFound = [this](TObject*) { ICQClientUserNotFound(); };
  e.OnMsgAck = [this, Q](TObject*, S UIN, Word ID) { ICQClientMsgAck(Q(UIN), ID); };
  e.OnAdvancedMsgAck = [this, Q](TObject*, S UIN, Word ID, Byte Type, S Msg) {
    ICQClientAdvancedMsgAck(Q(UIN), ID, Type, Q(Msg));
  };
  e.OnDirectPacketAck = [this](TObject*, Word ID) { ICQClientDirectPacketAck(ID); };
  e.OnAutoMsgResponse = [this, Q](TObject*, S UIN, Word ID, Byte Status, S Msg) {
    ICQClientAutoMsgResponse(Q(UIN), ID, Status, Q(Msg));
  };
  e.OnUnregisterOk = [this](TObject*) { ICQClientUnregisterOk(); };
  e.OnUnregisterBadPassword = [this](TObject*) { ICQClientUnregisterBadPassword(); };
  e.OnAuthorizationChangedOk = [this](TObject*) { ICQClientAuthorizationChangedOk(); };
  e.OnInfoChanged = [this](TObject*, TInfoType Type, bool Ok) { ICQClientInfoChanged(Type, Ok); };
  e.OnSMSAck = [this, Q](TObject*, S Source, S Network, S MsgId, bool Deliverable) {
    ICQClientSMSAck(Q(Source), Q(Network), Q(MsgId), Deliverable);
  };
  e.OnSMSRefused = [this](TObject*) { ICQClientSMSRefused(); };
  e.OnSMSReply = [this, Q](TObject*, S Source, S Sender, S Time, S Text) {
    ICQClientSMSReply(Q(Source), Q(Sender), Q(Time), Q(Text));
  };
  e.OnFTRequest = [this](TObject*, const TFTRequestRec& Request) { ICQClientFTRequest(Request); };
  e.OnFTStart = [this, Q](TObject*, const TFTStartRec& Start, S FileName, Cardinal Size, Cardinal) {
    ICQClientFTStart(Start, Q(FileName), Size);
  };
  e.OnFTAbort = [this, Q](TObject*, Cardinal UIN, S FileName, Cardinal, Cardinal) {
    ICQClientFTAbort(QString::number(UIN), Q(FileName));
  };
  e.OnFTFileData = [this](TObject*, Cardinal UIN, const void* Data, Cardinal Len, bool Last) {
    if (TDirectForm* w = DirectWindowFor(QString::number(UIN))) w->FTFileData(Data, Len, Last);
  };
  e.OnFTRefused = [this, Q](TObject*, Cardinal UIN, S Reason) {
    StatusMessage(tr("%1 отказался от файла: %2").arg(QString::number(UIN), Q(Reason)));
    if (TDirectForm* w = DirectWindowFor(QString::number(UIN))) w->FTRefused(Q(Reason));
  };
  e.OnSendFileStart = [this](TObject*, Cardinal UIN, const TSendFileRec& Rec) {
    if (TDirectForm* w = DirectWindowFor(QString::number(UIN))) w->SendFileStart(Rec);
  };
  // The one owner of the outgoing data: the contact's direct window fills it.
  e.OnSendFileData = [this](TObject*, Cardinal UIN, std::uint8_t* Data, Cardinal& Len, bool& Last) {
    if (TDirectForm* w = DirectWindowFor(QString::number(UIN))) {
      w->SendFileData(Data, Len, Last);
    } else {
      Len = 0;
      Last = true;
    }
  };
  e.OnSendFileFinish = [this](TObject*, Cardinal UIN, const TSendFileRec&, bool Aborted) {
    ICQClientSendFileFinish(QString::number(UIN), Aborted);
  };
  e.OnPktParse = [this](TObject*, const void* Buffer, Cardinal Len, bool Incoming) {
    if (!DumpServerPackets) return;  // no copy of every packet while nobody records them
    ICQClientPktParse(QByteArray(static_cast<const char*>(Buffer), static_cast<qsizetype>(Len)),
                      Incoming);
  };
  e.OnPktDirectParse = [this](TObject*, const void* Buffer, Cardinal Len, bool Incoming,
                              Cardinal UIN) {
    if (!DumpDirectPackets) return;
    ICQClientPktDirectParse(
        QByteArray(static_cast<const char*>(Buffer), static_cast<qsizetype>(Len)), Incoming,
        QString::number(UIN));
  };
  // OnFTInit is not the main window's; file data events come with the direct-connection window.
}

// ---- Presence
// ------------------------------------------------------------------------------------

void TVeltForm::ICQClientStatusChange(const QString& UIN, Cardinal Status) {
  StatusMessage(UIN + QStringLiteral(" (") + ContactField(UIN, QStringLiteral("Nick")) +
                QStringLiteral(") - ") + QString::fromStdString(StatusToText(Status)));
  if (ContactStatus(UIN) == OfflineStatus) PlaySoundFile(Velt().SoundOnline);
  SetContactField(UIN, QStringLiteral("Status"), QString::number(Status & S_STATUS_BITS));
  SetContactField(UIN, QStringLiteral("FullStatus"), QString::number(Status));
  UpdateContactImage(UIN);
  UpdateChatIcon(UIN);
  if (FSortOrder == SORT_STATUS) SmartResort();
}

void TVeltForm::ICQClientUserOffline(const QString& UIN) {
  StatusMessage(UIN + QStringLiteral(" (") + ContactField(UIN, QStringLiteral("Nick")) +
                tr(") - offline"));
  PlaySoundFile(Velt().SoundOffline);
  SetContactField(UIN, QStringLiteral("Status"), QString::number(OfflineStatus));
  UpdateContactImage(UIN);
  UpdateChatIcon(UIN);
  if (FSortOrder == SORT_STATUS) SmartResort();
}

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
  if (TChatForm* chat = ChatWindowFor(UIN)) chat->MessageReceive(Kind, Text, Offline, sent);
}

void TVeltForm::ICQClientMessageRecv(const QString& Msg, const QString& UIN) {
  if (IsIgnored(UIN)) return;
  SetChatStatus(UIN, MARK_MESSAGE);
  DeliverToChat(UIN, hkMessage, Msg, false);
  PlaySoundFile(Velt().SoundInICQ);
  NotifyIncoming(UIN, Msg);
}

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

void TVeltForm::ICQClientContactListRecv(const QString& UIN, const QStringList& Contacts) {
  if (IsIgnored(UIN)) {
    StatusMessage(tr("Игнорируемый %1 прислал контакты").arg(UIN));
    return;
  }
  StatusMessage(tr("%1 прислал контакты").arg(UIN));
  SetChatStatus(UIN, MARK_CONTACTS);
  DeliverToChat(UIN, hkContacts, Contacts.join(u' '), false);
}

void TVeltForm::ICQClientAuthResponse(const QString& UIN, bool Granted, const QString& Reason) {
  SetContactAuth(UIN, Granted ? 1 : (ContactAuth(UIN) ? 1 : 0));
  SetChatStatus(UIN, MARK_AUTH_REPLY);
  if (TChatForm* chat = ChatWindowFor(UIN)) chat->AuthMsgReceive(Granted, Reason);
  PlaySoundFile(Velt().SoundDefault);
}

void TVeltForm::ICQClientAuthRequest(const QString& UIN, QString& Reason, bool&) {
  PlaySoundFile(Velt().SoundDefault);
  StartAlarm();
  NotifyIncoming(UIN, tr("Просит авторизацию: ") + Reason);
  // Answered when the user decides, not inside this event: the connection goes on meanwhile.
  // Closing the window without a choice sends nothing.
  ICQClient->DeferAuthAnswer();
  OpenAuthRequest(UIN, Reason);
}

void TVeltForm::OpenAuthRequest(const QString& UIN, const QString& Reason) {
  FUnansweredAuth.remove(UIN);
  auto* dialog = new TAuthRequestForm(UIN, Reason, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::NonModal);
  const Cardinal uin = UIN.toUInt();
  connect(dialog, &QDialog::finished, this, [this, dialog, uin, UIN, Reason](int Outcome) {
    if (Outcome == TAuthRequestForm::Accepted || Outcome == TAuthRequestForm::Refused) {
      ICQClient->AnswerAuthorization(uin, Outcome == TAuthRequestForm::Accepted,
                                     ToEngine(dialog->AnswerReasonEdit->text()));
    } else {
      // Decided later: the request waits under "Запросы авторизации" of the commands menu.
      if (FUnansweredAuth.size() < MaxEarlyMarks) FUnansweredAuth.insert(UIN, Reason);
      StatusMessage(
          tr("Запрос авторизации от %1 ждёт ответа (Команды - Запросы авторизации).").arg(UIN));
    }
    UpdateActions();
  });
  dialog->show();
}

void TVeltForm::ICQClientAddedYou(const QString& UIN) {
  StatusMessage(tr("%1 добавил Вас в контакты!").arg(UIN));
  StartAlarm();
  // Whether UIN is on the list is known once the list has come.
  if (!FListArrived) {
    if (EarlyAddedYou.size() < MaxEarlyMarks && !EarlyAddedYou.contains(UIN)) EarlyAddedYou << UIN;
    return;
  }
  LookUpNewWatcher(UIN);
}

// Someone not on the list: looked up, the answer shown in the search window.
void TVeltForm::LookUpNewWatcher(const QString& UIN) {
  if (!ContactField(UIN, QStringLiteral("UIN")).isEmpty() || !ICQClient->LoggedIn()) return;
  ICQClient->SearchByUIN(UIN.toUInt());
  UserSearchForm->show();
  UserSearchForm->raise();
}

void TVeltForm::ICQClientUserInfo(const TUserInfo& Info) {
  emit UserInfoReceived(Info);
  if (Info.Kind == TUserInfoKind::Short) {
    StatusMessage(tr("Получил короткую информацию."));
    if (InfoField(Info, TInfoField::UserFound) != QLatin1String("1")) {
      StatusMessage(tr("Пользователь не найден."));
      return;
    }
  }
  if (Info.Kind == TUserInfoKind::More) StatusMessage(tr("Дополнительная информация получена..."));
  // The own entry the own-details editor asked for fills it instead.
  if (SelfDataForm && SelfDataForm->TakeInfo(Info)) return;
  InfoWindowFor(Info.UIN)->AddSection(TUserInfoForm::SectionOf(Info));
}

void TVeltForm::ICQClientUserFound(const TFoundUser& User) {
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
  static const char* const Texts[5][2] = {
      {QT_TR_NOOP("Общую информацию не удалось обновить."),
       QT_TR_NOOP("Общую информацию удалось обновить.")},
      {QT_TR_NOOP("Дополнительную информацию не удалось сохранить."),
       QT_TR_NOOP("Дополнительную информацию удалось сохранить.")},
      {QT_TR_NOOP("Не удалось сохранить \"About\"."), QT_TR_NOOP("Удалось сохранить \"About\".")},
      {QT_TR_NOOP("Пароль не был изменён."), QT_TR_NOOP("Пароль был изменён!")},
      {QT_TR_NOOP("Что-то из вашей инфы не было обновлено."),
       QT_TR_NOOP("Что-то из вашей инфы было обновлено.")}};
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
  dialog->show();
  StartAlarm();
  NotifyIncoming(QString::number(Request.UIN),
                 tr("Предлагает файл: ") + FromEngine(Request.FileName));
}

void TVeltForm::ICQClientFTStart(const TFTStartRec& Start, const QString& FileName,
                                 Cardinal FileSize) {
  // The window makes the file first and then starts the receive, or cancels it.
  if (TDirectForm* w = DirectWindowFor(QString::number(Start.UIN)))
    w->FTStart(Start, FileName, FileSize);
  else
    ICQClient->CancelFileReceive(Start.UIN);
}

void TVeltForm::ICQClientFTAbort(const QString& UIN, const QString&) {
  if (TDirectForm* w = DirectWindows.Find(UIN)) w->FTAbort();
}

void TVeltForm::ICQClientSendFileFinish(const QString& UIN, bool Aborted) {
  if (Aborted)
    ShowMessageLater(this, QMessageBox::Warning, QStringLiteral("ZV"),
                     tr("Отправка файла была прервана!"));
  if (TDirectForm* w = DirectWindows.Find(UIN)) w->SendFileFinish(Aborted);
}

void TVeltForm::ICQClientPktParse(const QByteArray& Packet, bool Incoming) {
  // Packets are recorded only while the packet dump window asks for them.
  if (DumpServerPackets) PktDump->AddServerPacket(Packet, Incoming);
}

void TVeltForm::ICQClientPktDirectParse(const QByteArray& Packet, bool Incoming, const QString&) {
  if (DumpDirectPackets) PktDump->AddDirectPacket(Packet, Incoming);
}

}  // namespace zv::app
