// Bytes through zorvik-server's rendezvous proxy on loopback against plain loopback TCP: two
// users signed on, a rendezvous relayed between them, a session created and joined as today's
// clients do it, then MiB mebibytes one way (a sender and a receiver thread with blocking
// sockets, 256 KiB a call). Three runs each; prints raw_tcp_mb_per_s and proxy_mb_per_s (min,
// median, max), proxy_cpu_s_per_gib (the proxy thread's CPU time per GiB relayed, median) and,
// last, proxy_ratio_to_raw (of the medians).
//
//   bench-proxy [MiB]   (default 1024)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/FileRendezvous.h"
#include "protocol/Wire.h"
#include "tests/support/Loopback.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServerRunner.h"

using namespace zv;
using namespace zv::test;

namespace {

// Measures the same one-way transfer twice per run, first over a direct loopback connection and
// then through the server's proxy, so both figures come from similar conditions. Move does the
// timing for both. For the proxied half, user A sends B a rendezvous, then two new connections
// create and join a session under the same cookie, and payload flows only after both have read
// READY. Helpers throw on a broken connection, which ends the benchmark.
constexpr std::uint32_t A = 100001, B = 100002;
constexpr std::size_t Chunk = 256 << 10;

// Asks for 4 MiB buffers and hands the descriptor back, so it can wrap a connect call; a negative
// descriptor throws. It doesn't change the blocking mode, which is why main clears O_NONBLOCK
// itself on the accepted socket.
int Blocking(int Fd) {
  if (Fd < 0) throw std::runtime_error("no connection");
  const int big = 4 << 20;
  setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  return Fd;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return instead of SIGPIPE.
void SendAll(int Fd, const std::string& S) {
  for (std::size_t at = 0; at < S.size();) {
    ssize_t n = send(Fd, S.data() + at, S.size() - at, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    at += static_cast<std::size_t>(n);
  }
}

// Never asks for more than the bytes still due, so whatever follows them stays in the socket for
// the next read.
std::string ReadExactly(int Fd, std::size_t N) {
  std::string out(N, '\0');
  for (std::size_t at = 0; at < N;) {
    ssize_t n = recv(Fd, out.data() + at, N - at, 0);
    if (n <= 0) throw std::runtime_error("the proxy closed");
    at += static_cast<std::size_t>(n);
  }
  return out;
}

// Reads the fixed head first to learn the frame's length. That length includes the head, hence the
// subtraction for the rest; zero means the head isn't a valid one.
TProxyFrame ReadFrame(int Fd) {
  std::string head = ReadExactly(Fd, ProxyHeadLength);
  const std::size_t length = ProxyFrameLength(head);
  if (length == 0) throw std::runtime_error("no proxy frame");
  head += ReadExactly(Fd, length - ProxyHeadLength);
  TProxyFrame f;
  if (!ParseProxyFrame(head, f)) throw std::runtime_error("a bad proxy frame");
  return f;
}

// Seconds to move Bytes from Out to In.
double Move(int Out, int In, std::uint64_t Bytes) {
  std::vector<char> buffer(Chunk, 'z');
  const auto start = std::chrono::steady_clock::now();
  // Both ends belong to this process, so sending needs its own thread: with a single one, a
  // blocking send would wait on full buffers that nobody empties.
  std::thread sender([&] {
    for (std::uint64_t left = Bytes; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, Chunk));
      ssize_t sent = send(Out, buffer.data(), n, MSG_NOSIGNAL);
      if (sent <= 0) return;
      left -= static_cast<std::uint64_t>(sent);
    }
  });
  std::vector<char> in(Chunk);
  std::uint64_t got = 0;
  while (got < Bytes) {
    ssize_t n = recv(In, in.data(), in.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  // The join has to come before the throw, because destroying a joinable std::thread ends the
  // program.
  sender.join();
  if (got < Bytes) throw std::runtime_error("bytes went missing");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Works on a copy, so the caller's run order stays as it was. The list must not be empty.
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

void Print(const char* Name, std::vector<double> V, const char* Unit) {
  std::sort(V.begin(), V.end());
  std::printf("%s: min %.1f median %.1f max %.1f %s\n", Name, V.front(), Median(V), V.back(), Unit);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t bytes = mib << 20;
  TServerRunner server([](server::TServerOptions& O) {
    O.ProxyListen = "127.0.0.1:0";
    NoMessageRate(O.Limits);
  });
  server.AddUser(A, "pw");
  server.AddUser(B, "pw");
  server.Start();
  auto a = RawSession(server.Port(), A, "pw");
  auto b = RawSession(server.Port(), B, "pw");
  if (!a || !b) {
    std::fprintf(stderr, "bench-proxy: cannot sign on\n");
    return 1;
  }
  std::vector<double> raw, proxied, cpu;
  for (int run = 0; run < 3; ++run) {
    {
      TLoopbackListener listener;
      const int out = Blocking(ConnectLoopback(listener.Port()));
      std::unique_ptr<TPeer> in;
      // Tries up to 1,000 times with a 1 ms pause, so it gives up after roughly a second.
      for (int i = 0; i < 1000 && !in; ++i) {
        in = listener.Accept();
        if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!in) throw std::runtime_error("no loopback connection");
      // Blocking for the reader as well.
      const int fd = in->Fd();
      const int f = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, f & ~O_NONBLOCK);
      Blocking(fd);
      // Decimal megabytes: 1,024 MiB in 0.5 s is 1,073,741,824 / 0.5 / 1e6, about 2,147 MB/s.
      raw.push_back(static_cast<double>(bytes) / Move(out, fd, bytes) / 1e6);
      close(out);
    }
    {
      // Differs in each run, bench-0x for the first, and ties together the proposal, the create
      // and the join.
      const std::string cookie = "bench-" + std::to_string(run) + "x";
      TRendezvous r;
      r.Cookie = cookie;
      r.Capability = std::string(SendFileCapability);
      r.RequestNumber = RQ_PROXY;
      r.ViaProxy = true;
      a->SendSnac(0x04, 0x06, BuildRendezvousMessage(std::to_string(B), r));
      // The session is created only once B has the proposal.
      if (!b->WaitFrame(2, 0x04, 0x07)) throw std::runtime_error("the proposal did not come");
      const int creator = Blocking(ConnectLoopback(server.ProxyPort()));
      const int joiner = Blocking(ConnectLoopback(server.ProxyPort()));
      TProxyFrame create;
      create.Command = PXY_CREATE;
      create.ScreenName = std::to_string(A);
      create.Cookie = cookie;
      create.Capability = std::string(SendFileCapability);
      SendAll(creator, BuildProxyFrame(create));
      const TProxyFrame created = ReadFrame(creator);
      // The copy keeps the cookie and capability; the Pin comes from the reply to the create, so
      // that reply has to be read first.
      TProxyFrame join = create;
      join.Command = PXY_JOIN;
      join.ScreenName = std::to_string(B);
      join.Pin = created.Pin;
      SendAll(joiner, BuildProxyFrame(join));
      // Both READY frames must be taken off the sockets here, or the joiner's would be counted as
      // payload in Move.
      if (ReadFrame(creator).Command != PXY_READY || ReadFrame(joiner).Command != PXY_READY)
        throw std::runtime_error("no READY");
      const double before = server.Proxy()->CpuSeconds();
      proxied.push_back(static_cast<double>(bytes) / Move(creator, joiner, bytes) / 1e6);
      // Scaled to one GiB: 0.1 s of CPU for 256 MiB gives 0.1 * 1024 / 256 = 0.4.
      cpu.push_back((server.Proxy()->CpuSeconds() - before) * 1024.0 / static_cast<double>(mib));
      close(creator);
      close(joiner);
    }
  }
  Print("raw_tcp_mb_per_s", raw, "MB/s");
  Print("proxy_mb_per_s", proxied, "MB/s");
  std::printf("proxy_cpu_s_per_gib: %.3f s\n", Median(cpu));
  std::printf("proxy_ratio_to_raw: %.2f\n", Median(proxied) / Median(raw));
  return 0;
}
