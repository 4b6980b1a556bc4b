/*
 * Accepts loopback clients on one thread and serves each on another: Serve reads the request,
 * records a requested name, connects onward, replies and relays bytes until one side ends. Mutex
 * guards the stop flag, the recorded names and the list of client sockets. Sockets in that list
 * are closed only after the threads are joined, so their numbers cannot be reused while a thread
 * still holds them.
 */
#include "tests/support/Socks4aFixtureProxy.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/Loopback.h"

namespace zv::test {

TSocks4aFixtureProxy::TSocks4aFixtureProxy() {
  ListenFd = ListenLoopback(0, false, PortValue);
  Acceptor = std::thread([this] {
    for (;;) {
      int c = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // Checking Stop and adding to Fds under one lock means a new client is either listed for the
      // destructor to shut down or closed here.
      std::lock_guard<std::mutex> lock(Mutex);
      if (Stop) {
        if (c >= 0) close(c);
        return;
      }
      if (c < 0) continue;
      Fds.push_back(c);
      Workers.emplace_back([this, c] { Serve(c); });
    }
  });
}

TSocks4aFixtureProxy::~TSocks4aFixtureProxy() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stop = true;
    for (int fd : Fds) shutdown(fd, SHUT_RDWR);
  }
  shutdown(ListenFd, SHUT_RDWR);
  // The acceptor goes first because it is the one that appends to Workers.
  Acceptor.join();
  for (auto& w : Workers) w.join();
  for (int fd : Fds) close(fd);
  close(ListenFd);
}

std::vector<std::string> TSocks4aFixtureProxy::Names() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return Asked;
}

void TSocks4aFixtureProxy::Serve(int Fd) {
  // VN CD DSTPORT DSTIP USERID 0 [HOST 0]
  std::string in;
  char c;
  auto readUntilNul = [&](std::string& Out) {
    while (recv(Fd, &c, 1, 0) == 1) {
      if (c == 0) return true;
      Out += c;
    }
    return false;
  };
  char head[8];
  size_t got = 0;
  while (got < 8) {
    ssize_t n = recv(Fd, head + got, 8 - got, 0);
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
  std::string user, name;
  if (!readUntilNul(user)) return;
  const auto* ip = reinterpret_cast<const unsigned char*>(head + 4);
  bool socks4a = ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0;
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  // The request carries the port in network order already, so no conversion is made.
  std::memcpy(&dest.sin_port, head + 2, 2);
  bool ok = true;
  if (socks4a) {
    if (!readUntilNul(name)) return;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Asked.push_back(name);
    }
    ok = inet_pton(AF_INET, name.c_str(), &dest.sin_addr) == 1;
  } else {
    std::memcpy(&dest.sin_addr, head + 4, 4);
  }
  int up = -1;
  if (ok) {
    up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = connect(up, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0;
  }
  const char reply[8] = {0, static_cast<char>(ok ? 90 : 91), 0, 0, 0, 0, 0, 0};
  send(Fd, reply, 8, MSG_NOSIGNAL);
  if (!ok) {
    if (up >= 0) close(up);
    return;
  }
  char buf[8192];
  pollfd p[2] = {{Fd, POLLIN, 0}, {up, POLLIN, 0}};
  while (poll(p, 2, -1) > 0) {
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!p[i].revents) continue;
      ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) done = true;
    }
    if (done) break;
  }
  close(up);
}

}  // namespace zv::test
