// Fuzz target: any bytes, cut into frames (channel byte, 16-bit length, data), go into the
// engine's dispatcher, signed on and not; every event handler is bound. Nothing may fault.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/fuzz/Probes.h"
#include "tools/EventPrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static zv::TICQClient* client = [] {
    auto* c = new zv::TICQClient;
    zv::BindEventPrinter(*c, [](const std::string&) {}, true);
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
    std::size_t len = (Data[pos + 1] << 8 | Data[pos + 2]) % 8193;
    pos += 3;
    if (len > Size - pos) len = Size - pos;
    h.DataLen = static_cast<std::uint16_t>(len);
    std::vector<std::uint8_t> frame(Data + pos, Data + pos + len);  // exact size: ASan sees overreads
    zv::TICQClientProbe::Frame(*client, h, frame.data());
    pos += len;
  }
  return 0;
}
