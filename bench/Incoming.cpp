// How fast the engine parses and reports incoming channel-1 messages that the service stand-in
// sends over loopback.

#include "bench/BenchClient.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/ICQClient.h"
#include "platform/EventLoop.h"
#include "tests/support/ICQServerFixture.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  using TSF = zv::test::TICQServerFixture;
  const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
  zv::bench::TBenchClient bench;
  auto& service = bench.Service;
  auto& client = bench.Client;
  bool in = false;
  long received = 0;
  std::size_t bytes = 0;
  client.OnLogin = [&](zv::TObject*) { in = true; };
  client.OnMessageRecv = [&](zv::TObject*, const std::string& Msg, const std::string&) {
    ++received;
    bytes += Msg.size();
  };
  client.Login(0);
  if (!zv::RunUntil([&] { return in; }, seconds(10))) {
    std::fprintf(stderr, "no sign-on\n");
    return 1;
  }
  // Prepared in batches before the clock starts; the service sends them as fast as it can.
  std::string batch;
  for (int i = 0; i < 1000; ++i)
    batch += zv::test::TFlapServer::Frame(
        2, static_cast<std::uint16_t>(i),
        TSF::Channel1Message(std::to_string(100000 + i), "message number " + std::to_string(i)));
  auto start = steady_clock::now();
  for (int sent = 0; sent < count; sent += 1000) service.BOS.SendRaw(batch);
  const long expected = (count + 999) / 1000 * 1000L;
  if (!zv::RunUntil([&] { return received >= expected; }, seconds(120))) {
    std::fprintf(stderr, "only %ld of %ld messages arrived\n", received, expected);
    return 1;
  }
  double secs = duration<double>(steady_clock::now() - start).count();
  std::printf("messages: %ld (%zu text bytes) in %.3f s\n", received, bytes, secs);
  std::printf("incoming_msgs_per_s: %.0f msg/s\n", received / secs);
  return 0;
}
