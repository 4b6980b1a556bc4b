/*
 * Binds engine callbacks to Qt signals, so that windows get Qt types and value records in place of
 * loose engine parameters. The binding is all done in the constructor; from then on control runs
 * straight from the engine through a lambda and its emit into the connected slots, with the two
 * packet-dump switches as the only state. Directory replies are funnelled through one helper into
 * a single UserInfo signal, and both kinds of file offer into a single FTRequest signal. A numeric
 * UIN passed as a signal argument becomes decimal text, the form the other signals use.
 */
#include "app/EngineEvents.h"

#include "app/VeltCommonUnit.h"

namespace zv::app {

namespace {
QStringList ListFrom(const TStringList& List) {
  QStringList out;
  out.reserve(List.Count());
  for (const auto& line : List.Strings()) out << FromEngine(line);
  return out;
}
}  // namespace

QString TEngineEvents::Q(const std::string& Text) { return FromEngine(Text); }

// The lambdas stored in the engine hold this object's address and nothing here takes them out
// again, so the object has to outlive the last event the engine raises.
TEngineEvents::TEngineEvents(TICQClient& e, QObject* Parent) : QObject(Parent) {
  using S = const std::string&;

  e.OnLogin = [this](TObject*) { emit Login(); };
  e.OnLogOff = [this](TObject*) { emit LogOff(); };
  e.OnConnectionFailed = [this](TObject*) { emit ConnectionFailed(); };
  e.OnNewUINRegistered = [this](TObject*, S UIN) { emit NewUINRegistered(Q(UIN)); };
  e.OnNewUINRefused = [this](TObject*) { emit NewUINRefused(); };
  e.OnError = [this](TObject*, TErrorType Kind, S Text) { emit Error(Kind, Q(Text)); };
  e.OnTLSFirstUse = [this](TObject*, S Server, S Fingerprint) {
    emit TLSFirstUse(Q(Server), Q(Fingerprint));
  };
  // The signal takes a const reference, so a directly connected slot reads this very list without
  // a copy; a slot that needs the records later has to copy them.
  e.OnServerListRecv = [this](TObject*, TServerList List) { emit ServerListRecv(std::move(List)); };
  e.OnSSLChangeResponse = [this](TObject*, Word Code) { emit SSLChangeResponse(Code); };
  e.OnStatusChange = [this](TObject*, S UIN, Cardinal Status) {
    emit StatusChange(Q(UIN), Status);
  };
  e.OnUserOffline = [this](TObject*, S UIN) { emit UserOffline(Q(UIN)); };
  e.OnOnlineInfo = [this](TObject*, S UIN, Word Port, S Internal, S External, Byte Proto,
                          Byte Caps) {
    emit OnlineInfo(TOnlineInfo{Q(UIN), Port, Q(Internal), Q(External), Proto, Caps});
  };
  e.OnTyping = [this](TObject*, S UIN, Word State) { emit Typing(Q(UIN), State); };
  e.OnPresenceExtra = [this](TObject*, S UIN, S Note, Word Idle) {
    // The note is read as UTF-8, which is what fromStdString assumes, while the UIN goes through
    // FromEngine like the other texts.
    emit PresenceExtra(Q(UIN), QString::fromStdString(Note), Idle);
  };
  e.OnMessageRecv = [this](TObject*, S Msg, S UIN) { emit MessageRecv(Q(Msg), Q(UIN)); };
  e.OnOfflineMsgRecv = [this](TObject*, S Msg, S UIN) { emit OfflineMsgRecv(Q(Msg), Q(UIN)); };
  e.OnURLRecv = [this](TObject*, S Description, S URL, S UIN) {
    emit URLRecv(Q(Description), Q(URL), Q(UIN));
  };
  e.OnOfflineURLRecv = [this](TObject*, S Description, S URL, S UIN) {
    emit OfflineURLRecv(Q(Description), Q(URL), Q(UIN));
  };
  e.OnContactListRequest = [this](TObject*, S UIN, S Reason) {
    emit ContactListRequest(Q(UIN), Q(Reason));
  };
  e.OnContactListRecv = [this](TObject*, S UIN, TStringList List) {
    emit ContactListRecv(Q(UIN), ListFrom(List));
  };
  e.OnAuthResponse = [this](TObject*, S UIN, bool Granted, S Reason) {
    emit AuthResponse(Q(UIN), Granted, Q(Reason));
  };
  // The answer is given later through the engine (DeferAuthAnswer, AnswerAuthorization).
  e.OnAuthRequest = [this](TObject*, S UIN, std::string& Reason, bool&) {
    emit AuthRequest(Q(UIN), Q(Reason));
  };
  e.OnDirectConnected = [this](TObject*, Cardinal UIN) {
    emit DirectConnected(QString::number(UIN));
  };
  e.OnAddedYou = [this](TObject*, S UIN) { emit AddedYou(Q(UIN)); };

  // Directory replies become one record each: the reply's kind and its fields.
  auto info = [this](S UIN, TUserInfoKind Kind, QList<QPair<TInfoField, QString>> Fields,
                     QStringList Items = {}, QStringList Affiliations = {}) {
    // A reply uses either Fields or the lists, and what it leaves out stays empty, so a slot looks
    // at Kind first to know which to read.
    emit UserInfo(
        TUserInfo{Q(UIN), Kind, std::move(Fields), std::move(Items), std::move(Affiliations)});
  };
  // Pairs a tag with its text: readers look values up by tag, and their order within a reply does
  // not matter.
  auto F = [](TInfoField Field, S Value) { return qMakePair(Field, Q(Value)); };
  // Numbers travel as decimal text beside the strings; a bool widens to 1 or 0, and a zero arrives
  // as "0", not as empty text.
  auto N = [](TInfoField Field, long long Value) {
    return qMakePair(Field, QString::number(Value));
  };
  // The text parameters share one type and are told apart by position alone; two swapped names
  // would still compile and put, say, the city into the state field.
  e.OnUserGeneralInfo = [info, F, N](TObject*, S UIN, S Nick, S First, S Last, S Email, S City,
                                     S State, S Phone, S Fax, S Street, S Cellular, S Zip,
                                     S Country, Byte TimeZone, bool PublishEmail) {
    // TimeZone comes as a byte but carries a sign: 253 is 0xFD, which as a signed char is -3, so
    // the field reads "-3". Without the cast it would read "253".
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
    // Sent even when Found is false: UserFound is then "0", and a slot has to check it before
    // using the names.
    info(UIN, TUserInfoKind::Short,
         {F(TInfoField::Nick, Nick), F(TInfoField::First, First), F(TInfoField::Last, Last),
          F(TInfoField::Email, Email), N(TInfoField::UserFound, Found),
          N(TInfoField::AuthRequired, AuthRequired)});
  };
  e.OnUserFound = [this](TObject*, S UIN, S Nick, S First, S Last, S Email, Word Status,
                         Byte Gender, Byte Age, bool Complete, bool Authorize) {
    // Filled by position, so the order must follow the record; Gender and Age are both bytes, and
    // the compiler would not notice them swapped.
    emit UserFound(TFoundUser{Q(UIN), Q(Nick), Q(First), Q(Last), Q(Email), Status, Gender, Age,
                              Complete, Authorize});
  };
  e.OnUserNotFound = [this](TObject*) { emit UserNotFound(); };
  e.OnMsgAck = [this](TObject*, S UIN, Word ID) { emit MsgAck(Q(UIN), ID); };
  e.OnAdvancedMsgAck = [this](TObject*, S UIN, Word ID, Byte Type, S Msg) {
    emit AdvancedMsgAck(Q(UIN), ID, Type, Q(Msg));
  };
  e.OnDirectPacketAck = [this](TObject*, Word ID) { emit DirectPacketAck(ID); };
  e.OnAutoMsgResponse = [this](TObject*, S UIN, Word ID, Byte Status, S Msg) {
    emit AutoMsgResponse(Q(UIN), ID, Status, Q(Msg));
  };
  e.OnUnregisterOk = [this](TObject*) { emit UnregisterOk(); };
  e.OnUnregisterBadPassword = [this](TObject*) { emit UnregisterBadPassword(); };
  e.OnAuthorizationChangedOk = [this](TObject*) { emit AuthorizationChangedOk(); };
  e.OnInfoChanged = [this](TObject*, TInfoType Type, bool Ok) { emit InfoChanged(Type, Ok); };
  e.OnSMSAck = [this](TObject*, S Source, S Network, S MsgId, bool Deliverable) {
    emit SMSAck(Q(Source), Q(Network), Q(MsgId), Deliverable);
  };
  e.OnSMSRefused = [this](TObject*) { emit SMSRefused(); };
  e.OnSMSReply = [this](TObject*, S Source, S Sender, S Time, S Text) {
    emit SMSReply(Q(Source), Q(Sender), Q(Time), Q(Text));
  };
  // The record goes through unconverted: its texts are still the engine's, and the request window
  // applies FromEngine when it shows them.
  e.OnFTRequest = [this](TObject*, const TFTRequestRec& Request) { emit FTRequest(Request); };
  // An offer of today's clients comes as the offers of the direct connections do.
  e.OnOFTOffer = [this](TObject*, Cardinal UIN, S FileName, std::uint32_t Total, Word Count) {
    // OFT decides the way back: the request window answers such an offer with AcceptFileOFT or
    // DeclineFileOFT, others with AnswerFTRequest. FileName is copied unconverted, as the window
    // converts it itself. Fields not set here, Description among them, keep the record's initial
    // values.
    TFTRequestRec request;
    request.OFT = true;
    request.UIN = UIN;
    request.FileName = FileName;
    request.FileSize = Total;
    request.FileCount = Count;
    // The record lives only until this handler ends; a slot that keeps the offer needs its own
    // copy, as TFTRequestForm makes.
    emit FTRequest(request);
  };
  e.OnOFTStep = [this](TObject*, Cardinal UIN, bool Sending, S Step) {
    emit OFTStep(QString::number(UIN), Sending, Q(Step));
  };
  e.OnPortMapping = [this](TObject*, Word Port, bool Mapped, S Method, S External, S Why) {
    emit PortMapping(Port, Mapped, Q(Method), Q(External), Q(Why));
  };
  e.OnOFTFinish = [this](TObject*, Cardinal UIN, bool Sending, bool Completed, S Detail) {
    emit OFTFinish(QString::number(UIN), Sending, Completed, Q(Detail));
  };
  e.OnFTStart = [this](TObject*, const TFTStartRec& Start, S FileName, Cardinal Size, Cardinal) {
    emit FTStart(Start, Q(FileName), Size);
  };
  e.OnFTAbort = [this](TObject*, Cardinal UIN, S FileName, Cardinal, Cardinal) {
    emit FTAbort(QString::number(UIN), Q(FileName));
  };
  e.OnFTFileData = [this](TObject*, Cardinal UIN, const void* Data, Cardinal Len, bool Last) {
    // Data is the engine's pointer, not a copy, so a slot must use the bytes before it returns; a
    // queued connection could come too late for them.
    emit FTFileData(QString::number(UIN), Data, Len, Last);
  };
  e.OnFTRefused = [this](TObject*, Cardinal UIN, S Reason) {
    emit FTRefused(QString::number(UIN), Q(Reason));
  };
  e.OnSendFileStart = [this](TObject*, Cardinal UIN, const TSendFileRec& Rec) {
    emit SendFileStart(QString::number(UIN), Rec);
  };
  e.OnSendFileData = [this](TObject*, Cardinal UIN, std::uint8_t* Data, Cardinal& Len, bool& Last) {
    // Len and Last pass through emit as references to the engine's variables, so what a slot
    // writes is what the engine finds afterwards. If no slot answers, both keep the values they
    // came with. This needs a direct connection.
    emit SendFileData(QString::number(UIN), Data, Len, Last);
  };
  e.OnSendFileFinish = [this](TObject*, Cardinal UIN, const TSendFileRec&, bool Aborted) {
    emit SendFileFinish(QString::number(UIN), Aborted);
  };
  e.OnPktParse = [this](TObject*, const void* Buffer, Cardinal Len, bool Incoming) {
    if (!DumpServerPackets) return;  // no copy of every packet while nobody records them
    // QByteArray copies the bytes, so a recorder may keep the packet after the engine's buffer is
    // gone.
    emit PktParse(QByteArray(static_cast<const char*>(Buffer), static_cast<qsizetype>(Len)),
                  Incoming);
  };
  e.OnPktDirectParse = [this](TObject*, const void* Buffer, Cardinal Len, bool Incoming,
                              Cardinal UIN) {
    if (!DumpDirectPackets) return;
    emit PktDirectParse(QByteArray(static_cast<const char*>(Buffer), static_cast<qsizetype>(Len)),
                        Incoming, QString::number(UIN));
  };
  // OnFTInit is not the application's: the offer (OnFTRequest) says what comes.
}

}  // namespace zv::app
