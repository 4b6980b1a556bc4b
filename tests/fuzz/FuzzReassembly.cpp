// Fuzz target: any bytes through the frame reassembly (in chunks) and the gateway reply parser.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/MainThread.h"
#include "tests/support/Probes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  zv::TICQNet net;
  std::size_t frames = 0;
  net.OnHandlePkt = [&](const zv::TFlapHeader& H, const std::uint8_t* D) {
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < H.DataLen; ++i) sink = sink ^ D[i];  // every data byte is readable
    ++frames;
  };
  if (Size == 0) return 0;
  std::size_t chunk = 1 + Data[0] % 64;
  std::vector<std::uint8_t> copy(Data + 1, Data + Size);
  for (std::size_t pos = 0; pos < copy.size(); pos += chunk) {
    std::size_t n = std::min(chunk, copy.size() - pos);
    std::vector<std::uint8_t> piece(copy.begin() + static_cast<long>(pos),
                                    copy.begin() + static_cast<long>(pos + n));
    zv::TICQNetProbe::Reassemble(net, piece.data(), piece.size());
  }
  zv::TICQNet gateway;
  gateway.ProxyType = zv::P_HTTP;  // channels it opens fail at once: no proxy host
  gateway.OnHandlePkt = net.OnHandlePkt;
  zv::TICQNetProbe::GatewayReply(gateway, copy.data(), copy.size());
  // Whatever the channels reported is served before the next input, so that anything left
  // behind would show as a leak. The dropped channels end by themselves, loop or not.
  zv::ProcessHandOffs();
  return 0;
}
