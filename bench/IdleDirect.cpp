// A signed-on engine with ten open direct connections (to ten other engines), left idle: what
// does waiting cost? Prints how often the process's threads woke (voluntary context switches)
// and its CPU time (user + system) over the span; every engine, the server and all their threads
// are in this process.
//
//   bench-idle-direct [seconds]   (default 10)

#include "bench/CpuTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/ICQClient.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "tests/support/ServerRunner.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  constexpr int Peers = 10;
  const auto span = seconds(argc > 1 ? std::atoi(argv[1]) : 10);
  zv::SetMainThread();
  zv::test::TServerRunner server;
  constexpr zv::Cardinal Hub = 100000;
  server.AddUser(Hub, "pw");
  for (int i = 1; i <= Peers; ++i) server.AddUser(Hub + i, "pw");

  auto make = [&](zv::Cardinal Uin) {
    auto c = std::make_unique<zv::TICQClient>();
    c->UIN = Uin;
    c->Password = "pw";
    c->ICQServer = "127.0.0.1";
    c->ICQPort = server.Port();
    return c;
  };
  auto hub = make(Hub);
  for (int i = 1; i <= Peers; ++i) hub->ContactList.Add(std::to_string(Hub + i));
  hub->Login(0);
  if (!zv::RunUntil([&] { return hub->LoggedIn(); }, seconds(20))) return 1;
  std::vector<std::unique_ptr<zv::TICQClient>> peers;
  for (int i = 1; i <= Peers; ++i) {
    peers.push_back(make(Hub + i));
    peers.back()->ContactList.Add(std::to_string(Hub));
    peers.back()->Login(0);
  }
  auto known = [&] {
    for (int i = 1; i <= Peers; ++i)
      if (!peers[i - 1]->LoggedIn() || !hub->DirectControl()->FindContactInfo(Hub + i) ||
          !peers[i - 1]->DirectControl()->FindContactInfo(Hub))
        return false;
    return true;
  };
  if (!zv::RunUntil(known, seconds(30))) {
    std::fprintf(stderr, "the peers did not come online\n");
    return 1;
  }
  for (int i = 1; i <= Peers; ++i)
    if (!hub->DirectConnectionEstablished(Hub + i) &&
        !zv::RunUntil([&] { return hub->DirectControl()->FindContactInfo(Hub + i)->Established; },
                      seconds(20))) {
      std::fprintf(stderr, "no direct connection to %u\n", Hub + i);
      return 1;
    }
  zv::RunUntil([] { return false; }, milliseconds(200));  // let the last reports settle

  double before = zv::bench::CpuSeconds();
  long switches = zv::bench::VoluntarySwitches();
  zv::RunUntil([] { return false; }, span);
  double used = zv::bench::CpuSeconds() - before;
  switches = zv::bench::VoluntarySwitches() - switches;
  int open = 0;
  for (int i = 1; i <= Peers; ++i)
    open += hub->DirectControl()->FindContactInfo(Hub + i)->Established;
  std::printf("engines: %d, direct connections open: %d, idle for %lld s\n", Peers + 1, open,
              static_cast<long long>(span.count()));
  std::printf("idle_wakeups_per_s: %.1f\n",
              static_cast<double>(switches) / static_cast<double>(span.count()));
  std::printf("idle_cpu_seconds: %.4f s\n", used);
  return 0;
}
