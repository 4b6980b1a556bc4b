// Fuzz target: any bytes, cut into frames (channel byte, 16-bit length, data), go into the
// engine's dispatcher, signed on and not; every event handler is bound. Nothing may fault.
// The channel byte's high bits may put a fixed head before the data (an incoming message on
// channel 1, 2 or 4 behind a user-info block, a stored offline message, an authorization
// request), so that the deep branches of the message parsers are reached.

#include "tools/EventPrinter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Probes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static zv::TICQClient* client = [] {
    auto* c = new zv::TICQClient;
    zv::BindEventPrinter(
        *c, [](const std::string&) {}, true);
    return c;
  }();
  std::size_t pos = 0;
  bool online = Size > 0 && (Data[0] & 1);
  zv::TICQClientProbe::SetLoggedIn(*client, online);
  pos = Size > 0 ? 1 : 0;
  while (pos + 3 <= Size) {
    zv::TFlapHeader h;
    h.Ident = 0x2A;
    h.ChID = Data[pos] % 6;
    unsigned head = (Data[pos] >> 4) % 8;
    std::size_t len = (Data[pos + 1] << 8 | Data[pos + 2]) % 8193;
    pos += 3;
    if (len > Size - pos) len = Size - pos;
    std::vector<std::uint8_t> frame;
    if (head) {
      static const std::string heads[8] = {
          "",
          // SNAC 04,07 on channel 1, 2 and 4: cookie, channel, UIN "1001", warning, one TLV
          std::string("\x00\x04\x00\x07\x00\x00\x00\x00\x00\x00"
                      "cookie\x00\x00"
                      "\x00\x01"
                      "\x04"
                      "1001\x00\x00\x00\x01\x00\x03\x00\x00",
                      33),
          std::string("\x00\x04\x00\x07\x00\x00\x00\x00\x00\x00"
                      "cookie\x00\x00"
                      "\x00\x02"
                      "\x04"
                      "1001\x00\x00\x00\x01\x00\x03\x00\x00",
                      33),
          std::string("\x00\x04\x00\x07\x00\x00\x00\x00\x00\x00"
                      "cookie\x00\x00"
                      "\x00\x04"
                      "\x04"
                      "1001\x00\x00\x00\x01\x00\x03\x00\x00",
                      33),
          // SNAC 15,03 meta reply 0x41 (a stored message) from UIN 1001
          std::string("\x00\x15\x00\x03\x00\x00\x00\x00\x00\x00\x00\x01\x1F\x40\x1F\x3E"
                      "\x40\xE2\x01\x00\x41\x00\x02\x00\xE9\x03\x00\x00",
                      28),
          // SNAC 13,19 and 13,1B: authorization request and answer
          std::string("\x00\x13\x00\x19\x00\x00\x00\x00\x00\x00"
                      "\x00\x00\x00\x00\x00\x00\x00\x00",
                      18),
          std::string("\x00\x13\x00\x1B\x00\x00\x00\x00\x00\x00\x00\x00", 12),
          // the login service's answer on channel 4: TLV 1, then what follows
          std::string("\x00\x01\x00\x04"
                      "1001",
                      8),
      };
      frame.assign(heads[head].begin(), heads[head].end());
      h.ChID = head == 7 ? 4 : 2;
    }
    frame.insert(frame.end(), Data + pos, Data + pos + len);
    if (frame.size() > 8192) frame.resize(8192);
    h.DataLen = static_cast<std::uint16_t>(frame.size());
    // Exact size: ASan sees overreads.
    zv::TICQClientProbe::Frame(*client, h, frame.data());
    pos += len;
  }
  return 0;
}
