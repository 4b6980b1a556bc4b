// Fuzz target: the peer-message decoder on any bytes, as they come and scrambled first (so
// that the reading behind the scrambling check is reached), and the engine's handling of them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "direct/ICQDirect2.h"
#include "engine/ICQClient.h"
#include "tests/support/Probes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace zv;
  if (Size > MaxPeerBody) return 0;
  std::vector<std::uint8_t> body(Data, Data + Size);
  TPeerMessage m;
  ParsePeerMessage(body.data(), body.size(), m);
  body.assign(Data, Data + Size);
  if (!body.empty()) body[0] = PEER_MSG;
  ScramblePeerPacket(body.data(), body.size(), 8, Size, Size * 7);
  std::vector<std::uint8_t> framed(2 + body.size());
  framed[0] = static_cast<std::uint8_t>(body.size());
  framed[1] = static_cast<std::uint8_t>(body.size() >> 8);
  if (!body.empty()) std::memcpy(framed.data() + 2, body.data(), body.size());
  TPeerMessage m2;
  std::vector<std::uint8_t> copy = body;
  ParsePeerMessage(copy.data(), copy.size(), m2);
  static TICQClient* client = new TICQClient;
  TICQClientProbe::DecodePeer(*client, 2002, framed.data(), framed.size());
  return 0;
}
