#include "direct/DirectControl.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Clock.h"
#include "platform/MainThread.h"

namespace zv {

namespace {

const char TextOverrun[] = "Buffer Overrun Error";
const char TextVersion[] =
    "Can not estabilish direct connection due to client using an unsupported protocol version.";
const char TextSecurity[] = "Can not estabilish direct connection due to security issues.";
const char TextProxy[] =
    "Can not estabilish direct connection due to client using an unsupported proxy type.";
const char TextPacket[] = "Can not estabilish direct connection due to Packet Error.";

}  // namespace

// ---- TicqBaseDC ---------------------------------------------------------------------------------

TicqBaseDC::TEventGuard::TEventGuard(TicqBaseDC& C) : Conn(C) {
  ++Conn.EventDepth;
  Conn.DCM->EnterEvent();
}

TicqBaseDC::TEventGuard::~TEventGuard() {
  TicqDCM* m = Conn.DCM;
  if (--Conn.EventDepth == 0 && Conn.Released) m->SweepReleased();
  m->LeaveEvent();
}

TicqBaseDC::TicqBaseDC(TicqDCM& Owner, bool IsIncoming, std::unique_ptr<TMySocket> Sock)
    : DCM(&Owner),
      Incoming(IsIncoming),
      ProxyType(Owner.ProxyType),
      Socket(std::move(Sock)),
      OwnUIN(Owner.OwnUIN) {
  BindSocket(*Socket);
}

TicqBaseDC::~TicqBaseDC() {
  FileListener.reset();
  Socket.reset();  // the socket frees itself once its running report, if any, has returned
}

void TicqBaseDC::BindSocket(TMySocket& Sock) {
  // Every event of a released connection is dropped; the others run counted as its own.
  auto on = [this](void (TicqBaseDC::*Handler)()) {
    return [this, Handler](TObject*) {
      if (Released) return;
      TEventGuard g(*this);
      (this->*Handler)();
    };
  };
  Sock.OnConnect = on(&TicqBaseDC::SocketConnected);
  Sock.OnConnectError = on(&TicqBaseDC::CloseConnection);
  Sock.OnDisconnect = on(&TicqBaseDC::SocketDisconnected);
  // Socket-level errors of peer connections are not forwarded: the connection ends as if the
  // peer had closed it (a reset shows up as a failed send), transfers reporting their abort.
  Sock.OnError = [disconnected = on(&TicqBaseDC::SocketDisconnected)](
                     TObject* Sender, TErrorType, const std::string&) { disconnected(Sender); };
  Sock.OnDataAvailable = [this](TObject*, int, const void* Buffer, std::size_t Len) {
    if (Released) return;
    TEventGuard g(*this);
    Receive(static_cast<const std::uint8_t*>(Buffer), Len);
  };
  Sock.OnDataSent = on(&TicqBaseDC::SocketDataSent);
  Sock.OnLowWater = on(&TicqBaseDC::SocketLowWater);
}

void TicqBaseDC::ReportError(TErrorType ErrorType, const std::string& ErrorMsg) {
  DCM->ConnectionError(ErrorType, ErrorMsg);
}

void TicqBaseDC::Touch() {
  if (UserRec) UserRec->LastActivity = GetTickCount();
}

void TicqBaseDC::Notify(Cardinal State) {
  TransferState = State;
  DCM->TransferStateChanged(*this);
}

bool TicqBaseDC::SendPacket(const TRawPacket& Pkt) { return SendPacket(Pkt.Data, Pkt.Len); }

bool TicqBaseDC::SendPacket(const std::uint8_t* Body, std::size_t Len) {
  if (Released) return false;
  if (!Socket->Connected()) {
    CloseConnection();
    return false;
  }
  std::uint8_t frame[2 + MaxPeerBody];
  if (Len > MaxPeerBody) Len = MaxPeerBody;
  frame[0] = static_cast<std::uint8_t>(Len);
  frame[1] = static_cast<std::uint8_t>(Len >> 8);
  std::memcpy(frame + 2, Body, Len);
  Socket->SendData(frame, Len + 2);
  Touch();
  DCM->ReportParse(frame, Len + 2, false, RemoteUIN);
  return true;
}

std::uint8_t* TicqBaseDC::Writable(const std::uint8_t* P, std::size_t Len) {
  if (P != Packet) std::memcpy(Packet, P, Len);
  return Packet;
}

void TicqBaseDC::Dispatch(const std::uint8_t* P, std::size_t Len) {
  if (!HandlePacket(P, Len) && !Released) DCM->DirectPacket(*this, P, Len);
}

void TicqBaseDC::Receive(const std::uint8_t* Data, std::size_t Len) {
  Touch();
  while (Len > 0 && !Released) {
    if (Collected == 0 && Len >= 2) {
      // A packet that lies whole in the received block is handled where it lies.
      Cardinal expect = static_cast<Cardinal>(Data[0]) | static_cast<Cardinal>(Data[1]) << 8;
      if (expect <= MaxPeerBody && Len >= expect + 2) {
        Dispatch(Data, expect + 2);
        Data += expect + 2;
        Len -= expect + 2;
        continue;
      }
    }
    if (Collected < 2) {
      Packet[Collected++] = *Data++;
      --Len;
      if (Collected < 2) continue;
      Expected = static_cast<Cardinal>(Packet[0]) | static_cast<Cardinal>(Packet[1]) << 8;
      if (Expected > MaxPeerBody) {
        ReportError(E_PEER, TextOverrun);
        CloseConnection();
        return;
      }
    }
    std::size_t take = std::min<std::size_t>(Expected + 2 - Collected, Len);
    std::memcpy(Packet + Collected, Data, take);
    Collected += static_cast<Cardinal>(take);
    Data += take;
    Len -= take;
    if (Collected == Expected + 2) {
      std::size_t total = Collected;
      Collected = 0;
      Expected = 0;
      Dispatch(Packet, total);
    }
  }
}

std::uint32_t TicqBaseDC::InitPort() const { return DCM->Own.Port; }

void TicqBaseDC::SendOwnInit(Cardinal Receiver, std::uint32_t InitPortValue, std::uint8_t TCPFlag,
                             Cardinal Cookie) {
  TPeerInit init;
  init.ReceiverUIN = Receiver;
  init.Port = InitPortValue;
  init.Port2 = InitPortValue;
  init.SenderUIN = OwnUIN;
  init.ExternalIP = DCM->Own.ExternalIP;
  init.InternalIP = DCM->Own.InternalIP;
  init.TCPFlag = TCPFlag;
  init.Cookie = Cookie;
  TRawPacket p;
  BuildPeerInit(p, init);
  SendPacket(p);
}

bool TicqBaseDC::HandlePacket(const std::uint8_t* P, std::size_t Len) {
  DCM->ReportParse(P, Len, true, UserRec ? UserRec->UIN : 0);
  if (Len < 3) return false;
  const std::uint8_t* body = P + 2;
  std::size_t n = Len - 2;
  TRawPacket out;
  if (body[0] == PEER_INIT2) {
    if (!HandshakeChecked) {  // the peer skipped its PEER_INIT
      ReportError(E_PEER, TextPacket);
      CloseConnection();
      return true;
    }
    if (Incoming) {
      BuildPeerInit2(out, true);
      SendPacket(out);
    }
    if (UserRec && !Released && !UserRec->Established) {
      UserRec->Established = true;
      if (DCM->OnEstablished) DCM->OnEstablished(UserRec->UIN);
    }
    return true;
  }
  if (body[0] != PEER_INIT) return false;

  TPeerInit in;
  if (!ReadPeerInit(body, n, in)) {
    ReportError(E_PEER, TextPacket);
    CloseConnection();
    return true;
  }
  // An incoming connection says who it is here; it takes that contact's slot only once its
  // PEER_INIT has passed the checks, so a stranger cannot push out a working connection.
  const bool identifying = Incoming && UserRec && UserRec->UIN == 0;
  if (identifying) {
    if (!DCM->FindContactInfo(in.SenderUIN)) {  // a stranger: closed without a report
      CloseConnection();
      return true;
    }
    RemoteUIN = in.SenderUIN;
  }
  BuildPeerInitAck(out);
  SendPacket(out);
  if (in.Version < 7) ReportError(E_PEER, TextVersion);
  // The cookie is one the server announced. Connecting, we send our own, and the accepting side
  // echoes it. Accepting, we take the connecting contact's own (our client sends that) or ours,
  // the destination's: classic clients bring the cookie announced for whom they connect to.
  bool cookieOk = in.Cookie == DCM->OwnCookie;
  if (Incoming) {
    const TDCUserRec* peer = identifying ? DCM->FindContactInfo(RemoteUIN) : UserRec;
    cookieOk = cookieOk || in.Cookie == (peer ? peer->Cookie : 0);
  }
  if (in.ReceiverUIN != OwnUIN || in.SenderUIN != RemoteUIN ||
      static_cast<std::uint16_t>(in.Port) != static_cast<std::uint16_t>(in.Port2) || !cookieOk) {
    ReportError(E_PEER, TextSecurity);
    CloseConnection();
    return true;
  }
  if (in.TCPFlag != 1 && in.TCPFlag != 2 && in.TCPFlag != 4) {
    ReportError(E_PEER, TextProxy);
    CloseConnection();
    return true;
  }
  if (Released) return true;
  if (identifying) {
    TDCUserRec* rec = DCM->FindContactInfo(RemoteUIN);  // the reports above may have changed it
    if (!rec) {
      CloseConnection();
      return true;
    }
    if (rec->MessageConn && rec->MessageConn != this) DCM->ReleaseConnection(rec->MessageConn);
    if (TempRec) TempRec->MessageConn = nullptr;
    rec->MessageConn = this;
    rec->Established = false;
    UserRec = rec;
    TempRec.reset();
    Touch();
  }
  if (Released) return true;
  HandshakeChecked = true;
  if (Incoming) {
    SendOwnInit(in.SenderUIN, InitPort(), 4, in.Cookie);  // the cookie it brought
  } else {
    BuildPeerInit2(out, false);
    SendPacket(out);
  }
  return true;
}

void TicqBaseDC::CloseConnection() {
  if (Released) return;
  TDCUserRec* rec = UserRec;
  if (rec) {
    if (rec->MessageConn == this) {
      rec->Established = false;
      DCM->ReleaseConnection(rec->MessageConn);
      return;
    }
    for (TicqBaseDC** slot : {&rec->ReceiveConn, &rec->SendConn, &rec->SpareConn})
      if (*slot == this) {
        DCM->ReleaseConnection(*slot);
        return;
      }
  }
  TicqBaseDC* self = this;
  DCM->ReleaseConnection(self);
}

// ---- TicqDCnormal -------------------------------------------------------------------------------

bool TicqDCnormal::Start() {
  if (!Incoming && UserRec) {
    Socket->Host = IPToStr(UserRec->ExternalIP);
    Socket->Port = UserRec->Port;
    Socket->Connect();
  }
  return true;
}

void TicqDCnormal::Stop() {
  Socket->Close();
  if (UserRec) UserRec->Established = false;
}

void TicqDCnormal::SocketConnected() {
  if (Incoming || !UserRec) return;
  Touch();
  SendOwnInit(RemoteUIN, DCM->Own.Port, 4, DCM->OwnCookie);
}

bool TicqDCnormal::HandlePacket(const std::uint8_t* P, std::size_t Len) {
  if (TicqBaseDC::HandlePacket(P, Len)) return true;
  if (Released) return true;
  if (Len >= 3 && P[2] == PEER_MSG && !(UserRec && UserRec->Established)) {
    // A message before the handshake has finished: no peer of ours sends one.
    ReportError(E_PEER, TextPacket);
    CloseConnection();
    return true;
  }
  return false;
}

// ---- TicqDCM ------------------------------------------------------------------------------------

TicqDCM::TicqDCM(Cardinal UIN) : OwnUIN(UIN) {
  Own.UIN = UIN;
  // No address until the owner sets one (SetOwnAddress, from its server connection's own end):
  // a look-up of the host name here would block the main thread on a slow resolver.
  Own.LastActivity = GetTickCount();
  IdleTimer = std::make_unique<TTHreadTimer>();
  IdleTimer->SetInterval(1000);
  IdleTimer->SetOnTimer([this](TObject*) {
    if (Silenced) return;
    EnterEvent();
    CheckIdle();
    LeaveEvent();
  });
  // The timer runs only while a connection exists: an idle client does not wake for it.
  // Another program may take the port between the search and the listen: try again a little.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Listener = std::make_unique<TSrvSocket>();
    Listener->OnClientConnect = [this](TSrvSocket*, std::unique_ptr<TMySocket> Sock) {
      if (Silenced) return;
      EnterEvent();
      AcceptConnection(std::move(Sock));
      LeaveEvent();
    };
    ListenPort = FindFreePort();
    if (ListenPort == 0) break;
    Listener->Listen(ListenPort);
    if (Listener->Listening) break;
    ListenPort = 0;
  }
  Own.Port = ListenPort;
}

TicqDCM::~TicqDCM() {
  Destroying = true;
  Silenced = true;
  IdleTimer.reset();
  Listener.reset();
  while (!Users.empty()) RemoveContactInfo(Users.begin()->first);
  for (auto& c : Connections) c->Released = true;
  Connections.clear();
  for (auto& c : Graveyard) c->Released = true;
  Graveyard.clear();
  CancelHandOffs(this);
}

void TicqDCM::ReleaseLater(std::unique_ptr<TicqDCM> Manager) {
  if (!Manager) return;
  if (Manager->EventDepth == 0) return;  // freed here, at the end of this function
  TicqDCM* m = Manager.get();
  m->SilenceAll();
  m->Self = std::move(Manager);
}

void TicqDCM::SilenceAll() {
  Silenced = true;
  OnError = nullptr;
  OnPktDirectParse = nullptr;
  OnDirectPacket = nullptr;
  OnFTInit = nullptr;
  OnFTStart = nullptr;
  OnFTFileData = nullptr;
  OnFTAbort = nullptr;
  OnSendFileStart = nullptr;
  OnSendFileData = nullptr;
  OnSendFileFinish = nullptr;
  if (IdleTimer) IdleTimer->SetEnabled(false);
  if (Listener) Listener->Stop();
  for (auto& [uin, u] : Users) {
    for (TicqBaseDC** slot : {&u->SpareConn, &u->SendConn, &u->ReceiveConn, &u->MessageConn})
      ReleaseConnection(*slot);
    u->Established = false;
  }
  while (!Connections.empty()) {
    TicqBaseDC* c = Connections.back().get();
    ReleaseConnection(c);
  }
}

void TicqDCM::LeaveEvent() {
  if (--EventDepth > 0 || !Self) return;
  TicqDCM* m = this;
  Post([m] { std::unique_ptr<TicqDCM> gone = std::move(m->Self); });
}

void TicqDCM::ScheduleSweep() {
  if (SweepPosted) return;
  SweepPosted = true;
  Post(
      [this] {
        SweepPosted = false;
        SweepReleased();
      },
      this);
}

void TicqDCM::SweepReleased() {
  // A connection inside one of its events stays; its guard sweeps again when the event returns.
  std::erase_if(Graveyard, [](const std::unique_ptr<TicqBaseDC>& C) { return !C->InEvent(); });
}

void TicqDCM::SetOwnAddress(std::uint32_t Address) {
  Own.ExternalIP = Address;
  Own.InternalIP = Address;
}

void TicqDCM::SetContactInfo(Cardinal UIN, Cardinal Cookie, Word ContactPort,
                             std::uint32_t InternalIP, std::uint32_t ExternalIP) {
  if (TDCUserRec* rec = FindContactInfo(UIN)) {
    rec->Cookie = Cookie;
    rec->InternalIP = InternalIP;
    rec->ExternalIP = ExternalIP;
    rec->Port = ContactPort;
    rec->Established = false;
    for (TicqBaseDC** slot :
         {&rec->SpareConn, &rec->SendConn, &rec->ReceiveConn, &rec->MessageConn})
      ReleaseConnection(*slot);
    return;
  }
  auto rec = std::make_unique<TDCUserRec>();
  rec->UIN = UIN;
  rec->Cookie = Cookie;
  rec->InternalIP = InternalIP;
  rec->ExternalIP = ExternalIP;
  rec->Port = ContactPort;
  rec->LastActivity = GetTickCount();
  Users.emplace(UIN, std::move(rec));
}

void TicqDCM::RemoveContactInfo(Cardinal UIN) {
  auto it = Users.find(UIN);
  if (it == Users.end()) return;
  TDCUserRec& rec = *it->second;
  for (TicqBaseDC** slot : {&rec.SpareConn, &rec.SendConn, &rec.ReceiveConn, &rec.MessageConn})
    ReleaseConnection(*slot);
  // Releasing may have removed it already (a released connection takes nothing of the map).
  it = Users.find(UIN);
  if (it != Users.end()) Users.erase(it);
}

TDCUserRec* TicqDCM::FindContactInfo(Cardinal UIN) {
  auto it = Users.find(UIN);
  return it == Users.end() ? nullptr : it->second.get();
}

void TicqDCM::ReleaseConnection(TicqBaseDC*& Slot) {
  TicqBaseDC* c = Slot;
  if (!c) return;
  Slot = nullptr;
  if (LastAccepted == c) LastAccepted = nullptr;
  c->Released = true;
  c->Socket->Release();  // a last answer (the PEER_INITACK of a refusal) still goes out
  if (c->FileListener) c->FileListener->Stop();
  // A connection keeps a record only while it is not identified; that record goes with it.
  if (c->TempRec) c->TempRec->MessageConn = nullptr;
  c->UserRec = c->TempRec ? c->TempRec.get() : nullptr;
  for (auto it = Connections.begin(); it != Connections.end(); ++it) {
    if (it->get() != c) continue;
    Graveyard.push_back(std::move(*it));
    Connections.erase(it);
    break;
  }
  ScheduleSweep();
}

void TicqDCM::AcceptConnection(std::unique_ptr<TMySocket> Sock) {
  auto c = std::make_unique<TicqDCnormal>(*this, true, std::move(Sock));
  c->TempRec = std::make_unique<TDCUserRec>();
  c->UserRec = c->TempRec.get();
  c->TempRec->MessageConn = c.get();
  c->TempRec->LastActivity = GetTickCount();
  LastAccepted = c.get();
  Keep(std::move(c));
}

bool TicqDCM::StartMessageConnection(Cardinal UIN) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec) return false;
  if (rec->Established) return true;
  if (Own.ExternalIP + Own.InternalIP == 0 || Own.Port < 1025) return false;
  if (rec->Port == 0 || rec->ExternalIP == 0) return false;  // nowhere to connect to
  // One in progress gets the time a handshake takes (about 3 s) before another replaces it.
  constexpr std::uint32_t StartInProgressMs = 5000;
  if (rec->MessageConn && rec->ConnectStarted != 0 &&
      GetTickCount() - rec->ConnectStarted < StartInProgressMs)
    return true;
  ReleaseConnection(rec->MessageConn);
  auto c = std::make_unique<TicqDCnormal>(*this, false, std::make_unique<TMySocket>());
  c->RemoteUIN = UIN;
  c->UserRec = rec;
  TicqBaseDC* conn = c.get();
  rec->MessageConn = conn;
  rec->ConnectStarted = std::max<std::uint32_t>(GetTickCount(), 1);  // 0 means none
  Keep(std::move(c));
  conn->Start();
  return true;
}

bool TicqDCM::MessageConnectionUp(Cardinal UIN) {
  TDCUserRec* rec = FindContactInfo(UIN);
  return rec && rec->Established;
}

void TicqDCM::OpenMessageConnection(Cardinal UIN) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec || rec->Established) return;
  rec->ConnectStarted = 0;  // a waiting open always starts afresh
  if (!StartMessageConnection(UIN)) return;
  TicqBaseDC* conn = rec->MessageConn;
  std::weak_ptr<int> alive = Life;
  auto current = [&]() -> TDCUserRec* {
    if (alive.expired() || Silenced) return nullptr;
    TDCUserRec* r = FindContactInfo(UIN);
    return r && r->MessageConn == conn ? r : nullptr;
  };
  // The connection gets 100 ms to come up; then up to about 3 s for the handshake.
  WaitServing(
      [&] {
        TDCUserRec* r = current();
        return !r || conn->Socket->Connected();
      },
      std::chrono::milliseconds(100));
  TDCUserRec* r = current();
  if (!r || !conn->Socket->Connected()) return;
  WaitServing(
      [&] {
        TDCUserRec* x = current();
        return !x || x->Established;
      },
      std::chrono::milliseconds(3010));
}

bool TicqDCM::EnsureMessageConnection(Cardinal UIN) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec) return false;
  if (rec->Established) return true;
  std::weak_ptr<int> alive = Life;
  OpenMessageConnection(UIN);
  if (alive.expired() || Silenced) return false;
  rec = FindContactInfo(UIN);
  return rec && rec->Established;
}

bool TicqDCM::SendOverMessageConnection(Cardinal UIN, const TRawPacket& Pkt) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec || !rec->Established || !rec->MessageConn) return false;
  return rec->MessageConn->SendPacket(Pkt);
}

bool TicqDCM::SendOverReceiveConnection(Cardinal UIN, const TRawPacket& Pkt) {
  TDCUserRec* rec = FindContactInfo(UIN);
  if (!rec || !rec->ReceiveConn) return false;
  return rec->ReceiveConn->SendPacket(Pkt);
}

void TicqDCM::Keep(std::unique_ptr<TicqBaseDC> Conn) {
  Connections.push_back(std::move(Conn));
  if (!Silenced && !IdleTimer->Enabled()) IdleTimer->SetEnabled(true);
}

void TicqDCM::CheckIdle() {
  std::uint32_t now = GetTickCount();  // differences wrap correctly
  for (auto& [uin, u] : Users)
    if (u->MessageConn && now - u->LastActivity > DirectIdleMs) {
      u->Established = false;
      ReleaseConnection(u->MessageConn);
    }
  // Whoever connects and stays silent would keep a socket and its thread for ever.
  for (std::size_t i = 0; i < Connections.size();) {
    TicqBaseDC* c = Connections[i].get();
    if (c->TempRec && now - c->TempRec->LastActivity > HandshakeTimeoutMs)
      ReleaseConnection(c->TempRec->MessageConn);
    else
      ++i;
  }
  if (Connections.empty()) IdleTimer->SetEnabled(false);
}

void TicqDCM::ConnectionError(TErrorType Type, const std::string& Msg) {
  if (OnError) OnError(this, Type, Msg);
}

void TicqDCM::ReportParse(const void* Buffer, std::size_t Len, bool Incoming, Cardinal UIN) {
  if (OnPktDirectParse) OnPktDirectParse(this, Buffer, static_cast<Cardinal>(Len), Incoming, UIN);
}

void TicqDCM::DirectPacket(TicqBaseDC& Conn, const std::uint8_t* Packet, std::size_t Len) {
  if (OnDirectPacket)
    OnDirectPacket(Conn.Socket.get(), Conn.UserRec ? Conn.UserRec->UIN : 0,
                   Conn.Writable(Packet, Len), Len);
}

}  // namespace zv
