#include "engine/ICQClient.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/OFT.h"
#include "net/Listener.h"
#include "net/PortMapper.h"
#include "platform/MainThread.h"

namespace zv {

void FreeServerList(TServerList& List) { List.clear(); }

Word TICQClient::PortRangeFirst() { return zv::PortRangeFirst(); }
Word TICQClient::PortRangeLast() { return zv::PortRangeLast(); }
void TICQClient::SetPortRange(Word First, Word Last) { zv::SetPortRange(First, Last); }

TICQClient::TICQClient()
    : Net(std::make_unique<TICQNet>()),
      ConnTimer(std::make_unique<TMyTimer>()),
      Random(static_cast<std::mt19937::result_type>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count())) {
  // The port range is the process's (3000-50000 until set): a new engine leaves it as it is.
  Net->OnError = [this](TObject*, TErrorType Type, const std::string& Msg) {
    TEventScope scope(EventDepth);
    if (OnError) OnError(this, Type, Msg);
  };
  Net->OnHandlePkt = [this](const TFlapHeader& H, const std::uint8_t* D) {
    TEventScope scope(EventDepth);
    HandlePacket(H, D);
  };
  Net->OnClosed = [this](TObject*) {
    TEventScope scope(EventDepth);
    Closed();
  };
  Net->OnConnectionLost = [this](TObject*) {
    TEventScope scope(EventDepth);
    ConnectionLost();
  };
  Net->TLSPinFor = [this](const std::string& HostPort) {
    std::string pin = TLSPins.Values(HostPort);
    return pin.empty() ? TLSPins.Values("*") : pin;
  };
  Net->OnTLSFirstUse = [this](const std::string& HostPort, const std::string& Fingerprint) {
    TEventScope scope(EventDepth);
    TLSPins.SetValue(HostPort, Fingerprint);
    if (OnTLSFirstUse) OnTLSFirstUse(this, HostPort, Fingerprint);
  };
  Net->OnPktParse = [this](TObject*, const void* B, Cardinal L, bool In) {
    TEventScope scope(EventDepth);
    if (OnPktParse) OnPktParse(this, B, L, In);
  };
  if (ICQPort == 0) ICQPort = DefaultICQPort;
  if (ICQServer.empty()) ICQServer = DefaultICQServer;
  ConnTimer->SetEnabled(false);
  ConnTimer->SetOnTimer([this](TObject*) {
    TEventScope scope(EventDepth);
    Timeout();
  });
  FFlapSeq = static_cast<Word>(std::uniform_int_distribution<int>(0, 0xAAA9)(Random));
  OFT = std::make_unique<TOFTSessions>(*this);
}

TICQClient::~TICQClient() {
  if (EventDepth > 0) {
    // The caller's handler would go on inside an engine that is gone.
    std::fprintf(stderr,
                 "fatal: the engine was destroyed inside one of its own events (destroy it "
                 "after the event has returned)\n");
    std::abort();
  }
  OFT.reset();
  ResetDirectControl();
  Mapper.reset();  // its mappings go
  Net->OnClosed = nullptr;
  Net->OnConnectionLost = nullptr;
  Net->OnError = nullptr;
  Net.reset();
  ConnTimer->SetOnTimer(nullptr);
  ConnTimer.reset();
}

void TICQClient::SetErrorLanguage(TICQLangType Value) {
  FErrorLanguage = Value;
  Net->ErrorLanguage = Value;
}

void TICQClient::Send(const TRawPacket& Pkt) { Net->SendData(Pkt.Data, Pkt.Len); }

void TICQClient::CopySettingsToNet() {
  Net->Host = ICQServer;
  Net->Port = ICQPort;
  Net->ProxyType = ProxyType;
  Net->ProxyHost = ProxyHost;
  Net->ProxyPort = ProxyPort;
  Net->ProxyUserID = ProxyUserID;
  Net->ProxyAuth = ProxyAuth;
  Net->ProxyPass = ProxyPass;
  Net->ProxyResolve = ProxyResolve;
  Net->ErrorLanguage = FErrorLanguage;
  Net->UseTLS = UseTLS;
  Net->TLSCAFile = TLSCAFile;
  Net->TLSPinKey = ICQServer + ":" + std::to_string(ICQPort);
  Net->TLSTrustFirstUse = true;
}

void TICQClient::Login(Cardinal NewStatus, bool Birthday) {
  CreateDirectControl();
  DirectSeq = static_cast<Word>(std::uniform_int_distribution<int>(0, 65534)(Random));
  FMetaSeq = 2;
  LoginCookie.clear();
  FLastFailure = 0;
  FUTF8Contacts.clear();
  FirstConnect = true;
  FStatus = NewStatus;
  if (Birthday) FStatus |= S_BIRTHDAY;
  FLoggedIn = false;
  Registering = false;
  Redirected = false;
  if (UseTLS && ProxyType == P_HTTP) {
    // The gateway carries frames in plain HTTP: signing on through it would drop the TLS the
    // user asked for without a word.
    if (OnError)
      OnError(this, E_GATEWAY,
              FErrorLanguage == LANG_RU
                  ? "TLS не работает через HTTP-шлюз: выберите другой тип прокси или отключите TLS"
                  : "TLS cannot be used through the HTTP gateway: choose another proxy type or "
                    "turn TLS off");
    if (OnConnectionFailed) OnConnectionFailed(this);
    return;
  }
  CopySettingsToNet();
  ConnTimer->SetInterval(static_cast<Cardinal>(ConnectionTimeout) * 1000);
  ConnTimer->SetEnabled(false);
  SignOnDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(ConnectionTimeout);
  if (ConnectionTimeout != 0) ConnTimer->SetEnabled(true);
  Net->Connect();
}

void TICQClient::LogOff() {
  TRawPacket p;
  BuildSignOff(p, FFlapSeq);
  Send(p);
  // A short pause that keeps the loop going, so the sign-off leaves before the drop.
  WaitServing([] { return false; }, std::chrono::milliseconds(10));
  Disconnect();
  ResetDirectControl();
  ConnTimer->SetEnabled(false);
  if (OnLogOff) OnLogOff(this);
}

void TICQClient::Disconnect() {
  if (OFT) OFT->Clear();
  if (Mapper) Mapper->UnmapAll();
  ConnTimer->SetEnabled(false);
  Net->Disconnect();
  if (OnConnectionFailed) OnConnectionFailed(this);
}

void TICQClient::SendKeepAlive() {
  if (!FLoggedIn) return;
  TRawPacket p;
  BuildKeepAlive(p, FFlapSeq);
  Send(p);
}

void TICQClient::ConnectionLost() {
  FLoggedIn = false;
  if (OFT) OFT->ServerLost();
  ConnTimer->SetEnabled(false);
  if (OnConnectionFailed) OnConnectionFailed(this);
}

void TICQClient::Closed() {
  ConnTimer->SetEnabled(false);
  if (OFT) OFT->ServerLost();
  if (FLoggedIn) {
    FLoggedIn = false;
    if (OnConnectionFailed) OnConnectionFailed(this);
  }
}

void TICQClient::Timeout() {
  ConnTimer->SetEnabled(false);
  Net->Disconnect();
  if (OnError) OnError(this, E_TIMEOUT, ErrorText(FErrorLanguage, ERR_TIMEOUT));
  if (OnConnectionFailed) OnConnectionFailed(this);
}

void TICQClient::ReportFailure(TErrorType Type, int Number, const std::string& Suffix) {
  FLastFailure = Number;
  if (OnError) OnError(this, Type, ErrorText(FErrorLanguage, Number) + Suffix);
  ConnectionLost();
}

void TICQClient::ReportRefusal(std::uint32_t Code) {
  switch (Code) {
    case 0x0001:  // unknown UIN
    case 0x0004:  // wrong password
    case 0x0005:
    case 0x0006:
      ReportFailure(E_LOGIN, ERR_BAD_PASSWORD);
      break;
    case 0x0018:  // signing on too often
    case 0x001D:
      ReportFailure(E_LOGIN, ERR_TOO_OFTEN);
      break;
    default:
      ReportFailure(E_LOGIN, ERR_MALFORMED_LOGIN, " (0x" + ToHexText(Code, 4) + ")");
      break;
  }
}

void TICQClient::HandleServerHello(const TFlapHeader& Header) {
  if (Header.DataLen != 4) {
    FirstConnect = false;
    return;
  }
  TRawPacket p;
  if (Registering) {
    BuildHello(p, FFlapSeq);
    Send(p);
    BuildRegisterUser(p, RegPassword, FFlapSeq);
    Send(p);
    return;
  }
  if (FirstConnect)
    BuildLogin(p, UIN, Password, FFlapSeq);
  else
    BuildCookie(p, LoginCookie, FFlapSeq);
  Send(p);
  FirstConnect = false;
}

void TICQClient::HandleLoginReply(TRawPacket& Pkt, std::uint32_t End) {
  std::uint16_t type = 0;
  ReadTLVText(Pkt, type);
  if (type != 1) {
    ReportFailure(E_PROTOCOL, ERR_MALFORMED_LOGIN);
    Net->Disconnect();
    return;
  }
  std::string bos = ReadTLVText(Pkt, type);
  if (type != 5) {
    // A refusal: its TLVs in any order. The error code (TLV 8) decides; an address for help
    // (TLV 4) alone means a wrong password. The server closes the connection.
    bool help = false;
    std::string value = std::move(bos);
    for (;;) {
      if (type == 8) {
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < value.size() && i < 4; ++i)
          code = code << 8 | static_cast<unsigned char>(value[i]);
        ReportRefusal(code);
        return;
      }
      help = help || type == 4;
      if (Pkt.Len + 4u > End || Pkt.Len > ReadBound) break;
      value = ReadTLVText(Pkt, type);
    }
    if (help) {
      ReportFailure(E_LOGIN, ERR_BAD_PASSWORD);
      return;
    }
    ReportFailure(E_PROTOCOL, ERR_MALFORMED_LOGIN);
    Net->Disconnect();
    return;
  }
  LoginCookie = ReadTLVText(Pkt, type);
  if (type != 6 || Redirected) {
    // One redirect a sign-on: a session server that redirects again is not followed.
    ReportFailure(E_PROTOCOL, ERR_MALFORMED_LOGIN);
    Net->Disconnect();
    return;
  }
  Redirected = true;
  // Redirect: say goodbye to the login service, then go to the session server.
  TRawPacket bye;
  BeginFLAP(bye, 4, FFlapSeq);
  EndFLAP(bye);
  Send(bye);
  Net->Disconnect();
  CopySettingsToNet();
  std::size_t colon = bos.find(':');
  std::string host = colon == std::string::npos ? std::string() : bos.substr(0, colon);
  std::string port = colon == std::string::npos ? std::string() : bos.substr(colon + 1);
  bool portOk = !port.empty() && port.size() <= 5 &&
                port.find_first_not_of("0123456789") == std::string::npos;
  unsigned long portValue = portOk ? std::stoul(port) : 0;
  if (!portOk || portValue < 1 || portValue > 65535) {
    ReportFailure(E_PROTOCOL, ERR_MALFORMED_LOGIN);
    return;
  }
  Net->Host = host;
  Net->Port = static_cast<Word>(portValue);
  // The session server is vouched for by the login server's pin, never taken on first use.
  Net->TLSTrustFirstUse = false;
  // The sign-on's time limit runs on across the redirect (closing the login connection
  // stopped the timer): what is left of it.
  if (ConnectionTimeout != 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        SignOnDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Timeout();
      return;
    }
    ConnTimer->SetInterval(static_cast<Cardinal>(left.count()));
    ConnTimer->SetEnabled(true);
  }
  Net->Connect();
}

void TICQClient::SendStatusPacket() {
  DCCookie =
      static_cast<Cardinal>(std::uniform_int_distribution<std::uint32_t>(0, 0x7FFFFFFE)(Random));
  TRawPacket p;
  if (FDirectControl) {
    UpdateOwnAddress();
    // The cookie as the manager holds cookies: read little-endian from online information.
    // The handshakes we open write it big-endian, which gives the bytes of our status block in
    // reverse, as classic peers read it there and expect it.
    FDirectControl->OwnCookie = Swap32(DCCookie);
    BuildSetStatus(p, FStatus, FDirectControl->Own.ExternalIP,
                   ProxyType == P_NONE ? FDirectControl->ListenPort : 0, DCCookie, ProxyType,
                   FFlapSeq);
  } else {
    BuildSetStatus(p, FStatus, 0, 0, 0, ProxyType, FFlapSeq);
  }
  Send(p);
}

void TICQClient::FinishSignOn() {
  TRawPacket p;
  BuildSetUserInfo(p, FFlapSeq);
  Send(p);
  for (const std::string& uin : ContactList.Strings()) {
    BuildAddContact(p, uin, FFlapSeq);
    Send(p);
  }
  if ((FStatus & 0xCFFCFFFF) == S_INVISIBLE)
    BuildAddVisible(p, VisibleList, FFlapSeq);
  else
    BuildAddInvisible(p, InvisibleList, FFlapSeq);
  Send(p);
  SendStatusPacket();
  SendPresenceExtras();
  BuildReady(p, FFlapSeq);
  Send(p);
  BuildReqOfflineMsgs(p, UIN, FFlapSeq, FMetaSeq);
  Send(p);
  FLoggedIn = true;
  ConnTimer->SetEnabled(false);
  InfoRequests.Clear();
  if (OnLogin) OnLogin(this);
}

}  // namespace zv
