#include "server/Server.h"

#include <sodium.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

// Keys of the loop's descriptors in epoll; connections are their number plus ConnKeys.
enum : std::uint64_t {
  ListenKey = 0,
  WakeKey = 1,
  GatewayKey = 2,
  WorkKey = 3,
  TLSKey = 4,
  ConnKeys = 16
};

// The longest turn of one connection's frames before the next connection's, in milliseconds.
constexpr std::size_t TurnMs = 5;
// Connections accepted per listener and pass of the loop.
constexpr int AcceptsPerTurn = 64;
// Descriptors kept back from connections for the database, the workers and the listeners.
constexpr std::size_t ReservedDescriptors = 64;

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
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0) {
    int e = errno;
    if (fd >= 0) close(fd);
    std::string hint =
        e == EACCES && p < 1024 ? " (a port below 1024 needs CAP_NET_BIND_SERVICE)" : "";
    throw std::runtime_error("cannot listen on " + HostPort + ": " + std::strerror(e) + hint);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Bound = ntohs(a.sin_port);
  return fd;
}

// As many connections as the descriptors allow: the soft limit goes up to the hard one.
std::size_t DescriptorRoom() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024 - ReservedDescriptors;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  rlim_t room = lim.rlim_cur == RLIM_INFINITY ? 1 << 20 : lim.rlim_cur;
  return room > 2 * ReservedDescriptors ? static_cast<std::size_t>(room) - ReservedDescriptors
                                        : static_cast<std::size_t>(room) / 2;
}

}  // namespace

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint32_t StrictUIN(const std::string& Text) {
  if (Text.empty() || Text.size() > 10 || Text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  unsigned long long v = std::strtoull(Text.c_str(), nullptr, 10);
  return v > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(v);
}

std::string Dotted(std::uint32_t NetAddr) {
  char b[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = NetAddr;
  inet_ntop(AF_INET, &a, b, sizeof b);
  return b;
}

TServer::TServer(TServerOptions O)
    : Options(std::move(O)),
      Limits(Options.Limits),
      Limited([this](const std::string& L) { LogLine(L); }) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::string error;
  if (!CheckLimits(Limits, error)) throw std::runtime_error(error);
  std::string dbPath = Options.InMemory ? ":memory:" : Options.DataDir + "/zorvik-server.db";
  if (!Options.InMemory) CheckDataDir(Options.DataDir);
  // The loop waits for no lock for long: a write held elsewhere stalls the workers, not it.
  Store = std::make_unique<TStorage>(dbPath, Options.InMemory ? 0 : 250);
  MaxConnections = std::min(Limits.Connections, DescriptorRoom());
  Epoll = epoll_create1(EPOLL_CLOEXEC);
  WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  WorkFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  SpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (Epoll < 0 || WakeFd < 0 || WorkFd < 0) throw std::runtime_error("no descriptors left");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = WakeKey;
  epoll_ctl(Epoll, EPOLL_CTL_ADD, WakeFd, &ev);
  ev.data.u64 = WorkKey;
  epoll_ctl(Epoll, EPOLL_CTL_ADD, WorkFd, &ev);
  int threads = Options.InMemory ? 0 : Options.HashThreads < 1 ? 1 : Options.HashThreads;
  Hashes = std::make_unique<TWorkers>(dbPath, threads, false, WorkFd, Store.get());
  Writer = std::make_unique<TWorkers>(dbPath, Options.InMemory ? 0 : 1, true, WorkFd, Store.get());
  Readers =
      std::make_unique<TWorkers>(dbPath, Options.InMemory ? 0 : 1, false, WorkFd, Store.get());
  if (Options.InMemory) return;
  ListenFd = OpenListener(Options.Listen, FPort);
  ev.data.u64 = ListenKey;
  epoll_ctl(Epoll, EPOLL_CTL_ADD, ListenFd, &ev);
  if (!Options.GatewayListen.empty()) {
    GatewayFd = OpenListener(Options.GatewayListen, FGatewayPort);
    ev.data.u64 = GatewayKey;
    epoll_ctl(Epoll, EPOLL_CTL_ADD, GatewayFd, &ev);
  }
  if (!Options.ProxyListen.empty()) {
    std::string where = Options.ProxyListen;
    if (where.find(':') == std::string::npos) where += ":5190";
    FProxy = std::make_unique<TRendezvousProxy>(OpenListener(where, FProxyPort), Limits, Gate);
  }
  if (!Options.TLSListen.empty()) {
    TLSCred = std::make_unique<TTLSServerCredentials>(Options.TLSCert, Options.TLSKey);
    if (!TLSCred->Error.empty()) throw std::runtime_error(TLSCred->Error);
    TLSFd = OpenListener(Options.TLSListen, FTLSPort);
    ev.data.u64 = TLSKey;
    epoll_ctl(Epoll, EPOLL_CTL_ADD, TLSFd, &ev);
  }
}

TServer::~TServer() {
  FProxy.reset();
  Hashes.reset();
  Writer.reset();
  Readers.reset();
  for (auto& [id, c] : Conns)
    if (c->Fd >= 0) close(c->Fd);
  for (int fd : {ListenFd, GatewayFd, TLSFd, WakeFd, WorkFd, SpareFd, Epoll})
    if (fd >= 0) close(fd);
}

void TServer::LogLine(const std::string& Line) const {
  if (Options.Log) Options.Log(Line);
}

void TServer::LogLimited(const std::string& Key, const std::string& Line) {
  Limited.Line(Key, Line, Now());
}

void TServer::Stop() {
  Stopping = true;
  std::uint64_t one = 1;
  ssize_t r = write(WakeFd, &one, sizeof one);
  (void)r;
}

void TServer::Run() {
  if (FProxy) FProxy->Start();
  struct TStopProxy {
    TRendezvousProxy* Proxy;
    ~TStopProxy() {
      if (Proxy) Proxy->Stop();
    }
  } stopProxy{FProxy.get()};
  epoll_event events[64];
  while (!Stopping) {
    int n = epoll_wait(Epoll, events, 64, Ready.empty() && TLSPending.empty() ? 1000 : 0);
    if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_wait failed");
    for (int i = 0; i < n && !Stopping; ++i) {
      std::uint64_t key = events[i].data.u64;
      if (key == ListenKey) {
        Accept(ListenFd, false);
      } else if (key == GatewayKey) {
        Accept(GatewayFd, true);
      } else if (key == TLSKey) {
        Accept(TLSFd, false, true);
      } else if (key == WakeKey) {
        std::uint64_t v;
        ssize_t r = read(WakeFd, &v, sizeof v);
        (void)r;
      } else if (key == WorkKey) {
        std::uint64_t v;
        ssize_t r = read(WorkFd, &v, sizeof v);
        (void)r;
        RunFinishedJobs();
      } else {
        TConn* c = Find(static_cast<int>(key - ConnKeys));
        if (!c || c->Closing) continue;
        if (events[i].events & (EPOLLHUP | EPOLLERR)) {
          Close(*c, nullptr);  // reset, or gone both ways
          continue;
        }
        if (events[i].events & EPOLLOUT) WriteTo(*c);
        if (!c->Closing && (events[i].events & EPOLLIN)) ReadFrom(*c);
      }
    }
    // Input GnuTLS decrypted but the connection had no room for: read on once there is.
    for (int id : std::exchange(TLSPending, {}))
      if (TConn* c = Find(id); c && !c->Closing) ReadFrom(*c);
    RunReady();
    Reap();
    Housekeeping();
  }
}

TServer::TConn* TServer::Find(int Id) {
  auto it = Conns.find(Id);
  return it == Conns.end() ? nullptr : it->second.get();
}

void TServer::Forget(std::uint32_t Addr) {
  auto it = Addresses.find(Addr);
  if (it != Addresses.end() && it->second.Unused()) Addresses.erase(it);
}

const char* TServer::RefuseConnection(std::uint32_t Addr, bool Gateway) {
  if (SocketConns >= MaxConnections) return "too many connections";
  auto it = Addresses.find(Addr);
  const TAddress* a = it == Addresses.end() ? nullptr : &it->second;
  if (a && a->Conns >= Limits.ConnectionsPerAddress) return "too many connections from it";
  if (Gateway) return nullptr;
  if (SignOnConns >= Limits.SignOns) return "too many sign-ons at once";
  if (a && a->SignOns >= Limits.SignOnsPerAddress) return "too many sign-ons from it at once";
  return nullptr;
}

void TServer::Accept(int Fd, bool Gateway, bool TLS) {
  for (int i = 0; i < AcceptsPerTurn; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int s = accept4(Fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) Shed(Fd);
      return;  // EAGAIN: none left
    }
    std::uint32_t addr = peer.sin_addr.s_addr;
    // A full sign-on table makes room at the cost of the address that holds the most of it.
    if (!Gateway && SignOnConns >= Limits.SignOns) GiveWay(addr);
    if (const char* why = RefuseConnection(addr, Gateway)) {
      close(s);
      LogLimited("connection " + Dotted(addr),
                 "refused a connection from " + Dotted(addr) + ": " + why);
      continue;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // What a slow client leaves unread stays bounded in the kernel too, not only in Out.
    int sendBuffer = 128 * 1024;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // A peer that vanished without a word is found by the kernel's probes.
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = 120, interval = 30, probes = 4;
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    sockaddr_in local{};
    len = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    TConn& c =
        NewConn(Gateway ? TConn::TKind::Http : TConn::TKind::Flap, addr, local.sin_addr.s_addr);
    c.Fd = s;
    TAddress& a = Address(addr);
    ++a.Conns;
    ++SocketConns;
    c.CountedSocket = true;
    if (!Gateway) {
      ++a.SignOns;
      ++SignOnConns;
      c.CountedSignOn = true;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<std::uint64_t>(c.Id) + ConnKeys;
    c.Events = EPOLLIN;
    epoll_ctl(Epoll, EPOLL_CTL_ADD, s, &ev);
    if (TLS) {
      std::string error;
      c.Tls = TTLSChannel::Server(s, *TLSCred, error);
      if (!c.Tls) Close(c, "no TLS session");
      continue;  // the hello follows the handshake
    }
    if (!Gateway) SendFrame(c, 1, BE32(1));  // the hello
  }
}

void TServer::TLSHandshake(TConn& C) {
  switch (C.Tls->Handshake()) {
    case TTLSChannel::TStep::Done:
      C.TlsReady = true;
      SendFrame(C, 1, BE32(1));  // the hello
      WriteTo(C);
      return;
    case TTLSChannel::TStep::Failed:
      // A plain client on the TLS port, or one that does not speak TLS as it should.
      LogLimited("tls " + Dotted(C.PeerAddr),
                 "TLS refused with " + Dotted(C.PeerAddr) + ": " + C.Tls->Error);
      Close(C, nullptr);
      return;
    case TTLSChannel::TStep::Again:
      Watch(C);
      return;
  }
}

// The sign-on table is full: the newest unsigned connection of the address that holds the
// most sign-on slots is closed, unless that is the newcomer's own address (or holds no more
// than it): a few addresses cannot keep everyone else from signing on.
// Whether another address than Newcomer holds the most of what Count counts, and clearly more
// than Newcomer: that address goes to Top.
bool TServer::HoldsMost(std::size_t TAddress::*Count, std::uint32_t Newcomer,
                        std::uint32_t& Top) const {
  std::size_t most = 0;
  for (const auto& [addr, a] : Addresses)
    if (a.*Count > most) {
      most = a.*Count;
      Top = addr;
    }
  auto mine = Addresses.find(Newcomer);
  std::size_t own = mine == Addresses.end() ? 0 : mine->second.*Count;
  return most > 0 && Top != Newcomer && most > own + 1;
}

void TServer::GiveWay(std::uint32_t Newcomer) {
  std::uint32_t top = 0;
  if (!HoldsMost(&TAddress::SignOns, Newcomer, top)) return;
  for (auto it = Conns.rbegin(); it != Conns.rend(); ++it) {
    TConn& c = *it->second;
    if (c.PeerAddr != top || !c.CountedSignOn || c.Closing || c.Waiting > 0) continue;
    LogLimited("give way " + Dotted(top),
               "closed a sign-on of " + Dotted(top) + ": it held the most sign-on slots");
    c.Reset = true;
    Close(c, nullptr);
    return;
  }
}

// Out of descriptors: the connection waiting is taken with the spare one and closed at once
// (the listener would otherwise report it again and again); without a spare, the listeners
// rest until the next second.
void TServer::Shed(int Fd) {
  if (SpareFd >= 0) {
    close(SpareFd);
    SpareFd = -1;
    int s = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0) close(s);
    SpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (SpareFd < 0 && !ListenersPaused) {
    ListenersPaused = true;
    for (int l : {ListenFd, GatewayFd, TLSFd})
      if (l >= 0) epoll_ctl(Epoll, EPOLL_CTL_DEL, l, nullptr);
  }
  LogLimited("descriptors", "out of descriptors: connections are refused");
}

TServer::TConn& TServer::NewConn(TConn::TKind Kind, std::uint32_t PeerAddr,
                                 std::uint32_t LocalAddr) {
  auto c = std::make_unique<TConn>();
  c->Id = NextConn++;
  c->Kind = Kind;
  c->PeerAddr = PeerAddr;
  c->LocalAddr = LocalAddr;
  c->Created = Now();
  c->RateLast = NowMs();
  c->RateLevel = Limits.RateMax;
  randombytes_buf(&c->Seq, sizeof c->Seq);
  c->Seq &= 0x7FFF;
  TConn& ref = *c;
  Conns[ref.Id] = std::move(c);
  return ref;
}

int TServer::OpenDetached(std::uint32_t SignedOnAs, TDetached Kind) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  int id = 0;
  if (Kind == TDetached::Gateway) {
    // A gateway session whose client never polls: what it is sent piles up in the session.
    TConn http;
    http.PeerAddr = loopback;
    TGatewaySession* s = OpenGateway(http);
    if (!s) return 0;
    OpenVirtual(*s, loopback, loopback);
    id = s->Virtual;
  } else {
    id = NewConn(Kind == TDetached::Http ? TConn::TKind::Http : TConn::TKind::Flap, loopback,
                 loopback)
             .Id;
  }
  if (SignedOnAs != 0) {
    TConn& ref = *Find(id);
    StartSession(ref, SignedOnAs);
    SessionReady(ref);
  }
  Pump();
  return id;
}

bool TServer::IsOpen(int Conn) const {
  auto it = Conns.find(Conn);
  return it != Conns.end() && !it->second->Closing && !it->second->Doomed;
}

void TServer::CloseDetached(int Conn) {
  if (TConn* c = Find(Conn)) Close(*c, nullptr);
  Pump();
}

void TServer::FeedBytes(int Conn, const std::string& Bytes) {
  TConn* c = Find(Conn);
  if (!c || c->Closing || c->Doomed || c->Finished) return;
  c->In += Bytes;
  if (c->Kind == TConn::TKind::Http)
    ReadHttp(*c);
  else
    ConsumeFrames(*c);
  Pump();
}

// Everything that bytes fed by hand set off, until nothing is left (the jobs of a server in
// memory finish at once).
void TServer::Pump() {
  for (int round = 0; round < 10000; ++round) {
    RunFinishedJobs();
    if (Ready.empty()) break;
    RunReady();
  }
  Reap();
  Housekeeping();  // cookies, counts and time-outs age as on a socket
}

void TServer::RunFinishedJobs() {
  Hashes->Finish();
  Writer->Finish();
  Readers->Finish();
}

void TServer::MarkReady(TConn& C) {
  if (C.InReady || C.Closing) return;
  C.InReady = true;
  Ready.push_back(C.Id);
}

// One turn for every connection that had more than its turn's worth, in the order they came.
void TServer::RunReady() {
  for (std::size_t n = Ready.size(); n > 0 && !Ready.empty(); --n) {
    int id = Ready.front();
    Ready.pop_front();
    TConn* c = Find(id);
    if (!c) continue;
    c->InReady = false;
    if (c->Closing || c->Doomed) continue;
    if (c->Kind == TConn::TKind::Http)
      ReadHttp(*c);
    else
      ConsumeFrames(*c);
    if (!c->Closing) Watch(*c);
  }
}

void TServer::Defer(TConn& C, TWorkers& W, TWorkers::TJob Job,
                    std::function<void(TConn&, bool)> Then) {
  ++C.Waiting;
  int id = C.Id;
  W.Post(std::move(Job), [this, id, Then = std::move(Then)](bool Ok) {
    TConn* c = Find(id);
    if (!c) return;
    --c->Waiting;
    if (c->Closing) return;
    Then(*c, Ok);
    MarkReady(*c);  // the frames that waited behind the job
  });
}

void TServer::ConsumeFrames(TConn& C) {
  std::size_t pos = 0;
  std::size_t handled = 0;
  const std::int64_t started = NowMs();
  while (!C.Closing && !C.Doomed && !C.Finished && C.Waiting == 0 && C.In.size() - pos >= 6) {
    // A turn ends after its frames or its time, whichever comes first.
    if (handled == Limits.FramesPerTurn ||
        (handled > 0 && NowMs() - started >= static_cast<std::int64_t>(TurnMs))) {
      MarkReady(C);  // the rest after everyone else's turn
      break;
    }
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
    ++handled;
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
  if (C.Finished || C.In.size() >= MaxInput) {
    Watch(C);
    return;
  }
  if (C.Tls && !C.TlsReady) {
    TLSHandshake(C);
    return;
  }
  char buf[MaxInput];
  ssize_t n;
  if (C.Tls) {
    // Record after record while they come and there is room: one record is often one frame.
    const std::size_t room = MaxInput - C.In.size();
    std::size_t got = 0;
    ssize_t r = 0;
    while (got < room && (r = C.Tls->Recv(buf + got, room - got)) > 0)
      got += static_cast<std::size_t>(r);
    if (got == 0 && r == -1) {
      Watch(C);
      return;
    }
    if (got == 0 && r == -2) {
      Close(C, nullptr);
      return;
    }
    n = static_cast<ssize_t>(got);  // what came before an end is handled first
  } else {
    do {
      n = recv(C.Fd, buf, MaxInput - C.In.size(), 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n == 0) {
    Close(C, nullptr);
    return;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) Close(C, nullptr);
    return;
  }
  C.In.append(buf, static_cast<std::size_t>(n));
  if (C.Kind == TConn::TKind::Http)
    ReadHttp(C);
  else
    ConsumeFrames(C);
  if (!C.Closing) Watch(C);
}

// Reading while there is room for more input, writing while output waits.
void TServer::Watch(TConn& C) {
  if (C.Fd < 0 || C.Closing) return;
  // Records GnuTLS has decrypted already: epoll will not tell of them.
  if (C.Tls && C.TlsReady && !C.Finished && C.In.size() < MaxInput && C.Tls->Pending())
    TLSPending.push_back(C.Id);
  unsigned want =
      (!C.Finished && C.In.size() < MaxInput ? EPOLLIN : 0u) | (!C.Out.empty() ? EPOLLOUT : 0u);
  if (C.Tls && !C.TlsReady) want = C.Tls->WantsWrite() ? EPOLLOUT : EPOLLIN;
  if (want == C.Events) return;
  C.Events = want;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = static_cast<std::uint64_t>(C.Id) + ConnKeys;
  epoll_ctl(Epoll, EPOLL_CTL_MOD, C.Fd, &ev);
}

void TServer::WriteTo(TConn& C) {
  if (C.Fd < 0) {
    if (C.CloseWhenSent) Doom(C, nullptr);  // detached: nothing is ever sent
    return;
  }
  if (C.Tls && !C.TlsReady) {
    TLSHandshake(C);
    return;
  }
  while (!C.Out.empty()) {
    ssize_t n;
    if (C.Tls) {
      // GnuTLS says itself whether to wait; errno is not its answer.
      n = C.Tls->Send(C.Out.data(), C.Out.size());
      if (n == -1) break;
    } else {
      n = send(C.Fd, C.Out.data(), C.Out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    }
    if (n > 0) {
      C.Out.erase(0, static_cast<std::size_t>(n));
      C.OutSince = Now();
      continue;
    }
    // A failed send ends the connection: what waits for it can never be sent.
    C.Out.clear();
    C.Reset = true;
    Doom(C, C.Tls ? "TLS send failed" : nullptr);
    return;
  }
  if (C.Out.empty() && C.CloseWhenSent) {
    Doom(C, nullptr);
    return;
  }
  if (!C.PresencePending.empty()) FlushPresence(C);
  Watch(C);
}

void TServer::SendFrame(TConn& C, std::uint8_t Channel, const std::string& Payload) {
  if (C.Closing || C.Doomed) return;
  if (Payload.size() > MaxFrameData) {
    // Every sender checks first; a frame cut short would break the client's parsing.
    LogLimited("too long", "a frame of " + std::to_string(Payload.size()) +
                               " bytes was not sent: too long for a frame");
    return;
  }
  std::string frame = Frame(Channel, C.Seq++, Payload);
  if (C.Kind == TConn::TKind::Virtual) {
    GatewayOut(C, frame);
    return;
  }
  if (C.Out.empty()) C.OutSince = Now();
  C.Out += frame;
  if (C.Out.size() > OutputCap(C)) {
    C.Out.clear();
    C.Reset = true;
    Doom(C, "not reading");
    return;
  }
  if (C.Fd >= 0 && !(C.Events & EPOLLOUT)) WriteTo(C);
}

void TServer::SendError(TConn& C, std::uint16_t Family, std::uint16_t Code,
                        std::uint32_t RequestId) {
  SendSnac(C, Snac(Family, 0x01, BE16(Code), RequestId));
}

std::size_t TServer::OutputCap(const TConn& C) const {
  return C.Stage == TConn::TStage::Login ? Limits.OutputBeforeSignOn : Limits.Output;
}

std::size_t TServer::Queued(const TConn& C) const {
  if (C.Kind != TConn::TKind::Virtual) return C.Out.size();
  auto g = Gateways.find(C.GatewaySid);
  return g == Gateways.end() ? 0 : g->second->Pending.size();
}

void TServer::Close(TConn& C, const char* Why) {
  if (C.Closing) return;
  if (C.Fd >= 0 && !C.Reset && !C.Out.empty() && !(C.Events & EPOLLOUT)) {
    // A last answer, if it fits; on a TLS connection only as a record, never in the clear.
    if (!C.Tls) {
      ssize_t n = send(C.Fd, C.Out.data(), C.Out.size(), MSG_NOSIGNAL);
      (void)n;
    } else if (C.TlsReady) {
      ssize_t n = C.Tls->Send(C.Out.data(), C.Out.size());
      (void)n;
    }
  }
  C.Closing = true;
  if (Why && C.UIN)
    LogLimited("dropped " + std::to_string(C.UIN), "dropped " + std::to_string(C.UIN) + ": " + Why);
  else if (Why)
    LogLimited("dropped " + Dotted(C.PeerAddr),
               "dropped a connection from " + Dotted(C.PeerAddr) + ": " + Why);
  EndSession(C);
  if (C.UIN) {
    auto n = Newest.find(C.UIN);
    if (n != Newest.end() && n->second == C.Id) Newest.erase(n);
  }
  if (!C.WaitingSid.empty()) {
    auto g = Gateways.find(C.WaitingSid);
    if (g != Gateways.end() && g->second->Monitor == C.Id) g->second->Monitor = 0;
  }
  TAddress& a = Address(C.PeerAddr);
  if (C.CountedSocket) {
    --a.Conns;
    --SocketConns;
    C.CountedSocket = false;
  }
  EndSignOn(C);
  Forget(C.PeerAddr);
  if (C.Fd >= 0) {
    epoll_ctl(Epoll, EPOLL_CTL_DEL, C.Fd, nullptr);
    if (C.Reset) {
      // What it did not read is dropped with the connection, not kept by the kernel for it.
      linger l{1, 0};
      setsockopt(C.Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (C.Tls && C.TlsReady) {
      C.Tls->Bye();  // the close notice, as far as the socket takes it at once
    }
    C.Tls.reset();
    close(C.Fd);
    C.Fd = -1;
    // The loop has a descriptor again: the listeners may take connections.
    if (ListenersPaused && SpareFd < 0) SpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (C.Kind == TConn::TKind::Virtual) {
    auto g = Gateways.find(C.GatewaySid);
    if (g != Gateways.end() && g->second->Virtual == C.Id) {
      g->second->Virtual = 0;
      if (Why || C.ServerEnded) {  // the server ended it: the client hears of it
        g->second->Pending += GatewayPacket(7, "");
        FlushMonitor(*g->second);
      }
    }
  }
}

// C no longer counts as a connection on its way to a sign-on (it signed on, or it goes).
void TServer::EndSignOn(TConn& C) {
  if (!C.CountedSignOn) return;
  --Address(C.PeerAddr).SignOns;
  --SignOnConns;
  C.CountedSignOn = false;
}

void TServer::Doom(TConn& C, const char* Why) {
  if (C.Doomed || C.Closing) return;
  C.Doomed = true;
  C.DoomReason = Why;
}

void TServer::Finish(TConn& C) {
  C.Finished = true;
  C.ServerEnded = true;
  C.In.clear();
  if (C.Fd < 0 || C.Out.empty()) {
    Doom(C, nullptr);
    return;
  }
  C.CloseWhenSent = true;
  Watch(C);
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
  Expire(now);
  Limited.Flush(now);
  if (ListenersPaused && SpareFd >= 0) {
    ListenersPaused = false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = ListenKey;
    epoll_ctl(Epoll, EPOLL_CTL_ADD, ListenFd, &ev);
    if (GatewayFd >= 0) {
      ev.data.u64 = GatewayKey;
      epoll_ctl(Epoll, EPOLL_CTL_ADD, GatewayFd, &ev);
    }
    if (TLSFd >= 0) {
      ev.data.u64 = TLSKey;
      epoll_ctl(Epoll, EPOLL_CTL_ADD, TLSFd, &ev);
    }
  }
  Reap();
}

// Everything that waited too long goes: cookies, counts of failures, sign-ons, requests,
// unread output, gateway sessions.
void TServer::Expire(std::int64_t now) {
  std::erase_if(Cookies, [now](const auto& P) { return P.second.Expires < now; });
  for (auto it = Addresses.begin(); it != Addresses.end();) {
    TAddress& a = it->second;
    while (!a.Failures.empty() && a.Failures.front() < now - 60) a.Failures.pop_front();
    while (!a.Registrations.empty() && a.Registrations.front() < now - 3600)
      a.Registrations.pop_front();
    it = a.Unused() ? Addresses.erase(it) : std::next(it);
  }
  for (auto it = AccountFailures.begin(); it != AccountFailures.end();) {
    auto& q = it->second;
    while (!q.empty() && q.front().first < now - 900) q.pop_front();
    it = q.empty() ? AccountFailures.erase(it) : std::next(it);
  }
  std::erase_if(AccountSignOns, [now](const auto& P) { return P.second.Since < now - 60; });
  while (!Registrations.empty() && Registrations.front() < now - 3600) Registrations.pop_front();
  const std::int64_t signOn = static_cast<std::int64_t>(Limits.SignOnSeconds);
  const std::int64_t request = static_cast<std::int64_t>(Limits.HttpRequestSeconds);
  const std::int64_t stall = static_cast<std::int64_t>(Limits.StallSeconds);
  const std::int64_t first = static_cast<std::int64_t>(Limits.FirstFrameSeconds);
  for (auto& [id, c] : Conns) {
    if (c->Closing || c->Doomed) continue;
    bool live = c->Fd >= 0 || c->Kind == TConn::TKind::Virtual;
    if (c->Kind != TConn::TKind::Http && c->Stage == TConn::TStage::Login && !c->GotFrame &&
        c->Created < now - first && live)
      Doom(*c, c->Tls && !c->TlsReady ? "TLS handshake took too long" : "no first frame in time");
    else if (c->Kind != TConn::TKind::Http && c->Stage != TConn::TStage::Online &&
             c->Created < now - signOn && live)
      Doom(*c, "sign-on took too long");
    else if (c->Kind == TConn::TKind::Http && !c->RequestTaken && c->Created < now - request &&
             c->Fd >= 0)
      Doom(*c, "HTTP request took too long");
    else if (!c->Out.empty() && c->OutSince < now - stall && c->Fd >= 0) {
      c->Reset = true;
      Doom(*c, "not reading");
    }
    // Monitor requests are answered, empty, after 20 seconds.
    if (!c->WaitingSid.empty() && c->WaitingSince < now - 20) {
      auto g = Gateways.find(c->WaitingSid);
      if (g != Gateways.end()) FlushMonitor(*g->second);
    }
  }
  const std::int64_t idle = static_cast<std::int64_t>(Limits.GatewayIdleSeconds);
  for (auto it = Gateways.begin(); it != Gateways.end();) {
    TGatewaySession& s = *it->second;
    bool unused = s.Virtual == 0 && s.Created < now - signOn && s.LastSeen < now - signOn;
    bool unpolled = s.Monitor == 0 && s.LastSeen < now - idle;
    auto next = std::next(it);
    if (unused || unpolled) EndGateway(it);
    it = next;
  }
}

void TServer::HandleFrame(TConn& C, std::uint8_t Channel, const std::string& Data) {
  C.GotFrame = true;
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
