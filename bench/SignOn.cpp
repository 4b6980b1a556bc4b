// The time from Login to OnLogin on loopback, over many sign-ons; prints the median. Against the
// service stand-in, or with --tls against zorvik-server, plain and over TLS (what TLS adds to a
// real sign-on, its password check included).

#include "bench/BenchClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ICQClient.h"
#include "net/TLS.h"
#include "platform/EventLoop.h"
#include "tests/support/ICQServerFixture.h"
#include "tests/support/ServerRunner.h"

namespace {

// The median sign-on of Client in milliseconds, or a negative value when one fails.
double MedianSignOn(zv::TICQClient& Client, int Rounds) {
  using namespace std::chrono;
  bool in = false, failed = false;
  Client.OnLogin = [&](zv::TObject*) { in = true; };
  Client.OnConnectionFailed = [&](zv::TObject*) { failed = true; };
  std::vector<double> ms;
  for (int i = 0; i < Rounds; ++i) {
    in = failed = false;
    auto start = steady_clock::now();
    Client.Login(0);
    if (!zv::RunUntil([&] { return in || failed; }, seconds(10)) || !in) {
      std::fprintf(stderr, "sign-on %d did not finish\n", i);
      return -1;
    }
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    Client.OnConnectionFailed = nullptr;
    Client.Disconnect();
    Client.OnConnectionFailed = [&](zv::TObject*) { failed = true; };
  }
  std::sort(ms.begin(), ms.end());
  std::printf("sign-ons: %d, fastest %.3f ms, slowest %.3f ms\n", Rounds, ms.front(), ms.back());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = false;
  int rounds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--tls")
      tls = true;
    else
      rounds = std::atoi(argv[i]);
  }
  if (!tls) {
    zv::bench::TBenchClient bench;
    double median = MedianSignOn(bench.Client, rounds > 0 ? rounds : 200);
    if (median < 0) return 1;
    std::printf("signon_median_ms: %.3f ms\n", median);
    return 0;
  }
  char pattern[] = "/tmp/zv-bench-tls-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  if (!zv::WriteSelfSigned(cert, key, "localhost").empty()) return 1;
  double plain, overTLS;
  {
    zv::test::TServerRunner server([&](zv::server::TServerOptions& O) {
      O.TLSListen = "127.0.0.1:0";
      O.TLSCert = cert;
      O.TLSKey = key;
      // One account signs on far more often than a person: its bound a minute is lifted.
      O.Limits.SignOnsPerAccount = 100000;
    });
    std::printf("server limits changed: sign-ons-per-account=100000\n");
    server.AddUser(100001, "secret");
    zv::TICQClient client;
    client.UIN = 100001;
    client.Password = "secret";
    client.ICQServer = "127.0.0.1";
    client.ICQPort = server.Port();
    plain = MedianSignOn(client, rounds > 0 ? rounds : 40);
    client.ICQPort = server.TLSPort();
    client.UseTLS = true;
    overTLS = MedianSignOn(client, rounds > 0 ? rounds : 40);
  }
  std::filesystem::remove_all(dir);
  if (plain < 0 || overTLS < 0) return 1;
  std::printf("zorvik-server, plain: signon_median_ms %.3f ms\n", plain);
  std::printf("tls_to_plain_ratio: %.2f\n", overTLS / plain);
  std::printf("signon_median_ms: %.3f ms\n", overTLS);
  return 0;
}
