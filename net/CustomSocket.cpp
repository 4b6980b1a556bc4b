#include "net/CustomSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/MainThread.h"

namespace zv {

bool IsHostName(std::string_view Name) {
  if (Name.empty() || Name.size() > 253) return false;
  for (char c : Name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::uint32_t ResolveHost(std::string_view Name) {
  if (!IsHostName(Name)) return AddrNone;
  std::string name(Name);
  in_addr addr{};
  if (inet_aton(name.c_str(), &addr) != 0) return addr.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
    return AddrNone;
  std::uint32_t found = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(result);
  return found;
}

bool WaitReadable(int Handle, long Microseconds) {
  if (Handle < 0) return false;
  pollfd pfd{Handle, POLLIN, 0};
  timespec ts{Microseconds / 1000000, (Microseconds % 1000000) * 1000};
  int r = ppoll(&pfd, 1, &ts, nullptr);
  return r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

TCustomSocket::TWake::TWake() : Fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TCustomSocket::TWake::~TWake() {
  if (Fd >= 0) close(Fd);
}

void TCustomSocket::TWake::Signal() {
  if (Fd < 0) return;
  std::uint64_t one = 1;
  ssize_t r = write(Fd, &one, sizeof one);
  (void)r;  // a full counter is still a pending wake-up
}

void TCustomSocket::TWake::Drain() {
  std::uint64_t value;
  ssize_t r = read(Fd, &value, sizeof value);
  (void)r;
}

TCustomSocket::TCustomSocket()
    : Wake(std::make_shared<TWake>()), RecvArea(new std::uint8_t[TNetBuffer::MaxChunk]) {}

TCustomSocket::~TCustomSocket() { StopThread(); }

void TCustomSocket::StopThread() {
  if (Stopped) return;
  Stopped = true;
  if (Thread.joinable() && Thread.get_id() == std::this_thread::get_id()) {
    // A dropped socket freeing itself at the end of its own worker.
    Thread.detach();
  } else {
    Silenced = true;  // reports still on their way are not delivered any more
    if (EventDepth > 0) {
      std::fprintf(stderr,
                   "fatal: a socket was destroyed inside one of its own events (end it with "
                   "Drop or ReleaseLater)\n");
      std::abort();
    }
    Close();
    if (Thread.joinable()) {
      // Only this socket's own reports are served (as no-ops) while its worker ends.
      if (IsMainThread()) ServeOwnHandOffsUntil(this, [this] { return !Running(); });
      Thread.join();
    }
  }
  std::lock_guard<std::mutex> lock(LifeMutex);
  if (Fd >= 0) {
    close(Fd);
    Fd = -1;
  }
}

bool TCustomSocket::Running() const {
  std::lock_guard<std::mutex> lock(LifeMutex);
  return ThreadRunning;
}

void TCustomSocket::Connect() {
  if (Active) return;
  Active = true;
  Outgoing = true;
  Connected = false;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0 || Wake->Fd < 0) {
    int code = s < 0 ? errno : EMFILE;
    if (s >= 0) close(s);
    LastError = static_cast<std::int16_t>(code);
    ErrorMsg = ErrorText(ErrorLanguage, ERR_CREATE_SOCKET);
    ReportNow(&TCustomSocket::HandleError);  // the object may be gone after this
    return;
  }
  {
    std::lock_guard<std::mutex> lock(LifeMutex);
    Fd = s;
  }
  Handle = s;
  StartThread();
}

void TCustomSocket::AttachSocket(int Socket) {
  if (Active) return;
  Active = true;
  Outgoing = false;
  Connected = false;
  int flags = fcntl(Socket, F_GETFL, 0);
  if (flags >= 0) fcntl(Socket, F_SETFL, flags | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(LifeMutex);
    Fd = Socket;
  }
  Handle = Socket;
  StartThread();
}

void TCustomSocket::StartThread() {
  // Frames are small and often sent in bursts: no waiting for acknowledgements to batch them.
  int one = 1;
  setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    std::lock_guard<std::mutex> lock(LifeMutex);
    ThreadRunning = true;
  }
  Thread = std::thread([this] { ThreadMain(); });
}

void TCustomSocket::Close() {
  TerminateRequest = true;
  {
    std::lock_guard<std::mutex> lock(LifeMutex);
    // The worker closes the descriptor when it ends; shutting it down makes any wait fail now.
    if (Fd >= 0) {
      if (ThreadRunning) {
        shutdown(Fd, SHUT_RDWR);
      } else {
        close(Fd);
        Fd = -1;
      }
    }
  }
  Wake->Signal();
  Handle = -1;
  Active = false;
}

void TCustomSocket::SendData(const void* Data, std::size_t Len) {
  if (Len == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(Data);
  Buffer.Lock();
  AllSentNotified = false;
  while (Len > 0) {  // a block above one chunk's size goes out as several chunks, in order
    std::size_t n = Len > TNetBuffer::MaxChunk ? TNetBuffer::MaxChunk : Len;
    Buffer.Append(p, n);
    p += n;
    Len -= n;
  }
  if (LowWaterMark > 0 && Buffer.QueuedBytes() >= LowWaterMark) LowWaterArmed = true;
  Buffer.Unlock();
  Wake->Signal();
}

void TCustomSocket::SetReceiveSize(std::size_t Size) {
  if (Running() || Size == 0 || Size == RecvSize) return;
  RecvArea.reset(new std::uint8_t[Size]);
  RecvSize = Size;
}

void TCustomSocket::SendData(std::vector<std::uint8_t>&& Bytes) {
  if (Bytes.empty()) return;
  Buffer.Lock();
  AllSentNotified = false;
  Buffer.Append(std::move(Bytes));
  if (LowWaterMark > 0 && Buffer.QueuedBytes() >= LowWaterMark) LowWaterArmed = true;
  Buffer.Unlock();
  Wake->Signal();
}

void TCustomSocket::SendStr(std::string_view Text) { SendData(Text.data(), Text.size()); }

std::size_t TCustomSocket::QueuedBytes() {
  Buffer.Lock();
  std::size_t n = Buffer.QueuedBytes();
  Buffer.Unlock();
  return n;
}

void TCustomSocket::SetLowWaterMark(std::size_t Mark) {
  Buffer.Lock();
  LowWaterMark = Mark;
  LowWaterArmed = Mark > 0 && Buffer.QueuedBytes() >= Mark;
  Buffer.Unlock();
}

void TCustomSocket::Drop(std::unique_ptr<TCustomSocket> Socket) {
  if (!Socket) return;
  TCustomSocket* s = Socket.release();
  // Once the lock is released the worker may free the socket: only this copy is used after.
  std::shared_ptr<TWake> wake = s->Wake;
  s->TerminateRequest = true;
  bool freeNow;
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(s->LifeMutex);
    // Under the lock that the worker holds while it hands a report over: after this, nothing of
    // this socket is queued for the main thread and nothing more will be.
    s->Silenced = true;
    cancelled = CancelHandOffs(s) > 0;
    freeNow = !s->ThreadRunning && s->EventDepth == 0;
    if (s->ThreadRunning)
      s->FreeOnTerminate = true;
    else if (!freeNow)
      s->DeleteAfterReport = true;
  }
  if (cancelled) wake->ReportDone = true;
  wake->Signal();
  if (freeNow) delete s;
}

void TCustomSocket::ThreadMain() {
  Execute();
  if (Tls) {
    Tls->Bye();  // the close notice, as far as the socket takes it at once
    Tls.reset();
  }
  bool freeSelf;
  {
    std::lock_guard<std::mutex> lock(LifeMutex);
    if (Fd >= 0) {
      close(Fd);
      Fd = -1;
    }
    ThreadRunning = false;
    freeSelf = FreeOnTerminate;
  }
  if (freeSelf) {
    delete this;
    return;
  }
  NotifyMainThread();  // a destructor may be waiting for this worker
}

void TCustomSocket::RunReport(void (TCustomSocket::*Report)()) {
  if (Silenced) return;
  ++EventDepth;
  try {
    (this->*Report)();
  } catch (const std::exception& e) {
    // An owner's handler that fails must not take the worker (and the program) down.
    std::fprintf(stderr, "socket event handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "socket event handler failed\n");
  }
  --EventDepth;
}

bool TCustomSocket::ReportNow(void (TCustomSocket::*Report)()) {
  RunReport(Report);
  if (EventDepth == 0 && DeleteAfterReport) {
    delete this;
    return false;
  }
  return true;
}

void TCustomSocket::HandOff(void (TCustomSocket::*Report)()) {
  std::shared_ptr<TWake> wake = Wake;
  {
    std::lock_guard<std::mutex> lock(LifeMutex);
    if (Silenced) return;
    wake->ReportDone = false;
    Post(
        [this, Report, wake] {
          RunReport(Report);
          // The last touch of this socket: once the worker sees the flag it may free it.
          wake->ReportDone = true;
          wake->Signal();
        },
        this);
  }
  // Until the report has run, keep sending what the owner queues (inside the report, too).
  bool fdUsable = true;
  for (;;) {
    if (wake->ReportDone) {
      // Wake-ups drained here may have been for the caller's loop (bytes queued inside the
      // report): it looks again before it waits.
      wake->Signal();
      return;
    }
    if (fdUsable && !Terminated() && !SendQueued(false)) fdUsable = false;
    if (wake->ReportDone) continue;
    pollfd fds[2] = {{wake->Fd, POLLIN, 0}, {fdUsable && WantWrite ? Fd : -1, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) fdUsable = false;
    if (fds[0].revents) wake->Drain();
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) fdUsable = false;
  }
}

void TCustomSocket::ReportError(int Number, int Code) {
  LastError = static_cast<std::int16_t>(Code);
  ErrorMsg = ErrorText(ErrorLanguage, Number);
  HandOff(&TCustomSocket::HandleError);
}

bool TCustomSocket::ConnectToHost() {
  ResolvedAddr = KnownAddr != 0 ? KnownAddr : ResolveHost(Host);
  if (ResolvedAddr == AddrNone) {
    if (!Terminated()) ReportError(ERR_RESOLVE, EHOSTUNREACH);
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(Port);
  addr.sin_addr.s_addr = ResolvedAddr;
  int code = 0;
  if (connect(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    code = errno;
    if (code == EINPROGRESS) {
      for (;;) {
        pollfd fds[2] = {{Fd, POLLOUT, 0}, {Wake->Fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          code = errno;
          break;
        }
        if (fds[1].revents) Wake->Drain();  // queued data or a close: only a close matters here
        if (Terminated()) return false;
        if (fds[0].revents) {
          socklen_t len = sizeof code;
          if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
          break;
        }
      }
    }
  }
  if (code != 0) {
    LastError = static_cast<std::int16_t>(code);
    ErrorMsg = ErrorText(ErrorLanguage, ERR_CONNECT);
    if (!Terminated()) HandOff(&TCustomSocket::HandleConnectError);
    return false;
  }
  return true;
}

void TCustomSocket::Execute() {
  if (Outgoing) {
    if (Terminated()) return;
    if (!ConnectToHost()) return;
  }
  Connected = true;
  HandOff(&TCustomSocket::HandleConnected);
  ServeConnection();
}

void TCustomSocket::FlushQuietly() {
  // A socket dropped without Close still sends what its owner queued last (a goodbye frame,
  // say), as far as the socket takes it at once; nothing is reported any more.
  for (;;) {
    // The worker alone drops chunks, and the queue is cleared only once it has ended: the head
    // chunk's bytes can be sent in place.
    const std::uint8_t* data = nullptr;
    Buffer.Lock();
    std::size_t n = Tls ? Buffer.Gather(TlsStage.data(), TlsStage.size()) : Buffer.Head(data);
    Buffer.Unlock();
    if (n == 0) return;
    ssize_t sent =
        Tls ? Tls->Send(TlsStage.data(), n) : send(Fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) return;
    Buffer.Lock();
    if (Tls)
      Buffer.Consume(static_cast<std::size_t>(sent));
    else if (Buffer.Advance(static_cast<std::size_t>(sent)))
      Buffer.DropHead();
    Buffer.Unlock();
  }
}

void TCustomSocket::ServeConnection() {
  for (;;) {
    if (TLSDue.exchange(false)) {
      if (!StartTLS()) return;
      HandOff(&TCustomSocket::HandleConnected);
    }
    // Queued bytes leave first; an empty queue is reported once after each drain (and once
    // right after the connection comes up).
    SendPump();
    if (Terminated()) {
      if (Active) FlushQuietly();  // dropped, not closed
      return;
    }
    // Records already decrypted are read on without waiting for the socket.
    if (!(Tls && Tls->Pending())) {
      pollfd fds[2] = {{Fd, static_cast<short>(POLLIN | (WantWrite ? POLLOUT : 0)), 0},
                       {Wake->Fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        if (!Terminated()) ReportError(ERR_RECV, errno);
        return;
      }
      if (fds[1].revents) Wake->Drain();
      if (Terminated()) continue;  // back to the top, which ends the loop
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    }
    ssize_t n;
    if (Tls) {
      n = Tls->Recv(RecvArea.get(), RecvSize);
      // Records that are there already go with it: one data event, not one per record.
      for (ssize_t more; n > 0 && static_cast<std::size_t>(n) < RecvSize &&
                         (more = Tls->Recv(RecvArea.get() + n, RecvSize - n)) > 0;)
        n += more;
      if (n == -1) continue;
      if (n == -2) {
        if (Terminated()) return;
        LastError = 0;
        ErrorMsg = Tls->Error;
        HandOff(&TCustomSocket::HandleError);
        return;
      }
    } else {
      n = recv(Fd, RecvArea.get(), RecvSize, 0);
      if (n < 0) {
        int code = errno;
        if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) continue;
        if (Terminated()) return;
        if (code == ECONNRESET || code == ECONNABORTED)
          HandOff(&TCustomSocket::HandleDisconnected);
        else
          ReportError(ERR_RECV, code);
        return;
      }
    }
    if (n == 0) {
      if (!Terminated()) HandOff(&TCustomSocket::HandleDisconnected);
      return;
    }
    RecvData = RecvArea.get();
    RecvLen = static_cast<std::size_t>(n);
    HandOff(&TCustomSocket::HandleDataAvailable);
    RecvData = nullptr;
    RecvLen = 0;
  }
}

void TCustomSocket::SendPump() {
  if (!SendQueued(true)) return;
  if (Terminated()) return;
  bool low = LowWaterDue;
  LowWaterDue = false;
  bool allSent = false;
  Buffer.Lock();
  if (Buffer.QueuedBytes() == 0) {
    allSent = !AllSentNotified;
    AllSentNotified = true;
  }
  Buffer.Unlock();
  if (low) HandOff(&TCustomSocket::HandleLowWater);
  if (allSent && !Terminated()) HandOff(&TCustomSocket::HandleDataSent);
}

bool TCustomSocket::SendQueued(bool Report) {
  for (;;) {
    if (Terminated()) return true;
    const std::uint8_t* data = nullptr;  // in place: see FlushQuietly
    Buffer.Lock();
    // Over TLS, small chunks go together into records of up to 16 KiB.
    std::size_t n = Tls ? Buffer.Gather(TlsStage.data(), TlsStage.size()) : Buffer.Head(data);
    Buffer.Unlock();
    if (n == 0) {
      WantWrite = false;
      return true;
    }
    ssize_t sent;
    if (Tls) {
      sent = Tls->Send(TlsStage.data(), n);
      if (sent == -1) {
        WantWrite = true;
        return true;
      }
      if (sent == -2) {
        WantWrite = false;
        if (Report && !Terminated()) {
          LastError = 0;
          ErrorMsg = Tls->Error;
          HandOff(&TCustomSocket::HandleError);
        }
        return false;
      }
    } else {
      sent = send(Fd, data, n, MSG_NOSIGNAL);
    }
    if (sent < 0) {
      int code = errno;
      if (code == EINTR) continue;
      if (code == EAGAIN || code == EWOULDBLOCK) {
        WantWrite = true;  // wait for room
        return true;
      }
      // While a report is pending the failure waits: the next pass after it finds it again.
      WantWrite = false;
      if (Report && !Terminated()) ReportError(ERR_SEND, code);
      return false;
    }
    Buffer.Lock();
    if (Tls)
      Buffer.Consume(static_cast<std::size_t>(sent));
    else if (Buffer.Advance(static_cast<std::size_t>(sent)))
      Buffer.DropHead();
    if (LowWaterArmed && Buffer.QueuedBytes() < LowWaterMark) {
      LowWaterArmed = false;
      LowWaterDue = true;
    }
    Buffer.Unlock();
  }
}

bool TCustomSocket::StartTLS() {
  auto fail = [this](std::string Message) {  // a copy: the channel goes first
    Tls.reset();
    if (Terminated()) return false;
    LastError = 0;
    ErrorMsg = Message;
    HandOff(&TCustomSocket::HandleError);
    return false;
  };
  std::string error;
  Tls = TTLSChannel::Client(Fd, *TLS, error);
  TlsStage.resize(16384);
  if (!Tls) return fail(error);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TLSHandshakeTimeoutMs);
  for (;;) {
    if (Terminated()) return false;
    TTLSChannel::TStep step = Tls->Handshake();
    if (step == TTLSChannel::TStep::Done) break;
    if (step == TTLSChannel::TStep::Failed) return fail(Tls->Error);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return fail("TLS: the server did not finish the handshake in time");
    pollfd fds[2] = {{Fd, static_cast<short>(Tls->WantsWrite() ? POLLOUT : POLLIN), 0},
                     {Wake->Fd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
      return fail("TLS: " + std::string(std::strerror(errno)));
    if (fds[1].revents) Wake->Drain();
  }
  TLSFingerprint = Tls->Fingerprint;
  TLSFirstUse = Tls->FirstUse;
  TLSUp = true;
  return true;
}

void TCustomSocket::HandleError() { Close(); }
void TCustomSocket::HandleConnected() {}
void TCustomSocket::HandleConnectError() { Close(); }
void TCustomSocket::HandleDisconnected() { Close(); }
void TCustomSocket::HandleDataAvailable() {}
void TCustomSocket::HandleDataSent() {}
void TCustomSocket::HandleLowWater() {}

}  // namespace zv
