#pragma once

// The protocol engine as one component: the application sets its properties, binds its events
// and calls its operations; it signs on through the login service and the session server,
// routes every incoming frame and reports everything as events. Its areas live in their own
// sources: sign-on and sign-off (ICQClient.cpp), dispatch (Dispatch.cpp), presence
// (Presence.cpp), messaging (Messaging.cpp), the server-stored list (ServerList.cpp) and the
// meta service with registration (Meta.cpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "direct/ICQDirect2.h"
#include "engine/ICQNet.h"
#include "platform/MyTimer.h"
#include "platform/StringList.h"
#include "platform/Types.h"
#include "protocol/ICQWorks.h"

namespace zv {

// The default login service: the host the ICQ service publishes, and its port.
inline constexpr const char* DefaultICQServer = "login.icq.com";
inline constexpr Word DefaultICQPort = 5190;

enum TInfoType : std::uint8_t {
  INFO_GENERAL = 0,
  INFO_MORE = 1,
  INFO_ABOUT = 2,
  INFO_PASSWORD = 3
};

struct TServerListRecord {
  Cardinal UIN = 0;  // a group: its ID; otherwise the name as a number (0 when it is none)
  std::string Nick;  // at most 255 bytes, like every text of the record
  Word ItemType = 0;
  Word ItemID = 0;
  Word GroupID = 0;
  std::string GroupName;
  std::string Cellular;
  bool Authorized = true;
};
using TServerList = std::vector<TServerListRecord>;
// The records belong to whoever took them with OnServerListRecv; this empties the list.
void FreeServerList(TServerList& List);

class TOFTSessions;
class TPortMapper;
struct TPortMapResult;
class TOFTSession;

class TICQClient : public TObject {
 public:
  TICQClient();
  ~TICQClient() override;

  // ---- Published properties ---------------------------------------------------------------
  bool DisableDirectConnections = false;
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  Word ProxyPort = 0;
  std::string ProxyUserID;
  bool ProxyResolve = false;
  // TLS on the login and session connections, directly or through a SOCKS or HTTPS proxy (not
  // through the HTTP gateway). The certificate must be vouched for by an authority of the
  // system (or of TLSCAFile) for the server's name, or have the fingerprint kept for the server
  // in TLSPins ("HOST:PORT=FINGERPRINT", or "*=FINGERPRINT" for any server); an unknown one is
  // trusted on first use and a changed one refused.
  bool UseTLS = false;
  std::string TLSCAFile;
  TStringList TLSPins;
  bool ProxyAuth = false;
  std::string ProxyPass;
  Cardinal UIN = 0;
  std::string Password;
  TICQLangType ErrorLanguage() const { return FErrorLanguage; }
  // The number (ERR_...) of the last failure reported through OnError with the connection's
  // end: what a program decides by (retry, or ask for the password again); 0 before any.
  int LastFailure() const { return FLastFailure; }
  // Inside OnAuthRequest: the answer is not sent when the handler returns, but later through
  // AnswerAuthorization, when the user has decided (or never).
  void DeferAuthAnswer() { FAuthDeferred = true; }
  // Inside OnOfflineMsgRecv and OnOfflineURLRecv: when the message was sent, in seconds since
  // the epoch (the server's UTC date and time, to the minute); 0 when it gave none that holds.
  std::int64_t OfflineMessageTime() const { return FOfflineTime; }
  // Grants or refuses (with Reason) what UIN asked: the answer a handler deferred.
  void AnswerAuthorization(Cardinal UIN, bool Granted, const std::string& Reason);
  void SetErrorLanguage(TICQLangType Value);
  std::string ICQServer = DefaultICQServer;
  Word ICQPort = DefaultICQPort;
  // Shared by every engine of the process; each new engine resets them to 3000 and 50000.
  static Word PortRangeFirst();
  static Word PortRangeLast();
  static void SetPortRange(Word First, Word Last);
  bool ConvertToPlaintext = false;
  TStringList ContactList;
  TStringList VisibleList;
  TStringList InvisibleList;
  std::string AutoAwayMessage;
  Byte ConnectionTimeout = 0;
  // Where the HTTP gateway is published (the server connection's setting).
  std::string& GatewayServiceHost() { return Net->GatewayServiceHost; }

  // ---- Public state -------------------------------------------------------------------------
  bool LoggedIn() const { return FLoggedIn; }
  Cardinal Status() const { return FStatus; }
  Word FlapSeq() const { return FFlapSeq; }
  Word MetaSeq() const { return FMetaSeq; }
  // The direct-connection manager, from Login to LogOff; none when direct connections are off.
  TDirectControl* DirectControl() const { return FDirectControl.get(); }

  // ---- Events (Sender first; an unset one is skipped) ------------------------------------
  using TStr = const std::string&;
  TNotifyEvent OnLogin;
  TNotifyEvent OnLogOff;
  std::function<void(TObject*, TStr Msg, TStr UIN)> OnMessageRecv;
  std::function<void(TObject*, TStr Description, TStr URL, TStr UIN)> OnURLRecv;
  std::function<void(TObject*, TStr Msg, TStr UIN)> OnOfflineMsgRecv;
  std::function<void(TObject*, TStr Description, TStr URL, TStr UIN)> OnOfflineURLRecv;
  std::function<void(TObject*, const void* Buffer, Cardinal BufLen, bool Incoming)> OnPktParse;
  // A server's certificate no authority vouches for was trusted on first use; its line
  // "HOST:PORT=FINGERPRINT" is in TLSPins now, for the owner to keep.
  std::function<void(TObject*, const std::string& Server, const std::string& Fingerprint)>
      OnTLSFirstUse;
  std::function<void(TObject*, const void* Buffer, Cardinal BufLen, bool Incoming, Cardinal UIN)>
      OnPktDirectParse;
  TNotifyEvent OnConnectionFailed;
  std::function<void(TObject*, TStr UIN, Cardinal Status)> OnStatusChange;
  std::function<void(TObject*, TStr UIN)> OnUserOffline;
  std::function<void(TObject*, TStr UIN)> OnAddedYou;
  std::function<void(TObject*, TStr UIN, TStr NickName, TStr FirstName, TStr LastName, TStr Email,
                     TStr City, TStr State, TStr Phone, TStr Fax, TStr Street, TStr Cellular,
                     TStr Zip, TStr Country, Byte TimeZone, bool PublishEmail)>
      OnUserGeneralInfo;
  std::function<void(TObject*, TStr UIN, TStr WCity, TStr WState, TStr WPhone, TStr WFax,
                     TStr FAddress, TStr WZip, TStr WCountry, TStr WCompany, TStr WDepartment,
                     TStr WPosition, TStr WOccupation, TStr WHomePage)>
      OnUserWorkInfo;
  std::function<void(TObject*, TStr UIN, Word Age, Byte Gender, TStr HomePage, Word BirthYear,
                     Word BirthMonth, Word BirthDay, TStr Lang1, TStr Lang2, TStr Lang3)>
      OnUserInfoMore;
  std::function<void(TObject*, TStr UIN, TStr About)> OnUserInfoAbout;
  std::function<void(TObject*, TStr UIN, TStringList Interests)> OnUserInfoInterests;
  std::function<void(TObject*, TStr UIN, TStringList Emails)> OnUserInfoMoreEmails;
  std::function<void(TObject*, TStr UIN, TStringList Pasts, TStringList Affiliations)>
      OnUserInfoBackground;
  std::function<void(TObject*, TStr UIN, TStr Nick, TStr FirstName, TStr LastName, TStr Email,
                     Word Status, Byte Gender, Byte Age, bool SearchComplete, bool Authorize)>
      OnUserFound;
  TNotifyEvent OnUserNotFound;
  std::function<void(TObject*, TServerList SrvContactList)> OnServerListRecv;
  std::function<void(TObject*, TStr UIN, Word ID, Byte AcceptType, TStr AcceptMsg)>
      OnAdvancedMsgAck;
  std::function<void(TObject*, TStr UIN, Word ID)> OnMsgAck;
  std::function<void(TObject*, TStr UIN)> OnNewUINRegistered;
  TNotifyEvent OnNewUINRefused;
  std::function<void(TObject*, TStr UIN, Word ID, Byte RespStatus, TStr Msg)> OnAutoMsgResponse;
  TNotifyEvent OnUnregisterOk;
  TNotifyEvent OnUnregisterBadPassword;
  std::function<void(TObject*, TStr UIN, TStringList ContactList)> OnContactListRecv;
  std::function<void(TObject*, TStr UIN, TStr Reason)> OnContactListRequest;
  std::function<void(TObject*, Word ID)> OnDirectPacketAck;
  // A contact's direct message connection is up (opened by either side).
  std::function<void(TObject*, Cardinal UIN)> OnDirectConnected;
  TNotifyEvent OnSMSRefused;
  std::function<void(TObject*, TStr Source, TStr Network, TStr MsgId, bool Deliverable)> OnSMSAck;
  std::function<void(TObject*, TStr UIN, Word Port, TStr InternalIP, TStr ExternalIP, Byte ProtoVer,
                     Byte UserCaps)>
      OnOnlineInfo;
  std::function<void(TObject*, TErrorType ErrorType, TStr ErrorMsg)> OnError;
  std::function<void(TObject*, TStr Source, TStr SmsSender, TStr Time, TStr Text)> OnSMSReply;
  std::function<void(TObject*, TInfoType InfoType, bool ChangedOk)> OnInfoChanged;
  TNotifyEvent OnAuthorizationChangedOk;
  std::function<void(TObject*, TStr UIN, bool Granted, TStr Reason)> OnAuthResponse;
  std::function<void(TObject*, TStr UIN, std::string& Reason, bool& Authorize)> OnAuthRequest;
  std::function<void(TObject*, Word ErrorCode)> OnSSLChangeResponse;
  std::function<void(TObject*, const TFTRequestRec& RequestRec)> OnFTRequest;
  std::function<void(TObject*, TStr UIN, TStr NickName, TStr FirstName, TStr LastName, TStr Email,
                     bool UserFound, bool AuthRequired)>
      OnUserInfoShort;
  // File transfer over direct connections (Direct.cpp).
  std::function<void(TObject*, Cardinal UIN, Cardinal FileCount, Cardinal TotalBytes,
                     Cardinal Speed, TStr NickName)>
      OnFTInit;
  std::function<void(TObject*, const TFTStartRec& StartRec, TStr FileName, Cardinal FileSize,
                     Cardinal Speed)>
      OnFTStart;
  // Data is valid only during the event.
  std::function<void(TObject*, Cardinal UIN, const void* Data, Cardinal DataLen, bool LastPacket)>
      OnFTFileData;
  // The sender's connection ended before the file being received was complete.
  std::function<void(TObject*, Cardinal UIN, TStr FileName, Cardinal Received, Cardinal FileSize)>
      OnFTAbort;
  // The peer refused a file request of ours (SendFileDirect), with its reason (may be empty).
  std::function<void(TObject*, Cardinal UIN, TStr Reason)> OnFTRefused;
  std::function<void(TObject*, Cardinal UIN, const TSendFileRec& SendFileRec)> OnSendFileStart;
  // Fill Data with up to 8,191 bytes, set DataLen, and IsLastPacket with the file's last block.
  std::function<void(TObject*, Cardinal UIN, std::uint8_t* Data, Cardinal& DataLen,
                     bool& IsLastPacket)>
      OnSendFileData;
  std::function<void(TObject*, Cardinal UIN, const TSendFileRec& SendFileRec, bool Aborted)>
      OnSendFileFinish;
  // File transfer with today's clients (OFT.cpp): an offer of FileCount files (FileName the
  // first's, TotalSize in all); each step of a transfer (connecting, reverse, proxy, ...); its
  // end (Detail: the received files' paths, one a line, or why it failed).
  std::function<void(TObject*, Cardinal UIN, TStr FileName, std::uint32_t TotalSize,
                     Word FileCount)>
      OnOFTOffer;
  std::function<void(TObject*, Cardinal UIN, bool Sending, TStr Step)> OnOFTStep;
  std::function<void(TObject*, Cardinal UIN, bool Sending, bool Completed, TStr Detail)>
      OnOFTFinish;
  // The home router was asked to forward Port (PortMapping): mapped by Method ("NAT-PMP" or
  // "UPnP") to External ("address:port"), or not, and why.
  std::function<void(TObject*, Word Port, bool Mapped, TStr Method, TStr External, TStr Why)>
      OnPortMapping;
  // A contact began typing to us (State 2), paused (1) or stopped (0).
  std::function<void(TObject*, TStr UIN, Word State)> OnTyping;
  // What a contact's presence says beside its status: its note (empty: none) and how long it
  // has been idle (0: not idle). With every presence notice.
  std::function<void(TObject*, TStr UIN, TStr Note, Word IdleMinutes)> OnPresenceExtra;

  // ---- Sign-on and connection (ICQClient.cpp) -----------------------------------------------
  void Login(Cardinal Status, bool Birthday = false);
  void LogOff();
  void Disconnect();
  void SendKeepAlive();

  // ---- Presence (Presence.cpp) ----------------------------------------------------------------
  void SetStatus(Cardinal NewStatus);
  // The line of text published with the status (kept for the next sign-on too).
  void SetStatusNote(const std::string& Note);
  const std::string& StatusNote() const { return FStatusNote; }
  // The user has been away from the keyboard for Seconds (0: back); published now and at the
  // next sign-on, counting on.
  void SetIdleTime(Cardinal Seconds);
  // Tells UIN that we type (TYPING_BEGUN), paused (TYPING_PAUSED) or stopped (TYPING_STOPPED).
  // The same state again within a second is not sent. False when offline or not sent.
  bool SendTyping(Cardinal UIN, Word State);
  void AddContacts(const std::vector<Cardinal>& UINs);
  bool AddContactVisible(Cardinal UIN);
  bool AddContactInvisible(Cardinal UIN);
  void RemoveContact(Cardinal UIN);
  void RemoveContactVisible(Cardinal UIN);
  void RemoveContactInvisible(Cardinal UIN);

  // ---- Messaging (Messaging.cpp) --------------------------------------------------------------
  void SendMessage(Cardinal UIN, const std::string& Msg);
  void SendURL(Cardinal UIN, const std::string& URL, const std::string& Description);
  bool SendContacts(Cardinal UIN, const TStringList& Contacts, Word ID);
  bool RequestContacts(Cardinal UIN, const std::string& Reason, Word ID);
  void RequestAwayMsg(Cardinal UIN, Word ID, Byte MsgType);
  void SendAuthRequest(Cardinal UIN, const std::string& Reason);

  // ---- Direct connections and file transfer (Direct.cpp) -------------------------------------
  // Each returns 0 or false, doing nothing, without a direct-connection manager.
  Word SendMessageDirect(Cardinal UIN, const std::string& Msg, bool WithGUID = false);
  Word SendContactsDC(Cardinal UIN, const TStringList& Contacts);
  Word RequestContactsDC(Cardinal UIN, const std::string& Reason);
  // Asks for the away message (MsgType as for RequestAwayMsg); the answer comes as
  // OnDirectPacketAck and OnAutoMsgResponse with the returned ID.
  Word RequestAwayMsgDirect(Cardinal UIN, Byte MsgType);
  // Opens the message connection when needed, waiting up to about 3 s (serving the loop).
  bool DirectConnectionEstablished(Cardinal UIN);
  // Whether the message connection to UIN is up, without opening one.
  bool DirectConnectionOpen(Cardinal UIN) const;
  // Starts opening the message connection to UIN and returns at once; OnDirectConnected tells
  // when it is up. False when there is nowhere to connect to.
  bool ConnectDirect(Cardinal UIN);
  // FileNames: one path per line.
  Word SendFileDirect(Cardinal UIN, const std::string& FileNames, const std::string& Description);
  bool AnswerFTRequest(const TFTRequestRec& RequestRec, bool Accept, const std::string& Reason);

  // ---- File transfer with today's clients (OFT.cpp) -------------------------------------------
  // Offers Files to UIN; false when offline, when a transfer to UIN runs, or a file cannot be
  // read or is over 4 GiB - 1 (all together too).
  bool SendFileOFT(Cardinal UIN, const std::vector<std::string>& Files);
  // Answers UIN's offer: the files go into Dir; or no.
  bool AcceptFileOFT(Cardinal UIN, const std::string& Dir);
  bool DeclineFileOFT(Cardinal UIN);
  // Ends UIN's transfers, both ways.
  bool CancelFileOFT(Cardinal UIN);
  // The rendezvous proxy (empty: the server's host) and its port.
  std::string OFTProxyHost;
  Word OFTProxyPort = 5190;
  // Files go through the proxy only: the other side never learns this side's address.
  bool OFTAlwaysProxy = false;
  // Ask the home router (NAT-PMP, UPnP) to forward the ports this side listens on for direct
  // connections and files; the mappings go at sign-off.
  bool PortMapping = false;
  // Asks for Port when PortMapping is on (false when off): Then runs on the main thread with the
  // answer, unless Owner is forgotten first (ForgetPortMapping).
  bool MapPort(Word Port, const void* Owner, std::function<void(const TPortMapResult&)> Then);
  void UnmapPort(Word Port);
  void ForgetPortMapping(const void* Owner);
  // Removes every forwarding from the router and returns when that is done (bounded by the
  // mapper's own time-outs). For a process that leaves without destroying the engine.
  void StopPortMapping();
  // A channel-2 ICBM (SNAC 04,06 data) to the server; false when offline.
  bool SendRendezvous(Cardinal ToUIN, const std::string& ICBM);
  bool StartFileReceive(const TFTStartRec& StartRec);
  void StopFileSend(Cardinal UIN);
  void CancelFileReceive(Cardinal UIN);

  // ---- Server-stored list (ServerList.cpp) ----------------------------------------------------
  void RequestContactList();
  void SSLEditStart(bool Import = false);
  void SSLEditEnd();
  void SSLAddGroup(const std::string& Name, Word GroupID);
  void SSLDeleteGroup(const std::string& Name, Word GroupID);
  void SSLAddContact(Word GroupID, Word ItemID, const std::string& UIN, const std::string& Nick,
                     const std::string& Cellular, bool AwaitAuth, bool Update);
  void SSLDeleteContact(Word GroupID, Word ItemID, const std::string& UIN, const std::string& Nick,
                        const std::string& Cellular, bool AwaitAuth);
  void SSLAddListEntry(Word ItemID, const std::string& UIN, Word ItemType);
  void SSLDeleteListEntry(Word ItemID, const std::string& UIN, Word ItemType);

  // ---- Meta service and registration (Meta.cpp) -----------------------------------------------
  void RequestInfo(Cardinal UIN);
  void SearchByUIN(Cardinal UIN);
  void SearchByMail(const std::string& Email);
  void SearchByName(const std::string& FirstName, const std::string& LastName,
                    const std::string& NickName, const std::string& Email);
  void SearchRandom(Word Group);
  void SearchWhitePages(const std::string& FirstName, const std::string& LastName,
                        const std::string& NickName, const std::string& Email, Word MinAge,
                        Word MaxAge, Byte Gender, const std::string& Language,
                        const std::string& City, const std::string& Country,
                        const std::string& Company, const std::string& Department,
                        const std::string& Position, const std::string& Occupation,
                        const std::string& Organization, const std::string& OrganizationKeywords,
                        const std::string& Past, const std::string& PastKeywords,
                        const std::string& Keywords, bool OnlineOnly);
  void SetSelfInfoGeneral(const std::string& NickName, const std::string& FirstName,
                          const std::string& LastName, const std::string& Email,
                          const std::string& City, const std::string& State,
                          const std::string& Phone, const std::string& Fax,
                          const std::string& Street, const std::string& Cellular,
                          const std::string& Zip, const std::string& Country, Byte TimeZone,
                          bool PublishEmail);
  void SetSelfInfoMore(Word Age, Byte Gender, const std::string& HomePage, Word BirthYear,
                       Byte BirthMonth, Byte BirthDay, const std::string& Lang1,
                       const std::string& Lang2, const std::string& Lang3);
  void SetSelfInfoAbout(const std::string& About);
  void ChangePassword(const std::string& NewPassword);
  void SetAuthorization(bool AuthRequired, bool WebAware);
  void UnregisterUIN(const std::string& Password);
  void SendSMS(const std::string& Destination, const std::string& Text);
  void RegisterNewUIN(const std::string& Password);

 private:
  friend class TICQClientProbe;  // tests and fuzz targets feed frames straight in
  friend class TOFTSession;      // its own address: the server connection's local end
  std::unique_ptr<TOFTSessions> OFT;
  std::unique_ptr<TPortMapper> Mapper;

  // Sign-on (ICQClient.cpp).
  void CopySettingsToNet();
  void Send(const TRawPacket& Pkt);
  // Builds one frame with Build and sends it, only while signed on.
  template <class TBuild>
  void SendOnline(TBuild Build) {
    if (!FLoggedIn) return;
    TRawPacket p;
    Build(p);
    Send(p);
  }
  // Counts the engine's own events running now: the engine is not destroyed inside them.
  struct TEventScope {
    explicit TEventScope(int& D) : Depth(D) { ++Depth; }
    ~TEventScope() { --Depth; }
    TEventScope(const TEventScope&) = delete;
    TEventScope& operator=(const TEventScope&) = delete;
    int& Depth;
  };
  int EventDepth = 0;

  void ReportFailure(TErrorType Type, int Number, const std::string& Suffix = std::string());
  void ReportRefusal(std::uint32_t Code);
  void ConnectionLost();
  void Closed();
  void Timeout();
  void HandleServerHello(const TFlapHeader& Header);
  void HandleLoginReply(TRawPacket& Pkt, std::uint32_t End);
  void FinishSignOn();
  void SendStatusPacket();

  // Dispatch (Dispatch.cpp).
  void HandlePacket(const TFlapHeader& Header, const std::uint8_t* Data);
  void HandleSNAC(TRawPacket& Pkt, const TFlapHeader& Header);

  // Presence (Presence.cpp).
  void HandleUserOnline(TRawPacket& Pkt);
  void HandleUserOffline(TRawPacket& Pkt);

  // Messaging (Messaging.cpp).
  void HandleIncomingMessage(TRawPacket& Pkt, const TFlapHeader& Header);
  void HandleChannel1Message(TRawPacket& Pkt, const std::string& UIN);
  void HandleChannel2Message(TRawPacket& Pkt, const std::string& UIN, std::uint32_t Cookie1,
                             std::uint16_t Cookie2, const TFlapHeader& Header);
  void HandleChannel4Message(TRawPacket& Pkt, const std::string& UIN, const TFlapHeader& Header);
  // The classic message types (authorization, "you were added", contacts); false for others.
  bool ReportClassicMessage(std::uint32_t TypeWord, const std::string& Text,
                            const std::string& UIN);
  void AnswerAuthRequest(const std::string& UIN, std::string Reason);
  void HandlePeerAck(TRawPacket& Pkt);
  void HandleServerAck(TRawPacket& Pkt);
  void HandleOfflineMessage(TRawPacket& Pkt);
  // Seconds since the epoch of a UTC date and time; 0 for one that does not exist.
  static std::int64_t UTCSeconds(unsigned Year, unsigned Month, unsigned Day, unsigned Hour,
                                 unsigned Minute);
  void HandleOfflineDone();
  void HandleAuthRequest(TRawPacket& Pkt);
  void HandleAuthResponse(TRawPacket& Pkt);
  void HandleAddedYou(TRawPacket& Pkt);
  void ReportMessage(Byte Type, std::string Msg, const std::string& UIN, bool Offline);

  // Direct connections (Direct.cpp).
  void CreateDirectControl();
  // Ends the manager; inside its own events it goes once they have returned.
  void ResetDirectControl();
  void DecodePeerMessage(TObject* Socket, Cardinal UIN, std::uint8_t* Packet, std::size_t Len);
  void UpdateOwnAddress();

  // Server-stored list (ServerList.cpp).
  void HandleServerList(TRawPacket& Pkt);
  void HandleSSLChange(TRawPacket& Pkt);

  // Meta service (Meta.cpp).
  void HandleMetaReply(TRawPacket& Pkt);
  void HandleInfoReply(TRawPacket& Pkt);
  // The directory's blocks about a user (general, work, more...): false for other subtypes.
  bool ReportUserBlock(Word Subtype, const std::string& Who, TWireReader& In);
  void ReportFound(Word Subtype, bool Ok, TWireReader& In);
  void HandleRegistrationRefused();
  void HandleNewUIN(TRawPacket& Pkt);
  std::string RequestedUIN(Word Seq) const;

  std::unique_ptr<TICQNet> Net;
  std::unique_ptr<TMyTimer> ConnTimer;
  std::unique_ptr<TDirectControl> FDirectControl;
  // Contacts whose online information says they read UTF-8 message texts.
  std::unordered_set<Cardinal> FUTF8Contacts;
  TICQLangType FErrorLanguage = LANG_EN;
  bool FLoggedIn = false;
  Cardinal FStatus = 0;
  std::string FStatusNote;
  std::chrono::steady_clock::time_point FIdleSince{};  // the epoch: not idle
  struct TTypingSent {
    Word State = 0;
    std::chrono::steady_clock::time_point At{};
  };
  std::unordered_map<Cardinal, TTypingSent> FTypingSent;
  void SendPresenceExtras();
  void HandleTyping(TRawPacket& Pkt);
  Word FFlapSeq = 0;
  int FLastFailure = 0;
  bool FAuthDeferred = false;
  std::int64_t FOfflineTime = 0;
  // The end of the frame being read: its bytes are Data[0, FFrameEnd) of the packet.
  std::size_t FFrameEnd = 0;
  // The bytes of the frame not read yet.
  std::string_view Unread(const TRawPacket& Pkt) const {
    return Pkt.Len < FFrameEnd ? std::string_view(reinterpret_cast<const char*>(Pkt.Data) + Pkt.Len,
                                                  FFrameEnd - Pkt.Len)
                               : std::string_view();
  }
  Word FMetaSeq = 2;
  Word DirectSeq = 0;
  std::string LoginCookie;
  bool FirstConnect = false;
  bool Redirected = false;  // this sign-on has followed its one redirect
  // The contacts of the server-stored lists received: with the client-side lists, whose
  // notices keep direct-connection data.
  std::unordered_set<Cardinal> ServerListContacts;
  bool IsContact(Cardinal UIN) const;
  std::chrono::steady_clock::time_point SignOnDeadline;
  bool Registering = false;
  std::string RegPassword;
  Cardinal DCCookie = 0;
  TStringList InfoRequests;
  std::mt19937 Random;
};

// Lets one more party follow an event of the engine: Listener runs after whatever the slot ran
// before (both hear the event, with the same parameters, the earlier first).
template <class... A>
void Follow(std::function<void(TObject*, A...)>& Slot,
            std::function<void(TObject*, A...)> Listener) {
  Slot = [Earlier = std::move(Slot), Listener = std::move(Listener)](TObject* Sender, A... Args) {
    if (Earlier) Earlier(Sender, Args...);
    Listener(Sender, Args...);
  };
}

}  // namespace zv
