// Two engines signed on to zorvik-server on loopback; A sends B channel-1 messages through the
// server, never more than a window of them on the way. Prints relay_msgs_per_s. One sender
// that fast is far past the server's default message rate (a client is refused after about a
// hundred at once): the benchmark lifts it, and says so. With --tls both sign on over TLS.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ICQClient.h"
#include "net/TLS.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "tests/support/ServerRunner.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  bool tls = false;
  long count = 200000;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--tls")
      tls = true;
    else
      count = std::atol(argv[i]);
  }
  char pattern[] = "/tmp/zv-bench-tls-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  if (tls && !zv::WriteSelfSigned(cert, key, "localhost").empty()) return 1;
  // Within the server's default room for a recipient (relay-room, 256 KiB of messages waiting).
  constexpr long Window = 1000;
  zv::SetMainThread();
  zv::test::TServerRunner server([&](zv::server::TServerOptions& O) {
    if (tls) {
      O.TLSListen = "127.0.0.1:0";
      O.TLSCert = cert;
      O.TLSKey = key;
    }
    zv::test::NoMessageRate(O.Limits);
  });
  std::printf("server limits changed: rate-limit=0 rate-disconnect=0 (never refused)\n");
  server.AddUser(100001, "pw");
  server.AddUser(100002, "pw");
  zv::TICQClient a, b;
  int signedOn = 0;
  bool bOnline = false;  // as the server sees it: A watches B
  a.ContactList.Add("100002");
  a.OnStatusChange = [&](zv::TObject*, const std::string& U, zv::Cardinal) {
    bOnline = bOnline || U == "100002";
  };
  for (auto [c, uin] : {std::pair{&a, 100001u}, {&b, 100002u}}) {
    c->UIN = uin;
    c->Password = "pw";
    c->ICQServer = "127.0.0.1";
    c->ICQPort = tls ? server.TLSPort() : server.Port();
    c->UseTLS = tls;
    c->OnLogin = [&](zv::TObject*) { ++signedOn; };
  }
  a.Login(0);
  zv::RunUntil([&] { return signedOn == 1; }, seconds(20));
  b.Login(0);
  if (!zv::RunUntil([&] { return signedOn == 2 && bOnline; }, seconds(20))) {
    std::fprintf(stderr, "no sign-on\n");
    return 1;
  }
  long received = 0;
  long sent = 0;
  b.OnMessageRecv = [&](zv::TObject*, const std::string&, const std::string&) { ++received; };
  const std::string text = "a message of ordinary length, relayed by the server";
  auto start = steady_clock::now();
  bool ok = zv::RunUntil(
      [&] {
        while (sent < count && sent - received < Window) {
          a.SendMessage(100002, text);
          ++sent;
        }
        return received >= count;
      },
      seconds(30));
  double secs = duration<double>(steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "only %ld of %ld messages arrived (%ld sent)\n", received, count, sent);
    return 1;
  }
  std::filesystem::remove_all(dir);
  std::printf("messages: %ld in %.3f s%s\n", received, secs, tls ? " over TLS" : "");
  std::printf("relay_msgs_per_s: %.0f msg/s\n", received / secs);
  return 0;
}
