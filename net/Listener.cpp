/*
 * Takes incoming TCP connections on a polling thread and turns them into socket objects on the
 * main thread; it also dials out, searches for a free port and looks up the local address. An
 * accepted descriptor goes from Execute into Queue, and DeliverAccepted passes it to the wrapper's
 * handler, which builds a TMySocket around it for the receiver. The two threads meet in Queue,
 * under QueueMutex, and in the atomic stop flag. A descriptor that cannot be passed on is closed
 * at the stage it has reached.
 */
#include "net/Listener.h"

#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/MainThread.h"

namespace zv {

namespace {

std::atomic<std::uint16_t> SharedPortFirst{3000};
std::atomic<std::uint16_t> SharedPortLast{50000};

int NewStreamSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A port whose old connections linger in TIME_WAIT is free again; a port someone listens on
  // still is not.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return fd;
}

bool BindAny(int Fd, std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(Port);
  return bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

// ---- TTCPServer ---------------------------------------------------------------------------------

TTCPServer::TTCPServer() = default;

// Life goes after the stop: a DeliverAccepted still on the stack holds a weak_ptr to it, and its
// expiry tells that loop to leave the members alone.
TTCPServer::~TTCPServer() {
  StopListening();
  Life.reset();
}

// A failure goes through Fail, whose StopListening closes what was opened so far and puts the
// descriptors back to -1, so a later call starts afresh. Refusing a second start reports nothing.
bool TTCPServer::StartListening() {
  if (Thread.joinable() || ListenSocket >= 0) return false;  // a listener listens once
  ListenSocket = NewStreamSocket();
  if (ListenSocket < 0) {
    Fail(ERR_BIND, errno);
    return false;
  }
  if (!BindAny(ListenSocket, Port)) {
    Fail(ERR_BIND, errno);
    return false;
  }
  if (listen(ListenSocket, 5) != 0) {
    Fail(ERR_LISTEN, errno);
    return false;
  }
  // The thread polls without a time limit, so StopListening needs a descriptor of its own to wake
  // it.
  WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (WakeFd < 0) {
    Fail(ERR_LISTEN, errno);
    return false;
  }
  // An earlier StopListening leaves the flag set, and Execute would then return at its first test.
  TerminateRequest = false;
  Thread = std::thread([this] { Execute(); });
  return true;
}

// The flag is raised before the wake-up so that the woken thread sees it. The descriptors are
// closed only after the join, since poll could otherwise wait on a number the system has reused.
// Hand-offs and queue are cleared last, when the thread can add no more.
void TTCPServer::StopListening() {
  TerminateRequest = true;
  if (WakeFd >= 0) {
    std::uint64_t one = 1;
    ssize_t r = write(WakeFd, &one, sizeof one);
    (void)r;
  }
  // The thread never waits for the main thread, so joining here is quick.
  if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
  if (ListenSocket >= 0) {
    close(ListenSocket);
    ListenSocket = -1;
  }
  if (WakeFd >= 0) {
    close(WakeFd);
    WakeFd = -1;
  }
  CancelHandOffs(this);
  CloseQueued();
}

void TTCPServer::CloseQueued() {
  std::lock_guard<std::mutex> lock(QueueMutex);
  for (int fd : Queue) close(fd);
  Queue.clear();
}

void TTCPServer::Fail(int Number, int Code) {
  LastError = static_cast<std::int16_t>(Code);
  ErrorMsg = ErrorText(ErrorLanguage, Number);
  HandleError();
}

void TTCPServer::HandleError() {
  StopListening();
  if (OnError) OnError(this, E_SOCKET, ErrorMsg);
}

void TTCPServer::Execute() {
  while (!TerminateRequest) {
    pollfd fds[2] = {{ListenSocket, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (TerminateRequest) break;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
    int fd = accept4(ListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int code = errno;
      // A connection that was reset before we took it, or a signal: keep listening.
      if (code == EINTR || code == EAGAIN || code == ECONNABORTED || code == EPROTO) continue;
      if (TerminateRequest) break;
      // HandleError has to run on the main thread, because its StopListening joins this one. So
      // the thread posts the failure and ends.
      Post(
          [this, code] {
            LastError = static_cast<std::int16_t>(code);
            ErrorMsg = ErrorText(ErrorLanguage, ERR_ACCEPT);
            HandleError();
          },
          this);
      return;
    }
    bool first;
    {
      std::lock_guard<std::mutex> lock(QueueMutex);
      // Only a push into an empty queue posts a hand-off, as DeliverAccepted takes the whole
      // queue. Of three connections accepted before the main thread gets to run, the first posts
      // and the other two join its batch.
      first = Queue.empty();
      Queue.push_back(fd);
    }
    if (first) Post([this] { DeliverAccepted(); }, this);
  }
}

void TTCPServer::DeliverAccepted() {
  std::vector<int> batch;
  {
    // The lock covers just the swap: a handler may call StopListening, which locks QueueMutex
    // again in CloseQueued.
    std::lock_guard<std::mutex> lock(QueueMutex);
    batch.swap(Queue);
  }
  std::weak_ptr<int> alive = Life;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // The expiry test comes first, since the other two read members that are gone once the
    // listener is freed. If the handler frees it on the first of three descriptors, the second and
    // third are closed here.
    if (alive.expired() || TerminateRequest || !OnClientConnect) {
      close(batch[i]);
      continue;
    }
    ClientSocket = batch[i];
    OnClientConnect(this, batch[i]);  // may stop or free the listener
    if (!alive.expired()) ClientSocket = -1;
  }
}

// ---- TSrvSocket ---------------------------------------------------------------------------------

TSrvSocket::TSrvSocket() : Server(std::make_unique<TServerSocket>()) {
  Server->OnClientConnect = [this](TObject*, int Handle) {
    if (!OnClientConnect) {
      close(Handle);
      return;
    }
    auto s = std::make_unique<TMySocket>();
    if (ReceiveSize) s->Socket->SetReceiveSize(ReceiveSize);
    s->AttachHandle(Handle);
    OnClientConnect(this, std::move(s));
  };
  Server->OnError = [this](TObject* Sender, TErrorType Type, const std::string& Msg) {
    Listening = false;
    if (OnError) OnError(Sender, Type, Msg);
  };
}

TSrvSocket::~TSrvSocket() {
  // Both handlers capture this, so they are removed before the wrapper's members go.
  Server->OnClientConnect = nullptr;
  Server->OnError = nullptr;
  Stop();
}

void TSrvSocket::Listen(std::uint16_t ListenPort) {
  Port = ListenPort;
  Server->Port = ListenPort;
  Listening = Server->StartListening();
}

bool TSrvSocket::Stop() {
  Server->StopListening();
  Listening = false;
  return true;
}

// ---- TMySocket ----------------------------------------------------------------------------------

TMySocket::TMySocket() : Socket(std::make_unique<TEventSocket>()) {
  // Inner events are passed on with the wrapper as Sender. The outer callback is looked up when
  // the event fires, so it can be set after construction.
  Socket->OnConnectError = [this](TObject*) {
    if (OnConnectError) OnConnectError(this);
  };
  // The worker has ended with the disconnect report: the inner socket is closed already.
  Socket->OnDisconnect = [this](TObject*) {
    if (OnDisconnect) OnDisconnect(this);
  };
  Socket->OnError = [this](TObject*, TErrorType Type, const std::string& Msg) {
    if (OnError) OnError(this, Type, Msg);
  };
  Socket->OnDataAvailable = [this](TObject*, const void* Buffer, std::size_t Len) {
    if (OnDataAvailable) OnDataAvailable(this, SocketHandle(), Buffer, Len);
  };
  Socket->OnConnect = [this](TObject*) {
    if (OnConnect) OnConnect(this);
  };
  Socket->OnDataSent = [this](TObject*) {
    if (OnDataSent) OnDataSent(this);
  };
  Socket->OnLowWater = [this](TObject*) {
    if (OnLowWater) OnLowWater(this);
  };
}

TMySocket::~TMySocket() {
  // Safe inside the socket's own events: the inner socket is silenced and frees itself once
  // its running report has returned.
  ReleaseLater(std::move(Socket));
}

void TMySocket::Connect() {
  if (Socket->Connected || Socket->Active) return;
  // Without a proxy the host dialled is also the destination, so both pairs get the same values.
  // HandshakeDone is set up front because no negotiation follows, and bytes arriving before it is
  // set do not count as application data.
  Socket->DestHost = Host;
  Socket->Host = Host;
  Socket->DestPort = Port;
  Socket->Port = Port;
  Socket->HandshakeDone = true;
  Socket->Connect();
}

void TMySocket::AttachHandle(int Handle) {
  HandleOverride = Handle;
  Socket->HandshakeDone = true;
  Socket->AttachSocket(Handle);
}

void TMySocket::Release() {
  // A fresh socket is in place before the old one is handed off, because Connected, Close and
  // SendData use Socket without a null test.
  std::unique_ptr<TEventSocket> old = std::move(Socket);
  Socket = std::make_unique<TEventSocket>();
  HandleOverride = -1;
  ReleaseLater(std::move(old));
}

void TMySocket::Close() {
  if (Socket->Connected) Socket->Close();
}

bool TMySocket::Connected() const { return Socket->Connected; }

void TMySocket::SendData(const void* Buffer, std::size_t Len) { Socket->SendData(Buffer, Len); }

int TMySocket::SocketHandle() const {
  return HandleOverride != -1 ? HandleOverride : Socket->Handle;
}

// ---- Helpers ------------------------------------------------------------------------------------

void SetPortRange(std::uint16_t First, std::uint16_t Last) {
  SharedPortFirst = First;
  SharedPortLast = Last;
}
std::uint16_t PortRangeFirst() { return SharedPortFirst; }
std::uint16_t PortRangeLast() { return SharedPortLast; }

std::uint16_t FindFreePort() {
  std::uint16_t first = SharedPortFirst, last = SharedPortLast;
  if (last < first) return 0;
  // The counter is wider than a port: with last at 65535, a 16-bit one would wrap to 0 and the
  // loop would not end.
  for (unsigned p = first; p <= last; ++p) {
    int fd = NewStreamSocket();
    if (fd < 0) return 0;
    bool ok = BindAny(fd, static_cast<std::uint16_t>(p));
    close(fd);
    if (ok) return static_cast<std::uint16_t>(p);
  }
  return 0;
}

std::uint32_t GetLocalIP(int ConnectedSocket) {
  if (ConnectedSocket >= 0) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(ConnectedSocket, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
        a.sin_family == AF_INET && a.sin_addr.s_addr != 0)
      return a.sin_addr.s_addr;
  }
  char name[1025] = {};
  if (gethostname(name, 1024) != 0) return 0xFFFFFFFFu;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return 0xFFFFFFFFu;
  std::uint32_t last = 0xFFFFFFFFu;
  for (addrinfo* p = list; p; p = p->ai_next)
    last = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return last;
}

// Expects network order, where the bytes in memory are already in reading order: C0 A8 01 05 gives
// 192.168.1.5. The host-order ExternalIP of a TPortMapResult needs htonl first.
std::string IPToStr(std::uint32_t Address) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&Address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace zv
