#include "server/Server.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr std::size_t MaxFrameData = 8192;

int OpenListener(const std::string& HostPort, std::uint16_t& Bound) {
  std::size_t colon = HostPort.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("not HOST:PORT: " + HostPort);
  std::string host = HostPort.substr(0, colon);
  std::string port = HostPort.substr(colon + 1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + host);
  char* end = nullptr;
  unsigned long p = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p > 65535) throw std::runtime_error("bad port: " + port);
  a.sin_port = htons(static_cast<std::uint16_t>(p));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0) {
    int e = errno;
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on " + HostPort + ": " + std::strerror(e));
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Bound = ntohs(a.sin_port);
  return fd;
}

std::string Dotted(std::uint32_t NetAddr) {
  char b[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = NetAddr;
  inet_ntop(AF_INET, &a, b, sizeof b);
  return b;
}

}  // namespace

std::uint16_t GetBE16(const std::string& S, std::size_t Pos) {
  if (Pos + 2 > S.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(S[Pos]) << 8 |
                                    static_cast<unsigned char>(S[Pos + 1]));
}
std::uint32_t GetBE32(const std::string& S, std::size_t Pos) {
  return static_cast<std::uint32_t>(GetBE16(S, Pos)) << 16 | GetBE16(S, Pos + 2);
}
std::uint16_t GetLE16(const std::string& S, std::size_t Pos) {
  if (Pos + 2 > S.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(S[Pos]) |
                                    static_cast<unsigned char>(S[Pos + 1]) << 8);
}
std::uint32_t GetLE32(const std::string& S, std::size_t Pos) {
  return GetLE16(S, Pos) | static_cast<std::uint32_t>(GetLE16(S, Pos + 2)) << 16;
}
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool ReadTLVs(const std::string& Data, std::size_t Pos,
              std::vector<std::pair<std::uint16_t, std::string>>& Out) {
  while (Pos < Data.size()) {
    if (Pos + 4 > Data.size()) return false;
    std::uint16_t type = GetBE16(Data, Pos);
    std::size_t len = GetBE16(Data, Pos + 2);
    if (Pos + 4 + len > Data.size()) return false;
    Out.emplace_back(type, Data.substr(Pos + 4, len));
    Pos += 4 + len;
  }
  return true;
}

TServer::TServer(TServerOptions O) : Options(std::move(O)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  Store = std::make_unique<TStorage>(Options.DataDir + "/zorvik-server.db");
  Epoll = epoll_create1(EPOLL_CLOEXEC);
  WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ListenFd = OpenListener(Options.Listen, FPort);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // 0: the FLAP listener
  epoll_ctl(Epoll, EPOLL_CTL_ADD, ListenFd, &ev);
  ev.data.u64 = 1;  // 1: the wake-up descriptor
  epoll_ctl(Epoll, EPOLL_CTL_ADD, WakeFd, &ev);
  CheckedFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ev.data.u64 = 3;  // 3: passwords checked
  epoll_ctl(Epoll, EPOLL_CTL_ADD, CheckedFd, &ev);
  Checker = std::make_unique<TPasswordChecker>(Options.DataDir + "/zorvik-server.db", 2, CheckedFd);
  if (!Options.GatewayListen.empty()) {
    GatewayFd = OpenListener(Options.GatewayListen, FGatewayPort);
    ev.data.u64 = 2;  // 2: the gateway listener
    epoll_ctl(Epoll, EPOLL_CTL_ADD, GatewayFd, &ev);
  }
}

TServer::~TServer() {
  Checker.reset();
  for (auto& [id, c] : Conns)
    if (c->Fd >= 0) close(c->Fd);
  for (int fd : {ListenFd, GatewayFd, WakeFd, CheckedFd, Epoll})
    if (fd >= 0) close(fd);
}

void TServer::LogLine(const std::string& Line) const {
  if (Options.Log) Options.Log(Line);
}

void TServer::Stop() {
  Stopping = true;
  std::uint64_t one = 1;
  ssize_t r = write(WakeFd, &one, sizeof one);
  (void)r;
}

void TServer::Run() {
  epoll_event events[64];
  while (!Stopping) {
    int n = epoll_wait(Epoll, events, 64, 1000);
    if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_wait failed");
    for (int i = 0; i < n && !Stopping; ++i) {
      std::uint64_t key = events[i].data.u64;
      if (key == 0) {
        Accept(ListenFd, false);
      } else if (key == 2) {
        Accept(GatewayFd, true);
      } else if (key == 1) {
        std::uint64_t v;
        ssize_t r = read(WakeFd, &v, sizeof v);
        (void)r;
      } else if (key == 3) {
        std::uint64_t v;
        ssize_t r = read(CheckedFd, &v, sizeof v);
        (void)r;
        PasswordsChecked();
      } else {
        auto it = Conns.find(static_cast<int>(key - 16));
        if (it == Conns.end() || it->second->Closing) continue;
        TConn& c = *it->second;
        if (events[i].events & EPOLLOUT) WriteTo(c);
        if (!c.Closing && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) ReadFrom(c);
      }
    }
    Reap();
    Housekeeping();
  }
}

void TServer::Accept(int Fd, bool Gateway) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int s = accept4(Fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return;  // EAGAIN, or out of descriptors: the rest waits
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // What a slow client leaves unread stays bounded in the kernel too, not only in Out.
    int sendBuffer = 128 * 1024;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    auto c = std::make_unique<TConn>();
    c->Id = NextConn++;
    c->Fd = s;
    c->Kind = Gateway ? TConn::TKind::Http : TConn::TKind::Flap;
    c->PeerAddr = peer.sin_addr.s_addr;
    sockaddr_in local{};
    len = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    c->LocalAddr = local.sin_addr.s_addr;
    randombytes_buf(&c->Seq, sizeof c->Seq);
    c->Seq &= 0x7FFF;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<std::uint64_t>(c->Id) + 16;
    epoll_ctl(Epoll, EPOLL_CTL_ADD, s, &ev);
    TConn& ref = *c;
    Conns[c->Id] = std::move(c);
    if (!Gateway) SendFrame(ref, 1, BE32(1));  // the hello
  }
}

int TServer::OpenDetached(std::uint32_t SignedOnAs) {
  auto c = std::make_unique<TConn>();
  c->Id = NextConn++;
  c->PeerAddr = htonl(INADDR_LOOPBACK);
  c->LocalAddr = htonl(INADDR_LOOPBACK);
  int id = c->Id;
  TConn& ref = *c;
  Conns[id] = std::move(c);
  if (SignedOnAs != 0) {
    StartSession(ref, SignedOnAs);
    SessionReady(ref);
  }
  return id;
}

void TServer::CloseDetached(int Conn) {
  auto it = Conns.find(Conn);
  if (it != Conns.end()) Close(*it->second, nullptr);
  Reap();
}

void TServer::FeedFrame(int Conn, const std::string& Bytes) {
  auto it = Conns.find(Conn);
  if (it == Conns.end() || it->second->Closing) return;
  TConn& c = *it->second;
  c.In += Bytes;
  ConsumeFrames(c);
  c.Out.clear();
  Reap();
}

void TServer::ConsumeFrames(TConn& C) {
  std::size_t pos = 0;
  while (!C.Closing && C.In.size() - pos >= 6) {
    if (C.In[pos] != '\x2A') {
      Close(C, "bad frame start");
      return;
    }
    std::size_t len = GetBE16(C.In, pos + 4);
    if (len > MaxFrameData) {
      Close(C, "frame too long");
      return;
    }
    if (C.In.size() - pos < 6 + len) break;
    std::string data = C.In.substr(pos + 6, len);
    std::uint8_t channel = static_cast<std::uint8_t>(C.In[pos + 1]);
    pos += 6 + len;
    try {
      HandleFrame(C, channel, data);
    } catch (const std::exception& e) {
      // A request the server could not take: the connection goes, the server stays.
      Close(C, e.what());
      return;
    }
  }
  if (!C.Closing) C.In.erase(0, pos);
}

void TServer::ReadFrom(TConn& C) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(C.Fd, buf, sizeof buf, 0);
    if (n > 0) {
      C.In.append(buf, static_cast<std::size_t>(n));
      if (C.Kind == TConn::TKind::Http)
        ReadHttp(C);
      else
        ConsumeFrames(C);
      if (C.Closing) return;
      continue;
    }
    if (n == 0) {
      Close(C, nullptr);
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Close(C, nullptr);
    return;
  }
}

void TServer::WriteTo(TConn& C) {
  while (!C.Out.empty()) {
    ssize_t n = send(C.Fd, C.Out.data(), C.Out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      C.Out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    C.Out.clear();
    Doom(C, nullptr);
    return;
  }
  if (C.Out.empty() && C.CloseWhenSent) {
    Doom(C, nullptr);
    return;
  }
  bool want = !C.Out.empty();
  if (want != C.WantWrite) {
    C.WantWrite = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.u64 = static_cast<std::uint64_t>(C.Id) + 16;
    epoll_ctl(Epoll, EPOLL_CTL_MOD, C.Fd, &ev);
  }
}

void TServer::SendFrame(TConn& C, std::uint8_t Channel, const std::string& Payload) {
  if (C.Closing) return;
  std::string frame = Frame(Channel, C.Seq++, Payload.substr(0, MaxFrameData));
  if (C.Kind == TConn::TKind::Virtual) {
    GatewayOut(C, frame);
    return;
  }
  if (C.Fd < 0) return;  // detached
  if (C.Doomed) return;
  C.Out += frame;
  if (C.Out.size() > Options.MaxQueuedOutput) {
    C.Out.clear();
    Doom(C, "not reading");
    return;
  }
  if (!C.WantWrite) WriteTo(C);
}

void TServer::Close(TConn& C, const char* Why) {
  if (C.Closing) return;
  if (C.Fd >= 0 && !C.Out.empty() && !C.WantWrite) WriteTo(C);  // a last answer, if it fits
  C.Closing = true;
  if (Why && C.UIN)
    LogLine("dropped " + std::to_string(C.UIN) + ": " + Why);
  else if (Why)
    LogLine("dropped a connection from " + Dotted(C.PeerAddr) + ": " + Why);
  EndSession(C);
  if (!C.WaitingSid.empty()) {
    auto g = Gateways.find(C.WaitingSid);
    if (g != Gateways.end() && g->second->Monitor == C.Id) g->second->Monitor = 0;
  }
  if (C.Fd >= 0) {
    epoll_ctl(Epoll, EPOLL_CTL_DEL, C.Fd, nullptr);
    close(C.Fd);
    C.Fd = -1;
  }
  if (C.Kind == TConn::TKind::Virtual) {
    auto g = Gateways.find(C.GatewaySid);
    if (g != Gateways.end() && g->second->Virtual == C.Id) {
      g->second->Virtual = 0;
      if (Why) {  // the server ended it: the client hears of it (a client's own goodbye not)
        g->second->Pending += GatewayPacket(7, "");
        FlushMonitor(*g->second);
      }
    }
  }
}

void TServer::Doom(TConn& C, const char* Why) {
  if (C.Doomed) return;
  C.Doomed = true;
  C.DoomReason = Why;
}

void TServer::Reap() {
  // Closing one may doom others (its sign-off goes to watchers that do not read): until none.
  for (bool again = true; again;) {
    again = false;
    for (auto& [id, c] : Conns)
      if (c->Doomed && !c->Closing) {
        Close(*c, c->DoomReason);
        again = true;
      }
  }
  for (auto it = Conns.begin(); it != Conns.end();)
    it = it->second->Closing ? Conns.erase(it) : std::next(it);
}

void TServer::Housekeeping() {
  std::int64_t now = Now();
  if (now == LastHousekeeping) return;
  LastHousekeeping = now;
  std::erase_if(Cookies, [now](const auto& P) { return P.second.Expires < now; });
  for (auto it = FailuresByAddress.begin(); it != FailuresByAddress.end();) {
    std::erase_if(it->second, [now](std::int64_t T) { return T < now - 60; });
    it = it->second.empty() ? FailuresByAddress.erase(it) : std::next(it);
  }
  // Monitor requests are answered, empty, after 20 seconds; idle gateway sessions end.
  for (auto& [id, c] : Conns)
    if (!c->WaitingSid.empty() && c->WaitingSince < now - 20) {
      auto g = Gateways.find(c->WaitingSid);
      if (g != Gateways.end()) FlushMonitor(*g->second);
    }
  for (auto it = Gateways.begin(); it != Gateways.end();) {
    TGatewaySession& s = *it->second;
    if (s.Monitor == 0 && s.LastSeen < now - 120) {
      auto v = Conns.find(s.Virtual);
      s.Virtual = 0;
      if (v != Conns.end()) Close(*v->second, nullptr);
      it = Gateways.erase(it);
    } else {
      ++it;
    }
  }
  Reap();
}

void TServer::HandleFrame(TConn& C, std::uint8_t Channel, const std::string& Data) {
  switch (Channel) {
    case 1:
      if (Data.empty()) {
        Close(C, nullptr);  // the client signs off
      } else {
        HandleSignOnFrame(C, Data);
      }
      break;
    case 2: {
      if (Data.size() < 10) {
        Close(C, "short SNAC");
        return;
      }
      std::uint16_t family = GetBE16(Data, 0);
      std::uint16_t subtype = GetBE16(Data, 2);
      std::uint32_t requestId = GetBE32(Data, 6);
      std::string data = Data.substr(10);
      if (C.Stage == TConn::TStage::Login) {
        if (family == 0x17) HandleLoginSnac(C, subtype, data);
        return;  // nothing else before a session
      }
      HandleSnac(C, family, subtype, requestId, data);
      break;
    }
    case 4:
      Close(C, nullptr);  // goodbye
      break;
    default:
      break;  // keep-alives and the rest
  }
}

}  // namespace zv::server
