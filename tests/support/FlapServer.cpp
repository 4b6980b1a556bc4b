/*
 * A single background thread runs a poll loop that accepts connections, writes queued bytes and
 * cuts the input into frames. Calls from a test change shared state under Mutex; those that queue
 * output or close a connection then write to an eventfd, so that poll returns and sees the change.
 * A connection number is an index into Clients, which only grows, so a number stays valid after
 * its connection has closed.
 */
#include "tests/support/FlapServer.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/ServerPackets.h"
#include "tests/support/Loopback.h"

namespace zv::test {

std::string TFlapServer::Frame(std::uint8_t Channel, std::uint16_t Seq,
                               const std::string& Payload) {
  return server::Frame(Channel, Seq, Payload);
}

TFlapServer::TFlapServer(bool GreetClients) : Greet(GreetClients) {
  ListenFd = ListenLoopback(0, true, PortValue);
  WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Started last, because Run uses both descriptors at once.
  Thread = std::thread([this] { Run(); });
}

TFlapServer::~TFlapServer() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stop = true;
  }
  // Ends a poll that could otherwise sleep for up to 1000 ms. The descriptors are closed only
  // after the join, when nothing polls them any more.
  Wake();
  Thread.join();
  for (TClient& c : Clients)
    if (c.Fd >= 0) close(c.Fd);
  close(ListenFd);
  close(WakeFd);
}

void TFlapServer::Wake() {
  std::uint64_t one = 1;
  // The eventfd counter adds up: several wakes before the loop runs are cleared by its one read.
  ssize_t r = write(WakeFd, &one, sizeof one);
  (void)r;
}

void TFlapServer::SetOnFrame(std::function<void(int, const std::string&)> Handler) {
  std::lock_guard<std::mutex> lock(Mutex);
  OnFrame = std::move(Handler);
}

int TFlapServer::Connections() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return static_cast<int>(Clients.size());
}

std::vector<std::string> TFlapServer::Frames(int Conn) const {
  std::lock_guard<std::mutex> lock(Mutex);
  if (Conn < 0 || Conn >= static_cast<int>(Clients.size())) return {};
  return Clients[static_cast<size_t>(Conn)].Frames;
}

bool TFlapServer::Open(int Conn) const {
  std::lock_guard<std::mutex> lock(Mutex);
  return Conn >= 0 && Conn < static_cast<int>(Clients.size()) &&
         !Clients[static_cast<size_t>(Conn)].Closed;
}

void TFlapServer::SendRaw(const std::string& Bytes, int Conn) {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    if (Conn < 0 || Conn >= static_cast<int>(Clients.size())) return;
    Clients[static_cast<size_t>(Conn)].Out += Bytes;
  }
  Wake();
}

void TFlapServer::SendFrame(std::uint8_t Channel, const std::string& Payload, int Conn) {
  std::string f;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    // Takes a sequence number even if Conn does not exist. The lock ends before SendRaw, which
    // takes the same non-recursive mutex.
    f = Frame(Channel, Seq++, Payload);
  }
  SendRaw(f, Conn);
}

void TFlapServer::Close(int Conn) {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    if (Conn < 0 || Conn >= static_cast<int>(Clients.size())) return;
    TClient& c = Clients[static_cast<size_t>(Conn)];
    // Shut down but not closed: the loop may be polling this descriptor, and closing it would let
    // its number be reused. The destructor closes it.
    if (c.Fd >= 0) shutdown(c.Fd, SHUT_RDWR);
    c.Closed = true;
  }
  Wake();
}

void TFlapServer::Run() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      if (Stop) return;
      fds.push_back({ListenFd, POLLIN, 0});
      fds.push_back({WakeFd, POLLIN, 0});
      // Client i always sits in slot i + 2. A closed one keeps its slot with -1, which poll
      // ignores. POLLOUT is asked for only with bytes queued, or poll would return at once every
      // time.
      for (const TClient& c : Clients)
        fds.push_back(
            {c.Closed ? -1 : c.Fd, static_cast<short>(POLLIN | (c.Out.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    if (fds[1].revents) {
      std::uint64_t v;
      ssize_t r = read(WakeFd, &v, sizeof v);
      (void)r;
    }
    if (fds[0].revents) {
      int c = accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c >= 0) {
        std::lock_guard<std::mutex> lock(Mutex);
        TClient client;
        client.Fd = c;
        // The explicit length 4 is needed because the literal starts with a zero byte. The
        // greeting leaves in the next round, when this client has a slot.
        if (Greet) client.Out = Frame(1, Seq++, std::string("\x00\x00\x00\x01", 4));
        Clients.push_back(std::move(client));
      }
    }
    std::vector<std::pair<int, std::string>> received;
    std::function<void(int, const std::string&)> onFrame;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      onFrame = OnFrame;
      // The bound on fds skips a client accepted in this round, which was not polled.
      for (size_t i = 0; i + 2 < fds.size() && i < Clients.size(); ++i) {
        TClient& c = Clients[i];
        short ev = fds[i + 2].revents;
        if (c.Closed || ev == 0) continue;
        if (ev & POLLOUT) {
          ssize_t n = send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
          // A partial send leaves the rest queued for the next POLLOUT.
          if (n > 0) c.Out.erase(0, static_cast<size_t>(n));
        }
        if (ev & (POLLIN | POLLHUP | POLLERR)) {
          char buf[65536];
          ssize_t n = recv(c.Fd, buf, sizeof buf, 0);
          if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) c.Closed = true;
            continue;
          }
          c.In.append(buf, static_cast<size_t>(n));
          while (c.In.size() >= 6) {
            // Six header bytes plus the big-endian length in bytes 4 and 5: 01 02 gives 6 + 258 =
            // 264. An incomplete frame waits in In for more data.
            size_t len = 6 + (static_cast<unsigned char>(c.In[4]) << 8 |
                              static_cast<unsigned char>(c.In[5]));
            if (c.In.size() < len) break;
            std::string frame = c.In.substr(0, len);
            c.In.erase(0, len);
            c.Frames.push_back(frame);
            received.emplace_back(static_cast<int>(i), frame);
          }
        }
      }
    }
    // Called with the mutex released, so that the handler can call SendRaw without deadlock.
    if (onFrame)
      for (auto& [conn, frame] : received) onFrame(conn, frame);
  }
}

}  // namespace zv::test
