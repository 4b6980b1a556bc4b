// Ten connected sockets left idle for ten seconds: what does waiting cost? Prints the process's
// CPU time (user + system) over that span.

#include "bench/CpuTime.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/ICQSock.h"
#include "platform/EventLoop.h"

// Opens a loopback listener, connects TEventSocket objects to it and accepts the other ends, then
// runs the event loop with nothing to do and takes the difference of two CPU readings. The
// connections must all be reported and settled before the first reading, or their set-up would
// count as idle cost.
int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const int SocketCount = 10;
  const auto span = argc > 1 ? std::chrono::milliseconds(std::atoi(argv[1]) * 1000)
                             : std::chrono::milliseconds(10s);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left at zero, so the system picks a free one; getsockname writes it back into the
  // address for the connects below.
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen on 127.0.0.1");
    return 1;
  }

  std::vector<std::unique_ptr<zv::TEventSocket>> sockets;
  int connected = 0;
  for (int i = 0; i < SocketCount; ++i) {
    auto s = std::make_unique<zv::TEventSocket>();
    s->Host = "127.0.0.1";
    s->Port = ntohs(a.sin_port);
    s->HandshakeDone = true;
    s->OnConnect = [&](zv::TObject*) { ++connected; };
    s->Connect();
    sockets.push_back(std::move(s));
  }
  std::vector<int> peers;
  // accept blocks this thread, while OnConnect is counted in the RunUntil that follows.
  for (int i = 0; i < SocketCount; ++i) peers.push_back(accept(listener, nullptr, nullptr));
  if (!zv::RunUntil([&] { return connected == SocketCount; }, 10s)) {
    std::fprintf(stderr, "sockets did not connect\n");
    return 1;
  }
  zv::RunUntil([] { return false; }, 100ms);  // let the first empty-queue reports settle

  double before = zv::bench::CpuSeconds();
  // The condition is never true, so the loop runs for the whole span.
  zv::RunUntil([] { return false; }, span);
  double used = zv::bench::CpuSeconds() - before;

  sockets.clear();
  for (int p : peers) close(p);
  close(listener);
  std::printf("sockets: %d, idle for %.1f s\n", SocketCount,
              std::chrono::duration<double>(span).count());
  std::printf("idle_cpu_seconds: %.4f s\n", used);
  return 0;
}
