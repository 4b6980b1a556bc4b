// Fuzz target: any bytes as a file rendezvous, an OFT2 frame and a rendezvous-proxy frame; what
// parses is built again and parses to the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/FileRendezvous.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace zv;
  const std::string_view in(reinterpret_cast<const char*>(Data), Size);
  TRendezvous r, r2;
  if (ParseRendezvous(in, r) && r.Status == RV_PROPOSE && !r.HasFiles) {
    if (!ParseRendezvous(BuildRendezvous(r), r2) || r2.Port != r.Port ||
        r2.RequestNumber != r.RequestNumber)
      std::abort();
  }
  TOFTFrame f, f2;
  if (ParseOFTFrame(in, f) && f.NameEncoding != 2 && f.Name.find('\0') == std::string::npos) {
    if (!ParseOFTFrame(BuildOFTFrame(f), f2) || f2.Size != f.Size || f2.Name != f.Name)
      std::abort();
  }
  TProxyFrame p;
  ParseProxyFrame(in, p);
  ProxyFrameLength(in);
  OFTFrameLength(in);
  OFTChecksum(Data, Size, static_cast<std::uint32_t>(Size) << 13, Size);
  return 0;
}
