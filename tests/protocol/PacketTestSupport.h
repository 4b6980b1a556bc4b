#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "protocol/RawPacket.h"
#include "tests/support/Hex.h"

namespace zv::test {

// A whole FLAP frame in hex: header on Channel with Seq and the payload's length, then Payload.
inline std::string Frame(int Channel, std::uint16_t Seq, const std::string& PayloadHex) {
  std::string payload = Bytes(PayloadHex);
  char head[40];
  std::snprintf(head, sizeof head, "2a %02x %02x %02x %02x %02x ", Channel, Seq >> 8, Seq & 0xFF,
                static_cast<unsigned>(payload.size() >> 8),
                static_cast<unsigned>(payload.size() & 0xFF));
  return Norm(std::string(head) + PayloadHex);
}

// A SNAC header in hex (flags 0).
inline std::string Snac(int Family, int SubType, std::uint32_t RequestId = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02x %02x %02x %02x 00 00 %02x %02x %02x %02x ", Family >> 8,
                Family & 0xFF, SubType >> 8, SubType & 0xFF, RequestId >> 24,
                (RequestId >> 16) & 0xFF, (RequestId >> 8) & 0xFF, RequestId & 0xFF);
  return buf;
}

inline std::string Zeros(int N) {
  std::string s;
  for (int i = 0; i < N; ++i) s += "00 ";
  return s;
}

struct TFrameCase {
  const char* Name;
  std::function<void(TRawPacket&, std::uint16_t&)> Build;
  int Channel;
  std::string Payload;  // hex
};

// Builds each case on counter 0x1000 and compares the whole frame; the counter must advance by 1.
inline void CheckFrames(const std::vector<TFrameCase>& Cases) {
  for (const auto& c : Cases) {
    TRawPacket p;
    std::uint16_t seq = 0x1000;
    c.Build(p, seq);
    EXPECT_EQ(Hex(p), Frame(c.Channel, 0x1000, c.Payload)) << c.Name;
    EXPECT_EQ(seq, 0x1001) << c.Name;
  }
}

}  // namespace zv::test
