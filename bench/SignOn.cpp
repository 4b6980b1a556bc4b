// The time from Login to OnLogin against the service stand-in on loopback, over many sign-ons;
// prints the median.

#include "bench/BenchClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/ICQClient.h"
#include "platform/EventLoop.h"
#include "tests/support/ICQServerFixture.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  zv::bench::TBenchClient bench;
  auto& client = bench.Client;
  bool in = false, failed = false;
  client.OnLogin = [&](zv::TObject*) { in = true; };
  client.OnConnectionFailed = [&](zv::TObject*) { failed = true; };

  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    in = failed = false;
    auto start = steady_clock::now();
    client.Login(0);
    if (!zv::RunUntil([&] { return in || failed; }, seconds(10)) || !in) {
      std::fprintf(stderr, "sign-on %d did not finish\n", i);
      return 1;
    }
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    client.OnConnectionFailed = nullptr;
    client.Disconnect();
    client.OnConnectionFailed = [&](zv::TObject*) { failed = true; };
  }
  std::sort(ms.begin(), ms.end());
  std::printf("sign-ons: %d, fastest %.3f ms, slowest %.3f ms\n", rounds, ms.front(), ms.back());
  std::printf("signon_median_ms: %.3f ms\n", ms[ms.size() / 2]);
  return 0;
}
