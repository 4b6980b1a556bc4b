// The listener, the peer socket wrapper and the address helpers, on loopback.

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Listener.h"
#include "tests/support/Loopback.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;

struct TRangeGuard {
  std::uint16_t First = PortRangeFirst(), Last = PortRangeLast();
  ~TRangeGuard() { SetPortRange(First, Last); }
};

TEST(FindFreePort, TakesTheFirstPortThatBindsAndGivesZeroWithoutOne) {
  TRangeGuard guard;
  std::uint16_t busy = 0;
  int fd = ListenLoopback(0, false, busy);
  // Bound on 127.0.0.1: a bind on all addresses at that port fails too.
  SetPortRange(busy, busy);
  EXPECT_EQ(FindFreePort(), 0);
  SetPortRange(busy, static_cast<std::uint16_t>(busy - 1));  // empty range
  EXPECT_EQ(FindFreePort(), 0);
  std::uint16_t free = UnusedPort();
  SetPortRange(free, static_cast<std::uint16_t>(free + 10));
  EXPECT_EQ(FindFreePort(), free);
  close(fd);
}

TEST(SrvSocket, AcceptsIntoPeerSocketsUntilStopped) {
  TRangeGuard guard;
  std::uint16_t port = UnusedPort();
  TSrvSocket listener;
  std::vector<std::unique_ptr<TMySocket>> accepted;
  int connects = 0;
  std::string got;
  listener.OnClientConnect = [&](TSrvSocket*, std::unique_ptr<TMySocket> S) {
    S->OnConnect = [&](TObject*) { ++connects; };
    S->OnDataAvailable = [&](TObject*, int, const void* B, std::size_t L) {
      got.append(static_cast<const char*>(B), L);
    };
    accepted.push_back(std::move(S));
  };
  listener.Listen(port);
  ASSERT_TRUE(listener.Listening);

  TPeer peer(ConnectLoopback(port));
  ASSERT_TRUE(WaitFor([&] { return connects == 1; }));
  // The wrapper of an accepted connection reports that handle and is connected.
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(accepted[0]->SocketHandle(), -1);
  EXPECT_EQ(accepted[0]->SocketHandle(), accepted[0]->HandleOverride);
  EXPECT_TRUE(accepted[0]->Connected());
  accepted[0]->Connect();  // connected already: nothing happens
  ASSERT_TRUE(peer.Send("ping"));
  ASSERT_TRUE(WaitFor([&] { return got == "ping"; }));
  accepted[0]->SendData("pong", 4);
  ASSERT_TRUE(WaitFor([&] {
    peer.Poll();
    return peer.Received == "pong";
  }));

  // Stopped: no further connection is reported (and the port is free again).
  listener.Stop();
  EXPECT_FALSE(listener.Listening);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
  PumpFor(50ms);
  EXPECT_EQ(accepted.size(), 1u);
  EXPECT_EQ(connects, 1);
}

TEST(SrvSocket, AFailedBindLeavesItNotListening) {
  std::uint16_t busy = 0;
  int fd = ListenLoopback(0, false, busy);
  TSrvSocket listener;
  listener.Listen(busy);
  EXPECT_FALSE(listener.Listening);
  EXPECT_EQ(listener.Server->ErrorMsg, "Could not bind server");
  close(fd);
}

TEST(MySocket, ConnectsOutAndReportsAFailedConnect) {
  TLoopbackListener far;
  TMySocket s;
  bool up = false, failed = false;
  s.OnConnect = [&](TObject*) { up = true; };
  s.Host = "127.0.0.1";
  s.Port = far.Port();
  s.Connect();
  ASSERT_TRUE(WaitFor([&] { return up; }));
  EXPECT_EQ(s.SocketHandle(), s.Socket->Handle);

  TMySocket nowhere;
  nowhere.OnConnectError = [&](TObject*) { failed = true; };
  nowhere.Host = "127.0.0.1";
  nowhere.Port = UnusedPort();
  nowhere.Connect();
  EXPECT_TRUE(WaitFor([&] { return failed; }));
}

TEST(LocalAddress, TheServerConnectionsOwnEndAndDottedText) {
  TLoopbackListener far;
  int fd = ConnectLoopback(far.Port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(IPToStr(GetLocalIP(fd)), "127.0.0.1");
  close(fd);
  std::uint32_t a;
  inet_pton(AF_INET, "10.1.2.3", &a);
  EXPECT_EQ(IPToStr(a), "10.1.2.3");
  // Without a connection: the host name's look-up (whatever this machine says), never 0.
  EXPECT_NE(GetLocalIP(), 0u);
}

}  // namespace
}  // namespace zv
