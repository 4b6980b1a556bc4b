// Malformed frames of every kind the engine reads must never fault: random and truncated SNAC
// data for every routed family and subtype, through the real connection. Run under the
// sanitizers, this catches any read outside a frame.

#include <random>
#include <string>
#include <vector>

#include "tests/engine/ClientTestSupport.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
using TSF = TICQServerFixture;

TEST_F(ClientTest, MalformedFramesNeverFault) {
  SignOn();
  Client.OnAuthRequest = [](TObject*, const std::string&, std::string&, bool&) {};
  const std::pair<std::uint16_t, std::uint16_t> routed[] = {
      {0x03, 0x0B}, {0x03, 0x0C}, {0x04, 0x07}, {0x04, 0x0B}, {0x04, 0x0C}, {0x13, 0x06},
      {0x13, 0x0E}, {0x13, 0x19}, {0x13, 0x1B}, {0x13, 0x1C}, {0x15, 0x03}, {0x17, 0x05}};
  // Real frames, cut at every length, and random bytes after real beginnings.
  std::vector<std::string> seeds = {
      TSF::Channel1Message("1001", "hello"),
      TSF::Channel2Message(
          "1001", 1, 0x1A,
          std::string(5, '\0') + TSF::TextZ("") + TSF::LE16(40) + std::string(40, '\x01')),
      TSF::Channel4Message("1001", 0x1A, "", std::string(20, '\0') + TSF::Text32LE("ICQSMS")),
      TSF::PeerAck("1001", 1, 0xE8, 4, "x"),
      TSF::UserOnline("1001", TSF::TLV(0x0C, std::string(37, '\x04')) + TSF::TLV(0x0A, "abcd"), 2),
      TSF::InfoReply(TestUIN, 3, 0xFA, "\x0A\x05"),
      TSF::InfoReply(TestUIN, 3, 0xC8, "\x0A"),
      TSF::MetaReply(TestUIN, 0x41, ""),
  };
  std::mt19937 rng(20261215);
  std::string burst;
  std::uint16_t seq = 0;
  auto add = [&](const std::string& Payload) {
    burst += TFlapServer::Frame(2, seq++, Payload.substr(0, 8192));
  };
  for (const auto& s : seeds)
    for (size_t cut = 10; cut <= s.size(); cut += 3) add(s.substr(0, cut));
  for (int i = 0; i < 3000; ++i) {
    auto [family, subtype] = routed[rng() % std::size(routed)];
    std::string data(rng() % 400, '\0');
    for (char& c : data) c = static_cast<char>(rng() % 4 == 0 ? rng() : rng() % 8);
    add(TSF::Snac(family, subtype, data));
  }
  add(TSF::Snac(0x13, 0x06, TSF::BE16(6) + TSF::BE16(0xFFFF) + std::string(8000, '\x05')));
  add(TSF::ServerAck("9999", 4242));  // the last one: everything before it has been read
  Service.BOS.SendRaw(burst, Conn());
  ASSERT_TRUE(WaitFor([&] { return !Last("MsgAck UIN=9999 ID=4242").empty(); }, 60s));
  EXPECT_TRUE(Client.LoggedIn());
}

}  // namespace
}  // namespace zv
