/*
 * Carries one engine connection, either as a single stream socket (direct or through a proxy
 * tunnel) or as a pair of HTTP channels through a gateway. Connect picks the socket class and
 * hooks its events back to this object; bytes that arrive go through SocketData to Reassemble,
 * which hands out whole frames. In gateway mode the main socket sends the hello and then monitor
 * requests whose replies wrap frame data, while the post socket carries queued outgoing frames.
 * LoginPending, PostReady and HelloSent decide what a freshly connected channel sends. Generation
 * ties it together: dropping a live socket changes it, and the parsing loops compare it after
 * callbacks to notice that their connection is gone.
 */
#include "engine/ICQNet.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "protocol/Wire.h"

namespace zv {

namespace {

constexpr std::uint16_t GatewayVersion = 0x0443;
constexpr Word GatewayServicePort = 80;

// The 14-byte head of a gateway packet with a payload of PayloadLen bytes.
std::string GatewayHead(std::uint16_t Type, std::size_t PayloadLen) {
  // The length word does not count itself, so it is 12 plus the payload although the head takes 14
  // bytes. A 20-byte payload gives a length of 32 and 34 bytes on the wire, which is why the POST
  // body length is payload plus 14.
  return BE16(static_cast<unsigned>(12 + PayloadLen)) + BE16(GatewayVersion) + BE16(Type) +
         BE32(0) + BE32(1);
}

}  // namespace

TICQNet::TICQNet() = default;

// The flag is cleared before the sockets are dropped, so a report delivered during or after the
// drop finds it false and never touches this object.
TICQNet::~TICQNet() {
  *Alive = false;
  CloseSockets();
  OutQueue.Lock();
  OutQueue.Clear();
  OutQueue.Unlock();
}

// Both the pin lookup in Connect and the first-use report in SocketConnect take their key from
// here, so a pin is stored and found under the same name.
std::string TICQNet::PinKey() const {
  return TLSPinKey.empty() ? Host + ":" + std::to_string(Port) : TLSPinKey;
}

// Leaves the member null. An empty socket returns before the counter moves, so Generation changes
// only when a live connection is really given up.
void TICQNet::DropSocket(TSocketPtr& Socket) {
  if (!Socket) return;
  ++Generation;
  TCustomSocket::Drop(std::move(Socket));
  Socket.reset();
}

void TICQNet::CloseSockets() {
  DropSocket(MainSocket);
  DropSocket(PostSocket);
}

void TICQNet::Disconnect() {
  CloseSockets();
  if (OnClosed) OnClosed(this);
}

void TICQNet::Attach(TEventSocket& S) {
  // Each handler holds its own reference to the flag, so the flag outlives this object and can be
  // tested before `this` is used.
  std::shared_ptr<bool> alive = Alive;
  S.OnConnect = [this, alive](TObject* Sender) {
    if (*alive) SocketConnect(Sender);
  };
  S.OnError = [this, alive](TObject* Sender, TErrorType T, const std::string& M) {
    if (*alive) SocketError(Sender, T, M);
  };
  S.OnConnectError = [this, alive](TObject* Sender) {
    if (*alive) SocketConnectError(Sender);
  };
  S.OnDisconnect = [this, alive](TObject* Sender) {
    if (*alive) SocketDisconnect(Sender);
  };
  S.OnDataAvailable = [this, alive](TObject* Sender, const void* B, std::size_t N) {
    if (*alive) SocketData(Sender, B, N);
  };
}

void TICQNet::SetUp(TEventSocket& S, const std::string& ToHost, Word ToPort,
                    const std::string& DestHost, Word DestPort) {
  S.Host = ToHost;
  S.Port = ToPort;
  S.DestHost = DestHost;
  S.DestPort = DestPort;
  S.HandshakeDone = false;
  S.ProxyUser = ProxyUserID;
  S.ProxyPass = ProxyPass;
  S.ProxyAuth = ProxyAuth;
  S.ProxyResolve = ProxyResolve;
  Attach(S);
}

// The receive state is cleared as well as the sockets: half a frame left from the old stream would
// otherwise be joined to the first bytes of the new one.
void TICQNet::Connect() {
  FlapPos = 0;
  HeaderDone = false;
  CloseSockets();
  HelloSent = false;
  PostReady = false;
  LoginPending = false;
  ProxyAddr = 0;  // a new session looks the proxy up again

  TSocketPtr s;
  switch (ProxyType) {
    case P_SOCKS4:
      s = std::make_unique<TSOCKS4Socket>();
      break;
    case P_SOCKS5:
      s = std::make_unique<TSOCKS5Socket>();
      break;
    case P_HTTPS:
      s = std::make_unique<THTTPSSocket>();
      break;
    case P_HTTP:
      s = std::make_unique<THTTPSocket>();
      break;
    default:
      s = std::make_unique<TEventSocket>();
      break;
  }
  if (ProxyType == P_NONE) {
    SetUp(*s, Host, Port, "", 0);
    // There is no proxy to negotiate with. This has to follow SetUp, which sets the flag to false.
    s->HandshakeDone = true;
  } else if (Gateway()) {
    SetUp(*s, ProxyHost, ProxyPort, GatewayServiceHost, GatewayServicePort);
    // Frames still queued from an earlier gateway session must not go out in the new one.
    OutQueue.Lock();
    OutQueue.Clear();
    OutQueue.Unlock();
  } else {
    SetUp(*s, ProxyHost, ProxyPort, Host, Port);
  }
  if (UseTLS && !Gateway()) {
    s->TLS = std::make_unique<TTLSClientConfig>();
    // The name is the final server's even when the socket connects to a proxy, because the TLS
    // session is with the server behind it.
    s->TLS->ServerName = Host;
    s->TLS->CAFile = TLSCAFile;
    s->TLS->TrustFirstUse = TLSTrustFirstUse;
    if (TLSPinFor) s->TLS->Pin = TLSPinFor(PinKey());
  }
  // The main socket's own texts stay in English; the gateway sockets opened later follow
  // ErrorLanguage.
  s->ErrorLanguage = LANG_EN;
  // Stored before connecting because the event handlers recognise a socket by comparing Sender
  // with the members.
  MainSocket = std::move(s);
  MainSocket->Connect();  // may report a failure at once, and so drop it again
}

// Through the gateway a frame is queued first and leaves at once only if a post channel is ready;
// otherwise it waits for the next one to connect. In the other modes it goes straight to the main
// socket.
void TICQNet::SendData(const void* Buffer, std::size_t Len) {
  if (Len == 0) return;
  if (Gateway()) {
    if (OnPktParse) OnPktParse(this, Buffer, static_cast<Cardinal>(Len), false);
    OutQueue.Lock();
    OutQueue.Append(Buffer, Len);
    OutQueue.Unlock();
    GatewayFlush();
    return;
  }
  if (!MainSocket) return;
  if (OnPktParse) OnPktParse(this, Buffer, static_cast<Cardinal>(Len), false);
  MainSocket->SendData(Buffer, Len);
}

// Any Sender that is not the main socket yields MainSocket, so callers first check that Sender is
// one of the two current sockets.
TICQNet::TSocketPtr& TICQNet::Other(TObject* Sender) {
  return Sender == MainSocket.get() ? PostSocket : MainSocket;
}

void TICQNet::SocketConnect(TObject* Sender) {
  auto* socket = static_cast<TCustomSocket*>(Sender);
  if (socket->TLSFirstUse && OnTLSFirstUse) OnTLSFirstUse(PinKey(), socket->TLSFingerprint);
  if (!Gateway()) return;  // the server speaks first
  // The first channel to connect supplies the address, which NewHTTPSocket passes on to later
  // channels.
  if (ProxyAddr == 0) ProxyAddr = static_cast<TCustomSocket*>(Sender)->ResolvedAddr;
  if (Sender == PostSocket.get() && PostSocket) {
    PostReady = true;
    GatewayFlush();
  } else if (Sender == MainSocket.get() && MainSocket) {
    // The first main channel of a session sends the hello; later ones find HelloSent set and poll
    // with the session id that the hello's reply supplied.
    if (HelloSent) {
      MainSocket->SendStr(HTTPRequest(
          "GET", "http://" + FGatewayHost + "/monitor?sid=" + FSessionID, FGatewayHost, -1));
    } else {
      HelloSent = true;
      MainSocket->SendStr(
          HTTPRequest("GET", "http://" + GatewayServiceHost + "/hello", GatewayServiceHost, -1));
    }
  }
}

void TICQNet::SocketError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
  if (Sender != MainSocket.get() && Sender != PostSocket.get()) return;  // a dropped socket
  DropSocket(Other(Sender));
  if (OnError) OnError(this, ErrorType, ErrorMsg);
  if (OnConnectionLost) OnConnectionLost(this);
}

// Reports the loss only through OnConnectionLost, whereas SocketError also passes on an error
// text.
void TICQNet::SocketConnectError(TObject* Sender) {
  if (Sender != MainSocket.get() && Sender != PostSocket.get()) return;
  DropSocket(Other(Sender));
  if (OnConnectionLost) OnConnectionLost(this);
}

void TICQNet::SocketDisconnect(TObject* Sender) {
  if (Sender != MainSocket.get() && Sender != PostSocket.get()) return;
  DropSocket(Other(Sender));
  if (OnClosed) OnClosed(this);
}

void TICQNet::SocketData(TObject* Sender, const void* Buffer, std::size_t Len) {
  const auto* data = static_cast<const std::uint8_t*>(Buffer);
  if (PostSocket && Sender == PostSocket.get()) {
    // Cleared before the channel is replaced, so frames sent meanwhile stay queued until
    // SocketConnect marks the new channel ready.
    PostReady = false;  // the answer to a POST: its content is not read
    OpenPostChannel();
  } else if (MainSocket && Sender == MainSocket.get()) {
    if (Gateway()) {
      ParseGatewayReply(data, Len);
      OpenMonitorChannel();
    } else {
      Reassemble(data, Len);
    }
  }
}

// Keeps a partial frame in FlapBuffer between calls. With 4 data bytes a frame is 10 bytes long:
// if 4 bytes arrive and then 9, the first call stops at FlapPos 4, the second takes 2 to finish
// the header and 4 of data, delivers the frame, and leaves 3 bytes as the start of the next
// header.
void TICQNet::Reassemble(const std::uint8_t* Data, std::size_t Len) {
  const unsigned generation = Generation;
  std::size_t i = 0;
  while (i < Len) {
    if (!HeaderDone) {
      std::size_t take = std::min<std::size_t>(6 - FlapPos, Len - i);
      std::memcpy(FlapBuffer + FlapPos, Data + i, take);
      FlapPos = static_cast<std::uint16_t>(FlapPos + take);
      i += take;
      if (FlapPos < 6) return;
      HeaderDone = true;
      FlapHeader.Ident = FlapBuffer[0];
      FlapHeader.ChID = FlapBuffer[1];
      FlapHeader.Seq = LoadBE16(FlapBuffer + 2);
      FlapHeader.DataLen = LoadBE16(FlapBuffer + 4);
      // Checked before any data is copied, since FlapBuffer holds only the 6 header bytes plus
      // MaxFrameData.
      if (FlapHeader.DataLen > MaxFrameData) {
        if (OnError) OnError(this, E_PROTOCOL, ErrorText(ErrorLanguage, ERR_PACKET_TOO_LONG));
        CloseSockets();
        return;
      }
    }
    std::size_t frameLen = 6u + FlapHeader.DataLen;
    // A frame without data has frameLen 6, so nothing is copied here and it is delivered in this
    // same pass.
    std::size_t take = std::min<std::size_t>(frameLen - FlapPos, Len - i);
    std::memcpy(FlapBuffer + FlapPos, Data + i, take);
    FlapPos = static_cast<std::uint16_t>(FlapPos + take);
    i += take;
    if (FlapPos < frameLen) return;
    if (FlapHeader.Ident != 0x2A) {
      if (OnError) OnError(this, E_PROTOCOL, ErrorText(ErrorLanguage, ERR_MALFORMED_PACKET));
      CloseSockets();
      return;
    }
    // The state is back at a frame boundary before the callbacks run, and the header is passed
    // from a local copy so that a handler which restarts the connection cannot change it.
    TFlapHeader header = FlapHeader;
    FlapPos = 0;
    HeaderDone = false;
    if (OnPktParse) OnPktParse(this, FlapBuffer, static_cast<Cardinal>(frameLen), true);
    if (Generation != generation) return;
    if (OnHandlePkt) OnHandlePkt(header, FlapBuffer + 6);
    // The owner may have closed or reopened the connection from the frame's handler.
    if (Generation != generation) return;
  }
}

// Walks length-prefixed packets, stepping l + 2 bytes each time because the length word excludes
// itself. The minimum of 12 keeps the type read and the later L - 12 in range; a packet that is
// cut short ends the walk.
void TICQNet::ParseGatewayReply(const std::uint8_t* Data, std::size_t Len) {
  std::size_t pos = 0;
  while (pos != Len) {
    if (Len - pos < 2) return;
    std::size_t l = LoadBE16(Data + pos);
    if (l > MaxFrameData || l < 12 || Len - pos < l + 2) return;
    if (!HandleGatewayPacket(Data + pos + 2, l)) return;
    pos += l + 2;
  }
}

bool TICQNet::HandleGatewayPacket(const std::uint8_t* P, std::size_t L) {
  // P starts at the version word; L counts from there (the length word is not included).
  std::uint16_t type = LoadBE16(P + 2);
  switch (type) {
    case 2: {
      // Session id at packet offset 12, host at 28: here 2 less.
      if (L < 10 + 16 + 2) return true;
      const std::uint8_t* sid = P + 10;
      std::size_t hostLen = LoadBE16(P + 26);
      // The name, its length word and the two port bytes must all fit: a 9-byte host needs L of at
      // least 39, with the port at P[37] and P[38].
      if (L < 28 + hostLen + 2) return true;
      std::string host(reinterpret_cast<const char*>(P + 28), hostLen);
      if (!IsHostName(host)) return true;  // never put into a request line
      char hex[33];
      // Each word writes 8 digits and a terminator that the next word overwrites; the last
      // terminator lands in hex[32], hence 33 bytes.
      for (int w = 0; w < 4; ++w)
        std::snprintf(hex + 8 * w, 9, "%08X", static_cast<unsigned>(LoadBE(sid + 4 * w, 4)));
      // GatewayFlush increments before use, so the login POST of the new session carries sequence
      // number 1.
      FGatewaySeq = 0;
      FSessionID.assign(hex, 32);
      FGatewayHost = host;
      // The port has its low byte first, unlike the length words: 50 00 in hex is port 80.
      FGatewayPort = static_cast<Word>(P[28 + hostLen] | P[28 + hostLen + 1] << 8);
      LoginPending = true;
      OpenPostChannel();
      return true;
    }
    case 5: {
      const unsigned generation = Generation;
      // The payload is a piece of the frame stream, so a frame may begin in one packet and end in
      // another. If a handler dropped a socket meanwhile, the rest of the reply belongs to an old
      // connection and is abandoned.
      Reassemble(P + 12, L - 12);
      return Generation == generation;
    }
    case 7:
      CloseSockets();
      if (OnError) OnError(this, E_GATEWAY, ErrorText(ErrorLanguage, ERR_HTTP_INIT));
      return false;
    default:
      return true;  // other types are ignored
  }
}

TICQNet::TSocketPtr TICQNet::NewHTTPSocket(const std::string& DestHost, Word DestPort) {
  auto s = std::make_unique<THTTPSocket>();
  SetUp(*s, ProxyHost, ProxyPort, DestHost, DestPort);
  s->ErrorLanguage = ErrorLanguage;
  s->KnownAddr = ProxyAddr;
  return s;
}

void TICQNet::OpenMonitorChannel() {
  DropSocket(MainSocket);
  MainSocket = NewHTTPSocket(FGatewayHost, FGatewayPort);
  MainSocket->Connect();
}

void TICQNet::OpenPostChannel() {
  DropSocket(PostSocket);
  PostSocket = NewHTTPSocket(FGatewayHost, FGatewayPort);
  PostSocket->Connect();
}

std::string TICQNet::HTTPRequest(const std::string& Method, const std::string& URL,
                                 const std::string& HostHeader, long BodyLength) const {
  std::string r = Method + " " + URL + " HTTP/1.0\r\n";
  r += "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";
  // A negative BodyLength marks a request without a body, as the GET callers pass, and omits the
  // header.
  if (BodyLength >= 0) r += "content-length: " + std::to_string(BodyLength) + "\r\n";
  if (ProxyAuth)
    r += "Proxy-Authorization: Basic " + Base64Encode(ProxyUserID + ":" + ProxyPass) + "\r\n";
  r += "cache-control: no-store, no-cache\r\n";
  r += "host: " + HostHeader + "\r\n";
  r += "connection: close\r\n";
  r += "pragma: no-cache\r\n\r\n";
  return r;
}

// Sends at most one POST per channel: PostReady is cleared after sending and returns only when a
// new post channel connects. With nothing to send, the channel stays ready for the next SendData.
void TICQNet::GatewayFlush() {
  if (!PostReady || !PostSocket) return;
  const std::string url = "http://" + FGatewayHost + "/data?sid=" + FSessionID + "&seq=";
  // The first POST of a session names the server the gateway is to reach. For a 9-character Host
  // the payload is 2 + 9 + 2 = 13 bytes and the content length 27.
  if (LoginPending) {
    std::string payload;
    payload += BE16(static_cast<unsigned>(Host.size()));
    payload += Host;
    payload += BE16(Port);
    ++FGatewaySeq;
    PostSocket->SendStr(HTTPRequest("POST", url + std::to_string(FGatewaySeq), FGatewayHost,
                                    static_cast<long>(payload.size() + 14)));
    PostSocket->SendStr(GatewayHead(3, payload.size()) + payload);
    LoginPending = false;
    PostReady = false;
    OutQueue.Lock();
    OutQueue.Clear();  // frames queued before the session existed are discarded
    OutQueue.Unlock();
    return;
  }
  OutQueue.Lock();
  // Every frame queued now goes in this POST, as far as one gateway packet can hold them.
  std::size_t n = 0;
  // The frames are collected first because the request and the packet head both state the total
  // size before any data.
  std::vector<std::string> frames;
  std::vector<std::uint8_t> chunk(TNetBuffer::MaxChunk);
  for (;;) {
    std::size_t len = OutQueue.Peek(chunk.data());
    // The packet's length word is 16 bits and includes 12 head bytes, so the frames may total at
    // most 65523 bytes. A frame that would exceed this is still in the queue when the loop ends,
    // because it is removed only after being copied.
    if (len == 0 || n + len > 0xFFFF - 12) break;
    frames.emplace_back(reinterpret_cast<const char*>(chunk.data()), len);
    n += len;
    OutQueue.Advance(len);
    OutQueue.DropHead();
  }
  OutQueue.Unlock();
  if (n == 0) return;
  ++FGatewaySeq;
  PostSocket->SendStr(HTTPRequest("POST", url + std::to_string(FGatewaySeq), FGatewayHost,
                                  static_cast<long>(n + 14)));
  std::string body = GatewayHead(5, n);
  for (const std::string& f : frames) body += f;
  PostSocket->SendStr(body);
  PostReady = false;
}

}  // namespace zv
