/*
 * Relays file transfers between two connected peers, after checking with a gate that both are
 * signed on and belong to the same proposed rendezvous. One epoll loop on its own thread does the
 * work: a connection is accepted, its single request is collected and parsed, and it then either
 * opens a waiting pair or completes one. A completed pair is pumped through two kernel pipes, one
 * per direction, until both sides have ended, an error occurs or it idles too long. Peers and
 * pairs belong to that thread and need no lock, while the gate is shared and guards its tables
 * with a mutex. A periodic tick refills the rate budgets and closes whatever is overdue.
 */
#include "server/RendezvousProxy.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/FileRendezvous.h"
#include "server/Limits.h"

namespace zv::server {

namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::size_t MaxRendezvous = 4096;
constexpr std::int64_t RendezvousSeconds = 600;
constexpr std::size_t MaxRequest = 512;  // a CREATE or JOIN is far shorter
// Upper bound on the bytes held per direction, 65536, which is also the usual default capacity of
// a Linux pipe.
constexpr std::size_t PipeRoom = 1 << 16;
// The two highest 64-bit values serve as keys here, since every other key is a descriptor and can
// never reach them.
constexpr std::uint64_t WakeKey = ~std::uint64_t{0};
constexpr std::uint64_t ListenKey = ~std::uint64_t{0} - 1;

// Returns 0 for anything that is not a plain decimal number of 32 bits, so callers treat 0 as no
// user. Ten digits at most keep the sum well inside 64 bits: "4294967295" is accepted,
// "4294967296" gives 0.
std::uint32_t UINOf(const std::string& Name) {
  if (Name.empty() || Name.size() > 10) return 0;
  std::uint64_t v = 0;
  for (char c : Name) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(v);
}

}  // namespace

// ---- The gate -----------------------------------------------------------------------------------

void TProxyGate::SignedOn(std::uint32_t UIN, std::uint32_t Address) {
  std::lock_guard lock(Mutex);
  // Counted, not just flagged: two sessions of one user from the same address need two calls of
  // SignedOff before SignedOnFrom turns false.
  ++Sessions[{UIN, Address}];
}

void TProxyGate::SignedOff(std::uint32_t UIN, std::uint32_t Address) {
  std::lock_guard lock(Mutex);
  auto it = Sessions.find({UIN, Address});
  if (it != Sessions.end() && --it->second <= 0) Sessions.erase(it);
}

bool TProxyGate::SignedOnFrom(std::uint32_t UIN, std::uint32_t Address) const {
  std::lock_guard lock(Mutex);
  return Sessions.count({UIN, Address}) > 0;
}

void TProxyGate::Proposed(const std::string& Cookie, std::uint32_t From, std::uint32_t To) {
  std::lock_guard lock(Mutex);
  const std::int64_t now = Now();
  // Order is in insertion order and the clock never runs back, so the oldest entry is always in
  // front and the loop can stop at the first one worth keeping. Making room before the insert
  // keeps the table at 4096 entries or fewer.
  while (!Order.empty() &&
         (Order.size() >= MaxRendezvous || now - Order.front()->second.Since > RendezvousSeconds)) {
    Rendezvous.erase(Order.front());
    Order.pop_front();
  }
  // Multimap iterators stay valid while other entries come and go, so Order may hold them. An
  // entry must leave both containers together, or Order would point at freed memory.
  Order.push_back(Rendezvous.emplace(Cookie, TRendezvous{From, To, now}));
}

bool TProxyGate::Parties(const std::string& Cookie, std::uint32_t A, std::uint32_t B) const {
  std::lock_guard lock(Mutex);
  const std::int64_t now = Now();
  // The same cookie can have been proposed more than once, so every entry under it is tried.
  auto [first, last] = Rendezvous.equal_range(Cookie);
  for (auto it = first; it != last; ++it) {
    const TRendezvous& r = it->second;
    // Old entries are removed only when a new one is proposed, so age has to be checked here too.
    // An entry exactly 600 seconds old still counts.
    if (now - r.Since > RendezvousSeconds) continue;
    if ((r.From == A && r.To == B) || (r.From == B && r.To == A)) return true;
  }
  return false;
}

// ---- The proxy ----------------------------------------------------------------------------------

struct TRendezvousProxy::TPeer {
  int Fd = -1;
  std::uint32_t Address = 0;  // network order
  std::uint32_t Local = 0;    // the address it reached us at, network order
  std::string In;             // the request, until it is whole
  std::int64_t Since = 0;     // milliseconds of the steady clock
  std::uint32_t UIN = 0;
  // Not owned. Null until a CREATE or JOIN succeeds, and it decides whether closing takes one
  // connection or the whole pair.
  TPair* Pair = nullptr;
  std::uint32_t Watching = 0;  // the events asked of epoll
};

// Two connections and the state between them. Until Joined is set only Peer[0] exists and the
// pipes are unopened; Pump may be called only after that.
struct TRendezvousProxy::TPair {
  std::uint64_t Id = 0;
  std::string Cookie;
  std::uint16_t Pin = 0;
  std::uint32_t Creator = 0, Joiner = 0;
  TPeer* Peer[2] = {nullptr, nullptr};  // the creator, the joiner
  bool Joined = false;
  std::int64_t Since = 0;  // created, then the last byte moved (milliseconds)
  // Per direction d: from Peer[d] to Peer[1 - d], through a pipe.
  int Pipe[2][2] = {{-1, -1}, {-1, -1}};
  // Bytes spliced in but not yet out; Pump keeps the count itself, as it decides from it when to
  // read, write and pass on an end.
  std::size_t InPipe[2] = {0, 0};
  bool Ended[2] = {false, false};     // Peer[d] sent all it will
  bool ShutDown[2] = {false, false};  // and that end went to the other side
  std::int64_t Budget[2] = {0, 0};    // bytes it may still move this second
};

TRendezvousProxy::TRendezvousProxy(int Fd, const TServerLimits& L, const TProxyGate& G)
    : Limits(L), Gate(G), ListenFd(Fd) {
  Epoll = epoll_create1(EPOLL_CLOEXEC);
  WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = ListenKey;
  epoll_ctl(Epoll, EPOLL_CTL_ADD, ListenFd, &ev);
  ev.data.u64 = WakeKey;
  epoll_ctl(Epoll, EPOLL_CTL_ADD, WakeFd, &ev);
}

TRendezvousProxy::~TRendezvousProxy() {
  // The thread must be joined before the tables are touched. Pairs go before peers, because
  // ClosePeer alone would leave a pair pointing at a freed peer.
  Stop();
  while (!Pairs.empty()) ClosePair(*Pairs.begin()->second);
  while (!Peers.empty()) ClosePeer(*Peers.begin()->second);
  for (int fd : {ListenFd, WakeFd, Epoll})
    if (fd >= 0) close(fd);
}

void TRendezvousProxy::Start() {
  Thread = std::thread([this] { Run(); });
}

// Reads the CPU clock of the proxy's thread from the calling thread. Gives 0 before Start, after
// Stop has joined the thread, or when the clock cannot be read.
double TRendezvousProxy::CpuSeconds() const {
  if (!Thread.joinable()) return 0;
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(const_cast<std::thread&>(Thread).native_handle(), &clock) != 0 ||
      clock_gettime(clock, &t) != 0)
    return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void TRendezvousProxy::Stop() {
  // Set before the write, so that the loop finds it true when the wake-up arrives.
  Stopping = true;
  std::uint64_t one = 1;
  ssize_t r = write(WakeFd, &one, sizeof one);
  (void)r;
  if (Thread.joinable()) Thread.join();
}

void TRendezvousProxy::Run() {
  epoll_event events[64];
  std::int64_t lastTick = NowMs();
  while (!Stopping) {
    // The timeout of 100 ms lets Tick run even when no descriptor has anything to report.
    int n = epoll_wait(Epoll, events, 64, 100);
    for (int i = 0; i < n && !Stopping; ++i) {
      const std::uint64_t key = events[i].data.u64;
      // The counter is not read, since the wake-up comes only with Stopping set and the loop
      // conditions end the loop.
      if (key == WakeKey) continue;
      if (key == ListenKey) {
        Accept();
        continue;
      }
      // Looked up afresh for each event: an earlier event of the same batch may have closed this
      // peer along with its partner.
      auto it = Peers.find(static_cast<int>(key));
      if (it != Peers.end()) HandlePeer(*it->second, events[i].events);
    }
    if (NowMs() - lastTick >= 100) {
      // Counted from now, not from the tick that was due, so a delayed tick is not made up by
      // several in a row.
      lastTick = NowMs();
      Tick();
    }
  }
}

void TRendezvousProxy::Accept() {
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd =
        accept4(ListenFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Over the limit, connections are still taken and closed at once; left in the queue, they
    // would keep the listener readable.
    if (Peers.size() >= Limits.ProxyConnections) {
      close(fd);
      continue;
    }
    auto peer = std::make_unique<TPeer>();
    peer->Fd = fd;
    peer->Address = from.sin_addr.s_addr;
    sockaddr_in local{};
    len = sizeof local;
    // The listener may be bound to every interface, so the address this peer actually reached is
    // asked of its own socket. Create hands it out in the CREATED frame.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    peer->Local = local.sin_addr.s_addr;
    peer->Since = NowMs();
    TPeer& p = *peer;
    // The map holds pointers, so a TPeer keeps its address while others come and go, and pairs can
    // refer to it directly.
    Peers.emplace(fd, std::move(peer));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<std::uint64_t>(fd);
    epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &ev);
    p.Watching = EPOLLIN;
  }
}

void TRendezvousProxy::Watch(TPeer& P, std::uint32_t Events) {
  // Pump calls this after every round, and mostly nothing has changed, which saves the system
  // call.
  if (P.Watching == Events) return;
  epoll_event ev{};
  ev.events = Events;
  ev.data.u64 = static_cast<std::uint64_t>(P.Fd);
  epoll_ctl(Epoll, EPOLL_CTL_MOD, P.Fd, &ev);
  P.Watching = Events;
}

void TRendezvousProxy::HandlePeer(TPeer& P, std::uint32_t Events) {
  if (P.Pair && P.Pair->Joined) {
    if (Events & EPOLLERR) {
      ClosePair(*P.Pair);
      return;
    }
    Pump(*P.Pair);
    return;
  }
  // A request, or a waiting creator: nothing may come from it until READY.
  char buffer[MaxRequest];
  ssize_t n = recv(P.Fd, buffer, sizeof buffer, 0);
  // Three cases end the connection: the peer closed, a real error, or a waiting creator sent
  // something. EAGAIN and EINTR only mean to wait for the next event.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || (P.Pair && n > 0)) {
    if (P.Pair) {
      ClosePair(*P.Pair);
    } else {
      ClosePeer(P);
    }
    return;
  }
  if (n < 0) return;
  P.In.append(buffer, static_cast<std::size_t>(n));
  // P may be destroyed when this returns, as may any peer passed to Refuse, so nothing may touch
  // it afterwards.
  Handshake(P);
}

// Called after each piece of input and returns quietly until the frame is complete: first the
// head, which gives the length, then the rest. A peer that never completes it is left to Tick.
void TRendezvousProxy::Handshake(TPeer& P) {
  if (P.In.size() < ProxyHeadLength) return;
  const std::size_t length = ProxyFrameLength(P.In, MaxRequest);
  if (length == 0) {
    Refuse(P, PXY_BAD_REQUEST);
    return;
  }
  if (P.In.size() < length) return;
  TProxyFrame f;
  // One request and nothing after it: the data waits for READY.
  if (P.In.size() != length || !ParseProxyFrame(P.In, f) || f.Capability != SendFileCapability ||
      f.Cookie.size() != 8) {
    Refuse(P, PXY_BAD_REQUEST);
    return;
  }
  P.In.clear();
  if (f.Command == PXY_CREATE)
    Create(P, f.ScreenName, f.Cookie);
  else if (f.Command == PXY_JOIN)
    Join(P, f.ScreenName, f.Pin, f.Cookie);
  else
    Refuse(P, PXY_BAD_REQUEST);
}

// Waiting and joined pairs both count, in either role, so the limit per user covers creating and
// joining together.
std::size_t TRendezvousProxy::PairsOf(std::uint32_t UIN) const {
  std::size_t n = 0;
  for (const auto& [id, pair] : Pairs)
    if (pair->Creator == UIN || pair->Joiner == UIN) ++n;
  return n;
}

void TRendezvousProxy::Create(TPeer& P, const std::string& Name, const std::string& Cookie) {
  const std::uint32_t uin = UINOf(Name);
  if (uin == 0 || !Gate.SignedOnFrom(uin, P.Address) || Pairs.size() >= Limits.ProxyPairs ||
      PairsOf(uin) >= Limits.ProxyPairsPerUser) {
    Refuse(P, PXY_BAD_REQUEST);
    return;
  }
  static std::mt19937 random(std::random_device{}());
  std::uint16_t pin = 0;
  for (bool taken = true; taken;) {
    // Gives 1 to 65535, never 0: a remainder of 0 becomes 1, and 65534 becomes 65535. Pins need to
    // differ only among waiting pairs, because Join ignores those already joined.
    pin = static_cast<std::uint16_t>(random() % 0xFFFF + 1);
    taken = false;
    for (const auto& [id, pair] : Pairs) taken = taken || (!pair->Joined && pair->Pin == pin);
  }
  auto pair = std::make_unique<TPair>();
  pair->Id = NextPair++;
  pair->Cookie = Cookie;
  pair->Pin = pin;
  pair->Creator = uin;
  pair->Peer[0] = &P;
  pair->Since = NowMs();
  P.UIN = uin;
  P.Pair = pair.get();
  TProxyFrame created;
  created.Command = PXY_CREATED;
  created.Pin = pin;
  created.IP = ntohl(P.Local);
  const std::string out = BuildProxyFrame(created);
  // The pair moves into the table, but its address stays the same, so P.Pair remains valid for the
  // lines below.
  Pairs.emplace(pair->Id, std::move(pair));
  if (send(P.Fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
    ClosePair(*P.Pair);
}

void TRendezvousProxy::Join(TPeer& P, const std::string& Name, std::uint16_t Pin,
                            const std::string& Cookie) {
  const std::uint32_t uin = UINOf(Name);
  TPair* pair = nullptr;
  for (const auto& [id, p] : Pairs)
    if (!p->Joined && p->Pin == Pin && p->Cookie == Cookie) pair = p.get();
  // The order matters: without a pair there is no Creator to compare. P.Pair is still null here,
  // so a refusal closes only this connection and the creator goes on waiting for the right one.
  if (!pair || uin == 0 || uin == pair->Creator || !Gate.SignedOnFrom(uin, P.Address) ||
      !Gate.Parties(Cookie, pair->Creator, uin) || PairsOf(uin) >= Limits.ProxyPairsPerUser) {
    Refuse(P, PXY_BAD_REQUEST);
    return;
  }
  for (int d = 0; d < 2; ++d)
    if (pipe2(pair->Pipe[d], O_NONBLOCK | O_CLOEXEC) != 0) {
      Refuse(P, PXY_BAD_REQUEST);
      return;
    }
  pair->Joiner = uin;
  pair->Peer[1] = &P;
  pair->Joined = true;
  // The wait for a partner is over; from here on the same field measures idleness.
  pair->Since = NowMs();
  P.UIN = uin;
  P.Pair = pair;
  ++FPairsJoined;
  const std::int64_t rate = static_cast<std::int64_t>(Limits.ProxyBytesPerSecond);
  pair->Budget[0] = pair->Budget[1] = rate;
  TProxyFrame ready;
  ready.Command = PXY_READY;
  const std::string out = BuildProxyFrame(ready);
  for (TPeer* peer : pair->Peer)
    if (send(peer->Fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
      ClosePair(*pair);
      return;
    }
  // Sets what both descriptors are watched for, which until now was input only.
  Pump(*pair);
}

// Each way: from the sender into the pipe while the pipe has room (and the second's budget
// lasts), from the pipe to the receiver while it takes; a sender's end goes on to the receiver
// once the pipe is empty. The descriptors are watched for exactly what would move bytes next.
void TRendezvousProxy::Pump(TPair& Pair) {
  const bool limited = Limits.ProxyBytesPerSecond > 0;
  bool moved = false;
  for (int d = 0; d < 2; ++d) {
    TPeer& from = *Pair.Peer[d];
    TPeer& to = *Pair.Peer[1 - d];
    // Each pass fills the pipe and then drains it, as draining makes room for more. It stops when
    // a pass moves nothing either way.
    for (;;) {
      bool progress = false;
      if (!Pair.Ended[d] && Pair.InPipe[d] < PipeRoom && (!limited || Pair.Budget[d] > 0)) {
        std::size_t room = PipeRoom - Pair.InPipe[d];
        // Room never exceeds the budget, so the budget cannot go below 0. With an empty pipe and
        // 300 bytes of budget, at most 300 are taken.
        if (limited) room = std::min<std::size_t>(room, static_cast<std::size_t>(Pair.Budget[d]));
        ssize_t n = splice(from.Fd, nullptr, Pair.Pipe[d][1], nullptr, room,
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
          Pair.InPipe[d] += static_cast<std::size_t>(n);
          if (limited) Pair.Budget[d] -= n;
          progress = true;
        } else if (n == 0) {
          Pair.Ended[d] = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          ClosePair(Pair);
          return;
        }
      }
      // Not subject to the budget: these bytes were charged when they entered the pipe.
      if (Pair.InPipe[d] > 0) {
        ssize_t n = splice(Pair.Pipe[d][0], nullptr, to.Fd, nullptr, Pair.InPipe[d],
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
          Pair.InPipe[d] -= static_cast<std::size_t>(n);
          FBytesMoved += static_cast<std::uint64_t>(n);
          progress = true;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ClosePair(Pair);
          return;
        }
      }
      moved = moved || progress;
      if (!progress) break;
    }
    if (Pair.Ended[d] && Pair.InPipe[d] == 0 && !Pair.ShutDown[d]) {
      // Only the sending half is closed, so the other direction can carry on. Doing it before the
      // pipe is empty would cut off the tail of the file.
      shutdown(to.Fd, SHUT_WR);
      Pair.ShutDown[d] = true;
    }
  }
  if (moved) Pair.Since = NowMs();
  if (Pair.ShutDown[0] && Pair.ShutDown[1]) {
    ClosePair(Pair);
    return;
  }
  for (int d = 0; d < 2; ++d) {
    std::uint32_t events = 0;
    // With the budget spent, input is no longer watched: epoll would report the unread bytes again
    // at once and the loop would spin. Tick refills the budget and calls Pump, which turns it on
    // again.
    if (!Pair.Ended[d] && Pair.InPipe[d] < PipeRoom && (!limited || Pair.Budget[d] > 0))
      events |= EPOLLIN;
    // Peer[d] receives what direction 1 - d carries: the creator (0) is watched for writing while
    // the joiner's bytes sit in Pipe[1].
    if (Pair.InPipe[1 - d] > 0) events |= EPOLLOUT;
    Watch(*Pair.Peer[d], events);
  }
}

void TRendezvousProxy::Refuse(TPeer& P, std::uint16_t Code) {
  TProxyFrame error;
  error.ErrorCode = Code;
  const std::string out = BuildProxyFrame(error);
  // One attempt that never blocks; the connection closes whether or not the answer got out.
  ssize_t r = send(P.Fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)r;
  if (P.Pair)
    ClosePair(*P.Pair);
  else
    ClosePeer(P);
}

void TRendezvousProxy::ClosePeer(TPeer& P) {
  // Copied first, because erasing the entry destroys P and its Fd with it.
  const int fd = P.Fd;
  epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  Peers.erase(fd);  // P is gone
}

void TRendezvousProxy::ClosePair(TPair& Pair) {
  for (auto& pipe : Pair.Pipe)
    for (int& fd : pipe)
      if (fd >= 0) close(fd);
  // Peers and number are copied out while Pair is alive. Both connections close with the pair, so
  // a failure on one side always ends the other.
  TPeer* peers[2] = {Pair.Peer[0], Pair.Peer[1]};
  const std::uint64_t id = Pair.Id;
  for (TPeer* p : peers)
    if (p) {
      p->Pair = nullptr;
      ClosePeer(*p);
    }
  Pairs.erase(id);  // Pair is gone
}

// Ten times a second: the budgets filled again, and whatever waited too long closed.
void TRendezvousProxy::Tick() {
  const std::int64_t now = NowMs();
  const std::int64_t rate = static_cast<std::int64_t>(Limits.ProxyBytesPerSecond);
  // Closing removes entries from the maps, so the overdue ones are collected first and closed
  // after the loop. Time runs from the accept, and a request arriving in small pieces does not
  // extend it.
  std::vector<TPeer*> late;
  for (const auto& [fd, peer] : Peers)
    if (!peer->Pair &&
        now - peer->Since >= static_cast<std::int64_t>(Limits.ProxyRequestSeconds) * 1000)
      late.push_back(peer.get());
  for (TPeer* p : late) Refuse(*p, PXY_REQUEST_TIMEOUT);
  std::vector<TPair*> ended, waiting;
  std::vector<std::uint64_t> throttled;
  for (const auto& [id, pair] : Pairs) {
    if (!pair->Joined) {
      if (now - pair->Since >= static_cast<std::int64_t>(Limits.ProxyAcceptSeconds) * 1000)
        waiting.push_back(pair.get());
    } else if (now - pair->Since >= static_cast<std::int64_t>(Limits.ProxyIdleSeconds) * 1000) {
      ended.push_back(pair.get());
    } else if (rate > 0) {
      // A tenth of the rate per tick, never above one second's worth: at 1000 bytes a second each
      // tick adds 101, up to 1000. The extra 1 keeps rates below 10 from rounding to nothing.
      for (std::int64_t& budget : pair->Budget) budget = std::min(rate, budget + rate / 10 + 1);
      throttled.push_back(id);
    }
  }
  // Only the creator is there to be told; Refuse then closes the pair through it.
  for (TPair* p : waiting) Refuse(*p->Peer[0], PXY_ACCEPT_TIMEOUT);
  for (TPair* p : ended) ClosePair(*p);
  for (std::uint64_t id : throttled) {
    auto it = Pairs.find(id);  // closed meanwhile, perhaps
    if (it != Pairs.end()) Pump(*it->second);
  }
}

}  // namespace zv::server
