// N clients on raw sockets sign on to zorvik-server one after another, STAGGER milliseconds
// apart (default 1,000 clients, 40 ms: 25 sign-ons a second), each from a loopback address of its
// own as users on their own machines would, and stay. Prints the p99 sign-on time (from the
// connection to the answer after "ready") and, last, the server's resident memory per session. The
// server runs as its own process (zorvik-server next to this program), so that its memory is its
// own, with its default limits.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol/RawPacket.h"
#include "server/ServerPackets.h"
#include "server/Storage.h"
#include "tests/support/ServerProcess.h"

namespace {

using namespace zv::server;
using Clock = std::chrono::steady_clock;

// Takes the number after "VmRSS:" in the process's status file, which Linux gives in kB; atol
// skips the padding and stops at the unit. Returns 0 when the file cannot be opened or has no such
// line.
long RssKiB(pid_t Pid) {
  std::ifstream f("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// One simulated user, carried over two connections in turn: Fd is replaced when Stage goes from 0
// to 1, while Seq and Start carry on. In gathers received bytes until a whole frame is there.
struct TClient {
  int Fd = -1;
  std::string In;
  int Stage = 0;  // 0 login service, 1 session service, 2 done, 3 refused
  std::uint16_t Seq = 1;
  Clock::time_point Start;
  double Ms = 0;
  std::string Cookie;
};

// Client I connects from 127.1.x.y: one address each.
int Connect(std::uint16_t Port, std::size_t I) {
  // Non-blocking, so connect returns at once and one slow sign-on does not hold up the others,
  // which share this thread.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F010000u | static_cast<std::uint32_t>((I / 250) << 8) |
                               static_cast<std::uint32_t>(I % 250 + 1));
  bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Each frame takes the client's next sequence number. MSG_NOSIGNAL turns a write to a closed
// connection into an error; SIGPIPE would end the whole run.
void Send(TClient& C, std::uint8_t Channel, const std::string& Payload) {
  std::string f = Frame(Channel, C.Seq++, Payload);
  ssize_t r = send(C.Fd, f.data(), f.size(), MSG_NOSIGNAL);
  (void)r;  // small frames into an empty buffer
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int stagger = argc > 2 ? std::atoi(argv[2]) : 40;
  rlimit lim{};
  // Each client keeps a socket open until the end, so the soft descriptor limit is raised to the
  // hard one before any connects.
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/zorvik-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  {
    // The accounts, on two threads: each takes a password hash.
    TStorage(dir + "/zorvik-server.db").Users();
    std::vector<std::thread> adders;
    for (int t = 0; t < 2; ++t)
      adders.emplace_back([&, t] {
        // Each thread opens its own store on the same file and takes every second account: thread
        // 0 adds 200000, 200002 and so on, thread 1 the odd ones.
        TStorage store(dir + "/zorvik-server.db");
        for (int i = t; i < n; i += 2)
          store.AddUser(200000 + static_cast<std::uint32_t>(i), "pw", "");
      });
    // The threads use n and dir by reference, and the accounts must exist before the server gets
    // its first sign-on.
    for (auto& a : adders) a.join();
  }
  std::uint16_t port = 0;
  {
    // Bound to port 0, the probe is given a free port by the kernel; getsockname reads it, and
    // closing the probe frees it for the server.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    close(probe);
  }
  std::string self = argv[0];
  // Without a slash rfind gives npos, and npos + 1 is 0, so the prefix is empty and the bare
  // program name remains.
  std::string serverPath = self.substr(0, self.rfind('/') + 1) + "zorvik-server";
  pid_t pid = zv::test::SpawnServer(serverPath, dir, port);
  // Wait until it listens.
  for (int i = 0; i < 500; ++i) {
    // Each try takes a fresh socket; 500 tries with 10 ms between them allow about 5 seconds.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (up) break;
    usleep(10000);
  }
  // Taken before the first client connects, as the baseline that the per-session figure subtracts.
  long baseRss = RssKiB(pid);

  std::vector<TClient> clients(static_cast<std::size_t>(n));
  std::size_t started = 0;
  const auto begin = Clock::now();
  int done = 0, refused = 0;
  // The whole start schedule plus 60 seconds: with the defaults, 40 s + 60 s = 100 s.
  auto deadline = begin + std::chrono::milliseconds(stagger) * n + std::chrono::seconds(60);
  while (done + refused < n && Clock::now() < deadline) {
    // The next ones whose time has come.
    while (started < clients.size() &&
           Clock::now() >= begin + std::chrono::milliseconds(stagger) * started) {
      // Start times count from begin, not from the previous client, so a late pass starts all that
      // are due and the delay does not add up.
      TClient& c = clients[started];
      c.Start = Clock::now();
      c.Fd = Connect(port, started);
      ++started;
    }
    // Rebuilt on each pass because a client's Fd changes between its two connections; entry i must
    // stay that of clients[i].
    std::vector<pollfd> fds;
    for (std::size_t i = 0; i < started; ++i) fds.push_back({clients[i].Fd, POLLIN, 0});
    auto next = begin + std::chrono::milliseconds(stagger) * started;
    int wait = started < clients.size()
                   ? static_cast<int>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now())
                             .count())
                   : 100;
    // Sleeps until the next start is due, but 100 ms at most, so that the deadline is still
    // checked; an overdue start gives a negative wait, raised to 0.
    poll(fds.data(), fds.size(), std::max(0, std::min(wait, 100)));
    for (std::size_t i = 0; i < started; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      TClient& c = clients[i];
      char buf[8192];
      ssize_t r = recv(c.Fd, buf, sizeof buf, 0);
      if (r <= 0) continue;
      c.In.append(buf, static_cast<std::size_t>(r));
      while (c.In.size() >= 6) {
        // Bytes 4 and 5 hold the payload length, high byte first: 0x01 0x2C is 300, so the frame
        // is complete at 306 bytes. A partial one stays in In for the next read.
        std::size_t len =
            static_cast<unsigned char>(c.In[4]) << 8 | static_cast<unsigned char>(c.In[5]);
        if (c.In.size() < 6 + len) break;
        std::uint8_t ch = static_cast<std::uint8_t>(c.In[1]);
        std::string data = c.In.substr(6, len);
        c.In.erase(0, 6 + len);
        std::uint32_t uin = 200000 + static_cast<std::uint32_t>(i);
        if (ch == 1 && c.Stage == 0) {
          Send(c, 1, BE32(1) + TLV(1, std::to_string(uin)) + TLV(2, zv::ScramblePassword("pw")));
        } else if (ch == 4 && c.Stage == 0) {
          // Walks the TLVs: two bytes of type, two of length, then the value. Type 6 carries the
          // cookie; an answer without one counts as a refusal.
          std::size_t pos = 0;
          while (pos + 4 <= data.size()) {
            std::uint16_t t =
                static_cast<std::uint16_t>(static_cast<unsigned char>(data[pos]) << 8 |
                                           static_cast<unsigned char>(data[pos + 1]));
            std::size_t l = static_cast<unsigned char>(data[pos + 2]) << 8 |
                            static_cast<unsigned char>(data[pos + 3]);
            if (t == 6) c.Cookie = data.substr(pos + 4, l);
            pos += 4 + l;
          }
          if (c.Cookie.empty()) {  // refused
            c.Stage = 3;
            ++refused;
            continue;
          }
          close(c.Fd);
          // The session service is reached on the same port and from the same client address;
          // Start is left alone, so the time covers both connections.
          c.Fd = Connect(port, i);
          c.Stage = 1;
        } else if (ch == 1 && c.Stage == 1) {
          // The cookie stands in for the account and password here.
          Send(c, 1, BE32(1) + TLV(6, c.Cookie));
        } else if (ch == 2 && c.Stage == 1 && data.size() >= 4 && data[1] == 0x01 &&
                   data[3] == 0x03) {
          Send(c, 2, Snac(0x01, 0x1E, TLV(6, BE32(0))));
          Send(c, 2, Snac(0x01, 0x02, ""));
          Send(c, 2, Snac(0x01, 0x0E, ""));  // answered once the session is online
        } else if (ch == 2 && c.Stage == 1 && data.size() >= 4 && data[1] == 0x01 &&
                   data[3] == 0x0F) {
          c.Stage = 2;
          c.Ms = std::chrono::duration<double, std::milli>(Clock::now() - c.Start).count();
          ++done;
        }
      }
    }
  }
  // Must be read while the sessions are still open and the server is running.
  long rss = RssKiB(pid);
  std::vector<double> times;
  for (auto& c : clients)
    if (c.Stage == 2) times.push_back(c.Ms);
  std::sort(times.begin(), times.end());
  kill(pid, SIGTERM);
  // Waits for the server to exit before its directory is removed.
  waitpid(pid, nullptr, 0);
  for (auto& c : clients) close(c.Fd);
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  if (done < n) {
    for (std::size_t i = 0; i < clients.size(); ++i)
      if (clients[i].Stage != 2)
        std::fprintf(stderr, "client %zu: stage %d, %zu bytes unread\n", i, clients[i].Stage,
                     clients[i].In.size());
    std::fprintf(stderr, "only %d of %d sessions signed on (%d refused)\n", done, n, refused);
    return 1;
  }
  std::printf("sessions: %d, one every %d ms; server RSS %ld KiB before, %ld KiB with them\n", n,
              stagger, baseRss, rss);
  // For 1000 times the index is 990 - 1 = 989, the 990th smallest. Below 100 the division already
  // rounds down to the last one: 50 * 99 / 100 = 49, the slowest.
  std::printf("signon_p99_ms: %.1f ms\n",
              times[times.size() * 99 / 100 - (times.size() >= 100 ? 1 : 0)]);
  std::printf("server_rss_kib_per_session: %.1f KiB\n", static_cast<double>(rss - baseRss) / n);
  return 0;
}
