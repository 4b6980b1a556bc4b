/*
 * An acceptor thread hands each connection to a worker, which reads one request, logs it, sends
 * the body that Answer builds and closes. Sessions tie the requests together: a login posted to
 * /data opens an upstream socket with a Reader thread, which wraps what arrives in packets and
 * adds them to Pending, where a waiting /monitor request picks them up through Cv. Mutex guards
 * the logs, the session list and the session state. Sessions stay in the list until the fixture
 * goes, so pointers to them hold while workers and readers run.
 */
#include "tests/support/GatewayFixture.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/ServerPackets.h"
#include "tests/support/Loopback.h"

namespace zv::test {

namespace {

void PutBE16(std::string& S, unsigned V) {
  S += static_cast<char>((V >> 8) & 0xFF);
  S += static_cast<char>(V & 0xFF);
}

unsigned BE16(const std::string& S, size_t At) {
  return static_cast<unsigned char>(S[At]) << 8 | static_cast<unsigned char>(S[At + 1]);
}

// Loops because send may take only part of the data. False means the peer is gone or the send
// failed, with some bytes possibly sent.
bool SendAll(int Fd, const std::string& Data) {
  size_t off = 0;
  while (off < Data.size()) {
    ssize_t n = send(Fd, Data.data() + off, Data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string TGatewayFixture::Packet(std::uint16_t Type, const std::string& Payload) {
  return server::GatewayPacket(Type, Payload);
}

TGatewayFixture::TGatewayFixture(std::uint16_t Port, std::string AdvertisedHost)
    : Advertised(std::move(AdvertisedHost)) {
  ListenFd = ListenLoopback(Port, false, PortValue);
  Acceptor = std::thread([this] { AcceptLoop(); });
}

TGatewayFixture::~TGatewayFixture() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stop = true;
    for (auto& s : SessionList)
      if (s->Upstream >= 0) shutdown(s->Upstream, SHUT_RDWR);
    // Shutdown makes a worker blocked in poll or recv return; the worker still closes the
    // descriptor itself.
    for (int fd : OpenFds) shutdown(fd, SHUT_RDWR);
  }
  Cv.notify_all();
  shutdown(ListenFd, SHUT_RDWR);
  // Once the acceptor has ended, no more workers can be added, so the list taken below is
  // complete.
  Acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    // Swapped out so that the joins run without the lock, which a worker needs in order to finish.
    // Readers are joined after the workers, since a worker in Login is what starts one.
    workers.swap(Workers);
  }
  for (auto& t : workers) t.join();
  for (auto& s : SessionList) {
    if (s->Reader.joinable()) s->Reader.join();
    if (s->Upstream >= 0) close(s->Upstream);
  }
  close(ListenFd);
}

std::vector<TGatewayFixture::TRequest> TGatewayFixture::Requests() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return Log;
}

std::vector<int> TGatewayFixture::PostSeqs() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return Seqs;
}

std::vector<std::string> TGatewayFixture::PostedPackets() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return Posted;
}

int TGatewayFixture::Sessions() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return static_cast<int>(SessionList.size());
}

void TGatewayFixture::Inject(const std::string& Packets) {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    if (SessionList.empty()) return;
    // Goes to the newest session, and is dropped when there is none yet.
    SessionList.back()->Pending += Packets;
  }
  Cv.notify_all();
}

void TGatewayFixture::RefuseNext() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    if (SessionList.empty()) return;
    SessionList.back()->Refuse = true;
  }
  Cv.notify_all();
}

void TGatewayFixture::AcceptLoop() {
  for (;;) {
    int c = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Stop is tested and the descriptor listed under one lock. The destructor therefore either
    // finds the connection in OpenFds or has set Stop before it is served.
    std::lock_guard<std::mutex> lock(Mutex);
    if (Stop) {
      if (c >= 0) close(c);
      return;
    }
    if (c < 0) continue;
    OpenFds.push_back(c);
    Workers.emplace_back([this, c] { Serve(c); });
  }
}

void TGatewayFixture::Serve(int Fd) {
  std::string in;
  size_t headEnd = std::string::npos;
  size_t contentLength = 0;
  char buf[8192];
  for (;;) {
    pollfd p{Fd, POLLIN, 0};
    // A client that sends nothing for five seconds ends the read; whatever came by then is used if
    // the head is complete.
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      headEnd = in.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      std::string head = in.substr(0, headEnd);
      // Each of the three spellings is 17 characters long with its line break and space, hence the
      // offset below. The leading line break keeps a longer header name from matching. Without the
      // header the body counts as empty.
      for (const char* name : {"\ncontent-length: ", "\nContent-Length: ", "\nContent-length: "}) {
        size_t at = head.find(name);
        if (at != std::string::npos) contentLength = std::stoul(head.substr(at + 17));
      }
    }
    // The 4 is the blank-line separator: a head of 100 bytes and a body of 20 need 124 bytes.
    if (in.size() >= headEnd + 4 + contentLength) break;
  }
  if (headEnd == std::string::npos) {
    std::lock_guard<std::mutex> lock(Mutex);
    // Removed from the list and closed under one lock, so the destructor can't shut down a number
    // that has since been reused.
    std::erase(OpenFds, Fd);
    close(Fd);
    return;
  }
  std::string head = in.substr(0, headEnd);
  std::string body = in.substr(headEnd + 4, contentLength);
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Log.push_back({head, body});
  }
  std::string line = head.substr(0, head.find("\r\n"));
  std::string method = line.substr(0, line.find(' '));
  std::string url = line.substr(method.size() + 1);
  url = url.substr(0, url.rfind(' '));
  if (url.compare(0, 7, "http://") == 0) {
    size_t slash = url.find('/', 7);
    url = slash == std::string::npos ? "/" : url.substr(slash);
  }
  std::string answer = Answer(method, url, body);
  SendAll(Fd, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  std::to_string(answer.size()) + "\r\n\r\n" + answer);
  // Tells the client that the answer is complete while its side can still be read.
  shutdown(Fd, SHUT_WR);
  // Let the client read everything before the connection goes.
  pollfd p{Fd, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0 && recv(Fd, buf, sizeof buf, 0) > 0) {
  }
  std::lock_guard<std::mutex> lock(Mutex);
  std::erase(OpenFds, Fd);
  close(Fd);
}

// The caller must hold Mutex. The pointer stays good after the lock is released, because the list
// holds sessions by unique_ptr and growing it doesn't move them.
TGatewayFixture::TSession* TGatewayFixture::Find(const std::string& Sid) {
  for (auto& s : SessionList)
    if (s->Id == Sid) return s.get();
  return nullptr;
}

std::string TGatewayFixture::Answer(const std::string& Method, const std::string& Path,
                                    const std::string& Body) {
  // Value of the first "Key=" in the path, or empty if absent. In "/data?sid=AB&seq=7" sid is
  // found at 6 and the "&" at 12, so 12 - 6 - 3 - 1 = 2 characters are taken.
  auto query = [&](const std::string& Key) {
    size_t at = Path.find(Key + "=");
    if (at == std::string::npos) return std::string();
    size_t end = Path.find('&', at);
    return Path.substr(at + Key.size() + 1,
                       end == std::string::npos ? end : end - at - Key.size() - 1);
  };
  if (Path == "/hello") {
    std::lock_guard<std::mutex> lock(Mutex);
    auto s = std::make_unique<TSession>();
    unsigned n = static_cast<unsigned>(SessionList.size()) + 1;
    std::string sid;
    for (int w = 0; w < 4; ++w) {
      // Four words, distinct for each session: the first gets A0B0C010 to A0B0C013, the second
      // A0B0C020 to A0B0C023. The reply carries them as raw bytes, while Id keeps the hex text
      // that later requests name in sid.
      unsigned word = 0xA0B0C000u + n * 16 + static_cast<unsigned>(w);
      sid += static_cast<char>(word >> 24);
      sid += static_cast<char>(word >> 16);
      sid += static_cast<char>(word >> 8);
      sid += static_cast<char>(word);
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", word);
      s->Id += hex;
    }
    SessionList.push_back(std::move(s));
    // Length, version, type 2, six bytes not read, the session id, the host, the port
    // (little-endian).
    std::string packet;
    PutBE16(packet, static_cast<unsigned>(30 + Advertised.size()));
    PutBE16(packet, 0x0443);
    PutBE16(packet, 2);
    packet += std::string(6, '\0');
    packet += sid;
    PutBE16(packet, static_cast<unsigned>(Advertised.size()));
    packet += Advertised;
    packet += static_cast<char>(PortValue & 0xFF);
    packet += static_cast<char>(PortValue >> 8);
    return packet;
  }
  if (Path.compare(0, 8, "/monitor") == 0) {
    std::unique_lock<std::mutex> lock(Mutex);
    TSession* s = Find(query("sid"));
    if (!s) return {};
    // The wait releases Mutex, so readers and Inject can add packets meanwhile. After 500 ms with
    // nothing new the answer is an empty body.
    Cv.wait_for(lock, std::chrono::milliseconds(500),
                [&] { return Stop || s->Refuse || !s->Pending.empty(); });
    // Comes before the pending data, which stays queued for the monitor request after this one.
    if (s->Refuse) {
      s->Refuse = false;
      return Packet(7, "");
    }
    std::string out = std::move(s->Pending);
    s->Pending.clear();
    return out;
  }
  if (Method == "POST" && Path.compare(0, 5, "/data") == 0) {
    std::unique_lock<std::mutex> lock(Mutex);
    // Recorded before the session is looked up, so a POST with an unknown sid is logged too.
    Seqs.push_back(std::atoi(query("seq").c_str()));
    TSession* s = Find(query("sid"));
    size_t pos = 0;
    // One body may hold several packets. The length word doesn't count itself; 12 more header
    // bytes follow it, so the payload starts at 14. A short or cut-off packet ends the loop.
    while (pos + 2 <= Body.size()) {
      size_t len = BE16(Body, pos);
      if (len < 12 || pos + 2 + len > Body.size()) break;
      std::string packet = Body.substr(pos, len + 2);
      Posted.push_back(packet);
      unsigned type = BE16(packet, 4);
      std::string payload = packet.substr(14);
      size_t hostLen = payload.size() >= 2 ? BE16(payload, 0) : 0;
      // A login payload is a host length, the host and a port, all big-endian: 4 bytes beside the
      // host.
      if (s && type == 3 && payload.size() >= 4 + hostLen) {
        std::string host = payload.substr(2, hostLen);
        std::uint16_t port = static_cast<std::uint16_t>(BE16(payload, 2 + hostLen));
        // Login takes Mutex itself and may block in connect, so the lock is given up for the call.
        lock.unlock();
        Login(*s, host, port);
        lock.lock();
      } else if (s && type == 5 && s->Upstream >= 0) {
        SendAll(s->Upstream, payload);
      }
      pos += len + 2;
    }
    return {};
  }
  return {};
}

void TGatewayFixture::Login(TSession& S, const std::string& Host, std::uint16_t Port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  // Only a numeric IPv4 address works, as no name is looked up. On failure Upstream stays -1, and
  // later type-5 packets are recorded but not relayed.
  if (inet_pton(AF_INET, Host.c_str(), &a.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return;
  }
  std::lock_guard<std::mutex> lock(Mutex);
  S.Upstream = fd;
  S.Reader = std::thread([this, &S, fd] {
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      {
        std::lock_guard<std::mutex> l(Mutex);
        // Each recv becomes one type-5 packet, whatever it holds: a FLAP frame may be split over
        // two packets, or several may share one.
        S.Pending += Packet(5, std::string(buf, static_cast<size_t>(n)));
      }
      Cv.notify_all();
    }
  });
}

}  // namespace zv::test
