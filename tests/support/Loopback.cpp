/*
 * Opens loopback TCP sockets for tests and moves bytes over them. Listening sockets and outgoing
 * connections are made as bare descriptors; TPeer and TLoopbackListener each own one and close it
 * in their destructors. TPeer switches its socket to non-blocking, and both of its transfer
 * methods depend on that: Send waits for room through poll(), while Poll drains the socket into
 * Received until nothing is left.
 */
#include "tests/support/Loopback.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv::test {

namespace {
sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

TPeer::TPeer(int Fd) : FdValue(Fd) {
  fcntl(FdValue, F_SETFL, fcntl(FdValue, F_GETFL, 0) | O_NONBLOCK);
}

TPeer::~TPeer() { Close(); }

// False can leave part of Data sent. The 5-second limit applies to each wait for room, so a slow
// reader that keeps taking bytes can hold the call longer.
bool TPeer::Send(std::string_view Data) {
  while (!Data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, where SIGPIPE would
    // by default end the test process.
    ssize_t n = send(FdValue, Data.data(), Data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      Data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{FdValue, POLLOUT, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool TPeer::Poll() {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(FdValue, buf, sizeof buf, 0);
    if (n > 0) {
      Received.append(buf, static_cast<size_t>(n));
      continue;
    }
    // Bytes read before the end stay in Received, so a false return can still come with new data.
    if (n == 0) EndSeen = true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) EndSeen = true;
    return !EndSeen;
  }
}

void TPeer::Close() {
  if (FdValue >= 0) close(FdValue);
  FdValue = -1;
}

void TPeer::Reset() {
  // Lingering switched on with a time of 0 makes close() drop unsent data and send RST.
  linger l{1, 0};
  setsockopt(FdValue, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

int ConnectLoopback(std::uint16_t Port, int ReceiveBuffer, const char* From) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // TCP settles the window scale in the handshake, so the buffer size has to be in place before
  // connect().
  if (ReceiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
  if (From) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, From, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ListenLoopback(std::uint16_t Port, bool NonBlocking, std::uint16_t& Bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (NonBlocking ? SOCK_NONBLOCK : 0), 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(Port);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(Port));
  }
  // With Port 0 the kernel picks the port, and getsockname() tells which.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Bound = ntohs(a.sin_port);
  return fd;
}

TLoopbackListener::TLoopbackListener() { Fd = ListenLoopback(0, true, PortValue); }

TLoopbackListener::~TLoopbackListener() { Close(); }

std::unique_ptr<TPeer> TLoopbackListener::Accept() {
  if (Fd < 0) return nullptr;
  // On Linux the accepted socket does not inherit the listener's non-blocking mode; TPeer's
  // constructor sets it.
  int c = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return nullptr;
  return std::make_unique<TPeer>(c);
}

void TLoopbackListener::Close() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

std::uint16_t UnusedPort() {
  TLoopbackListener l;
  return l.Port();
}

}  // namespace zv::test
