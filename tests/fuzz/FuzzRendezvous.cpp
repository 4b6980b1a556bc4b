// Fuzz target: any bytes as a file rendezvous, an OFT2 frame and a rendezvous-proxy frame; what
// parses is built again and parses to the same fields. The same bytes then reach both sides of
// an OFT2 exchange as the peer's: a receiver writing into a folder of its own (a start of a file
// left there, to resume), and a sender of a small file.

#include "transfer/OFTTransfer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "protocol/FileRendezvous.h"

namespace {

// The folder the receiver writes into, emptied for every input but for a start of "a.bin".
const std::string& Folder() {
  static const std::string dir = [] {
    const std::string d = "/tmp/zv-fuzz-oft-" + std::to_string(getpid());
    std::filesystem::create_directories(d);
    std::ofstream(d + "/sent.bin", std::ios::binary) << std::string(5000, 's');
    return d;
  }();
  return dir;
}

void Exchange(const std::uint8_t* Data, std::size_t Size) {
  namespace fs = std::filesystem;
  const std::string& dir = Folder();
  std::error_code ignored;
  fs::create_directories(dir + "/in", ignored);
  std::ofstream(dir + "/in/a.bin.part", std::ios::binary) << "abc";
  {
    zv::TOFTReceiver r("cookie!!", dir + "/in");
    const std::size_t half = Size / 2;
    if (r.Feed(Data, half)) r.Feed(Data + half, Size - half);
    r.TakeOutput();
    r.Abort();
  }
  fs::remove_all(dir + "/in", ignored);
  zv::TOFTSender s({dir + "/sent.bin"}, "cookie!!");
  if (!s.Start()) return;
  s.TakeOutput();
  std::uint8_t buffer[4096];
  for (std::size_t at = 0; at < Size; at += 300) {
    if (!s.Feed(Data + at, std::min<std::size_t>(300, Size - at))) break;
    s.TakeOutput();
    s.FillData(buffer, sizeof buffer);
  }
}

}  // namespace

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
  Exchange(Data, Size);
  return 0;
}
