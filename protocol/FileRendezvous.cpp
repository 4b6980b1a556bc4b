/*
 * Builds and parses three kinds of big-endian data for a file transfer: the rendezvous, the OFT2
 * frame and the proxy frame, and computes the file checksum. For the two framed kinds a length
 * function judges the fixed head first, so a caller can learn from a few bytes how much to collect
 * before it parses the whole frame; the parsers call the same function again. Each parser resets
 * its output before reading, and after a false result that output may be partly filled. The
 * functions keep no state between calls, so checksum progress lives in the values the caller
 * passes back in.
 */
#include "protocol/FileRendezvous.h"

#include <endian.h>

#include <algorithm>
#include <cstring>

#include "protocol/Wire.h"

namespace zv {

namespace {

// Status, cookie and capability: 26 bytes, after which the TLVs start.
constexpr std::size_t RendezvousHead = 2 + 8 + 16;

// Exactly N bytes: cut or padded with zeros.
std::string Fixed(std::string_view S, std::size_t N) {
  std::string out(S.substr(0, N));
  out.resize(N, '\0');
  return out;
}

}  // namespace

// ---- The rendezvous -----------------------------------------------------------------------------

std::string BuildRendezvous(const TRendezvous& R) {
  std::string out = BE16(R.Status) + Fixed(R.Cookie, 8) + Fixed(R.Capability, 16);
  // A cancel ends here, and an unset error code goes out as 1. An accept returns on the next line
  // with the 26-byte head alone.
  if (R.Status == RV_CANCEL) return out + TLV(0x000B, BE16(R.ErrorCode ? R.ErrorCode : 1));
  if (R.Status != RV_PROPOSE) return out;
  out += TLV(0x0002, BE32(R.ProposerIP));
  out += TLV(0x0003, BE32(R.ClientIP));
  out += TLV(0x0005, BE16(R.Port));
  out += TLV(0x000A, BE16(R.RequestNumber));
  out += TLV(0x000F, "");
  if (R.ViaProxy) {
    out += TLV(0x0010, "");
    // Complements let the reader check address and port: 0x0A000001 is sent as 0xF5FFFFFE. They
    // are written only for a proxy proposal, so a direct one built here parses with Checked false.
    out += TLV(0x0016, BE32(~R.ProposerIP));
    // The cast drops the upper bits that ~ gains by widening the port to int: 0x1446 becomes
    // 0xEBB9.
    out += TLV(0x0017, BE16(static_cast<std::uint16_t>(~R.Port)));
  }
  if (R.HasFiles) {
    // Eight fixed bytes come before the name, which is why ParseRendezvous takes the name from
    // offset 8.
    out += TLV(0x2711, BE16(R.FileCount > 1 ? 2 : 1) + BE16(R.FileCount) + BE32(R.TotalSize) +
                           R.FileName + std::string(1, '\0'));
    if (!R.NameEncoding.empty()) out += TLV(0x2712, R.NameEncoding);
  }
  return out;
}

// The cookie goes out twice, here and inside BuildRendezvous, both times from R.Cookie and fitted
// to 8 bytes, so the two copies agree.
std::string BuildRendezvousMessage(std::string_view ScreenName, const TRendezvous& R) {
  std::string out =
      Fixed(R.Cookie, 8) + BE16(2) + Text8(ScreenName) + TLV(0x0005, BuildRendezvous(R));
  if (R.Status != RV_ACCEPT) out += TLV(0x0003, "");
  return out;
}

bool ParseRendezvous(std::string_view Data, TRendezvous& Out) {
  Out = TRendezvous{};
  if (Data.size() < RendezvousHead) return false;
  Out.Status = GetBE16(Data, 0);
  Out.Cookie = std::string(Data.substr(2, 8));
  Out.Capability = std::string(Data.substr(10, 16));
  TTLVList tlvs;
  if (!ReadTLVs(Data, RendezvousHead, tlvs)) return false;
  // Stores a value only when the TLV is exactly 4 bytes long. A missing or odd-sized one leaves
  // the target as it was and gives false, without failing the parse.
  auto u32 = [&](std::uint16_t Type, std::uint32_t& To) {
    const std::string* v = FindTLV(tlvs, Type);
    if (v && v->size() == 4) To = GetBE32(*v, 0);
    return v && v->size() == 4;
  };
  auto u16 = [&](std::uint16_t Type, std::uint16_t& To) {
    const std::string* v = FindTLV(tlvs, Type);
    if (v && v->size() == 2) To = GetBE16(*v, 0);
    return v && v->size() == 2;
  };
  u32(0x0002, Out.ProposerIP);
  u32(0x0003, Out.ClientIP);
  u32(0x0004, Out.VerifiedIP);
  u16(0x0005, Out.Port);
  u16(0x000A, Out.RequestNumber);
  u16(0x000B, Out.ErrorCode);
  Out.ViaProxy = FindTLV(tlvs, 0x0010) != nullptr;
  std::uint32_t ipCheck = 0;
  std::uint16_t portCheck = 0;
  // Has to follow the reads of ProposerIP and Port, which it compares against. A missing
  // complement makes it false.
  Out.Checked = u32(0x0016, ipCheck) && u16(0x0017, portCheck) && ipCheck == ~Out.ProposerIP &&
                portCheck == static_cast<std::uint16_t>(~Out.Port);
  // Read before 0x2711, because the encoding decides how the end of the file name is found.
  if (const std::string* e = FindTLV(tlvs, 0x2712)) Out.NameEncoding = *e;
  if (const std::string* s = FindTLV(tlvs, 0x2711)) {
    if (s->size() < 8 + 1) return false;
    Out.HasFiles = true;
    Out.FileCount = GetBE16(*s, 2);
    Out.TotalSize = GetBE32(*s, 4);
    std::string_view name = std::string_view(*s).substr(8);
    // A UCS-2 name holds zeros: it ends with the data, less its terminator.
    if (Out.NameEncoding.find("unicode") != std::string::npos ||
        Out.NameEncoding.find("ucs-2") != std::string::npos) {
      // Zeros go in pairs so that half a character is never cut: 00 41 00 00 becomes 00 41 and
      // stops there.
      while (name.size() >= 2 && name[name.size() - 1] == '\0' && name[name.size() - 2] == '\0')
        name.remove_suffix(2);
    } else {
      // Without a zero, find gives npos and min turns that into the whole name.
      name = name.substr(0, std::min(name.find('\0'), name.size()));
    }
    Out.FileName = std::string(name);
    // Only proposals are held to this. One without any 0x2711 still parses, with HasFiles false.
    if (Out.Status == RV_PROPOSE &&
        (Out.FileName.empty() || Out.FileCount == 0 || Out.TotalSize == 0))
      return false;
  }
  return true;
}

// ---- OFT2 frames --------------------------------------------------------------------------------

std::string BuildOFTFrame(const TOFTFrame& F) {
  // The extra byte keeps at least one terminating zero: a name of 63 bytes fills the 64, and one
  // of 64 bytes takes 65.
  const std::size_t nameLength = std::max(OFTMinNameLength, F.Name.size() + 1);
  std::string out = "OFT2";
  out += BE16(static_cast<unsigned>(OFTFixedLength + nameLength));
  out += BE16(F.Type);
  out += Fixed(F.Cookie, 8);
  // This list and the next must match those in ParseOFTFrame, since position alone identifies a
  // field.
  for (std::uint16_t v :
       {F.Encrypt, F.Compress, F.TotalFiles, F.FilesLeft, F.TotalParts, F.PartsLeft})
    out += BE16(v);
  for (std::uint32_t v :
       {F.TotalSize, F.Size, F.ModTime, F.Checksum, F.ForkReceivedChecksum, F.ForkSize,
        F.CreateTime, F.ForkChecksum, F.BytesReceived, F.ReceivedChecksum})
    out += BE32(v);
  out += Fixed(F.IdString, 32);
  out += static_cast<char>(F.Flags);
  out += static_cast<char>(F.ListNameOffset);
  out += static_cast<char>(F.ListSizeOffset);
  out += std::string(69, '\0');  // dummy
  out += std::string(16, '\0');  // Mac file information
  out += BE16(F.NameEncoding);
  out += BE16(F.NameLanguage);
  out += Fixed(F.Name, nameLength);
  return out;
}

std::size_t OFTFrameLength(std::string_view Head, std::size_t Limit) {
  if (Head.size() < OFTHeadLength || Head.substr(0, 4) != "OFT2") return 0;
  const std::size_t length = GetBE16(Head, 4);
  // The length covers the whole frame, head included, so less than the fixed 192 bytes cannot be a
  // frame.
  return length < OFTFixedLength || length > Limit ? 0 : length;
}

bool ParseOFTFrame(std::string_view Frame, TOFTFrame& Out) {
  Out = TOFTFrame{};
  // 0xFFFF is the most the length word can hold, so no frame is refused here for its size.
  const std::size_t length = OFTFrameLength(Frame, 0xFFFF);
  if (length == 0 || Frame.size() < length) return false;
  // Cut to the stated length, because the name is read as all the rest and would otherwise take in
  // bytes of a following frame.
  TWireReader r(Frame.substr(0, length));
  r.Skip(OFTHeadLength);
  Out.Type = r.BE16();
  Out.Cookie = std::string(r.Bytes(8));
  for (std::uint16_t* v : {&Out.Encrypt, &Out.Compress, &Out.TotalFiles, &Out.FilesLeft,
                           &Out.TotalParts, &Out.PartsLeft})
    *v = r.BE16();
  for (std::uint32_t* v : {&Out.TotalSize, &Out.Size, &Out.ModTime, &Out.Checksum,
                           &Out.ForkReceivedChecksum, &Out.ForkSize, &Out.CreateTime,
                           &Out.ForkChecksum, &Out.BytesReceived, &Out.ReceivedChecksum})
    *v = r.BE32();
  std::string_view id = r.Bytes(32);
  Out.IdString = std::string(id.substr(0, std::min(id.find('\0'), id.size())));
  Out.Flags = r.U8();
  Out.ListNameOffset = r.U8();
  Out.ListSizeOffset = r.U8();
  r.Skip(69 + 16);
  Out.NameEncoding = r.BE16();
  Out.NameLanguage = r.BE16();
  std::string_view name = r.Rest();
  if (Out.NameEncoding == 2) {
    while (name.size() >= 2 && name[name.size() - 1] == '\0' && name[name.size() - 2] == '\0')
      name.remove_suffix(2);
  } else {
    name = name.substr(0, std::min(name.find('\0'), name.size()));
  }
  Out.Name = std::string(name);
  return !r.Bad;
}

// Returns 256 times the sum of the bytes at even file offsets plus the sum of those at odd ones.
// Bytes 01 02 03 at offset 0 give 0x402, at offset 1 they give 0x204. Split as 01 02 at offset 0
// and 03 at offset 2, they give 0x102 + 0x300, again 0x402.
std::uint64_t OFTChecksumTaken(const std::uint8_t* Data, std::size_t Length, std::uint64_t Offset) {
  // A ones'-complement difference of 16-bit words, the even bytes high: each byte is taken away
  // in its place, a borrow costs one more, and the sum is folded back to 16 bits.
  //
  // Taken byte by byte, a borrow adds 2^32 - 1 to the 32-bit sum: the sum is the start less all
  // the values modulo 2^32 - 1, and never 2^32 - 1 itself. So the values are added up first, eight
  // bytes at a time, and the sum is reduced once.
  std::uint64_t even = 0, odd = 0;  // the bytes at even and at odd places of the file
  std::size_t i = 0;
  // Takes one byte alone when the start is odd, so that the first byte of each 8-byte word below
  // has an even offset.
  if (Offset % 2 && Length > 0) odd += Data[i++];
  constexpr std::uint64_t Lanes = 0x00FF00FF00FF00FFull;
  while (Length - i >= 8) {
    // Four 16-bit lanes each for the even and the odd bytes; 256 words fill none of them.
    std::uint64_t e = 0, o = 0;
    // 256 words of at most 255 each add up to 65280 in a lane, below 65536, so no lane carries
    // into its neighbour.
    const std::size_t words = std::min<std::size_t>((Length - i) / 8, 256);
    for (std::size_t k = 0; k < words; ++k, i += 8) {
      std::uint64_t w;
      // Copied because Data + i need not be aligned for a 64-bit read.
      std::memcpy(&w, Data + i, 8);
      w = le64toh(w);  // the first byte lowest
      e += w & Lanes;
      o += (w >> 8) & Lanes;
    }
    for (int lane = 0; lane < 4; ++lane) {
      even += (e >> (16 * lane)) & 0xFFFF;
      odd += (o >> (16 * lane)) & 0xFFFF;
    }
  }
  // At most seven bytes are left, each sorted by its own offset in the file.
  for (; i < Length; ++i) ((Offset + i) % 2 ? odd : even) += Data[i];
  return (even << 8) + odd;
}

// Works on the upper 16 bits of Previous and returns the result there, with the lower half zero.
// From 0xFFFF0000, taking 0x402 leaves 0xFBFD0000.
std::uint32_t OFTChecksumLeft(std::uint32_t Previous, std::uint64_t Taken) {
  constexpr std::uint64_t M = 0xFFFFFFFFull;
  std::uint64_t taken = Taken;
  while (taken > M) taken = (taken & M) + (taken >> 32);
  // M counts as zero in this arithmetic.
  if (taken == M) taken = 0;
  const std::uint64_t start = Previous >> 16;
  // Adding M first keeps the unsigned difference from going below zero: start 1 less 2 gives
  // 0xFFFFFFFE. The first fold makes that 0x1FFFD, still over 16 bits, and the second 0xFFFE.
  std::uint64_t sum = start >= taken ? start - taken : start + M - taken;
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum << 16);
}

std::uint32_t OFTChecksum(const std::uint8_t* Data, std::size_t Length, std::uint32_t Previous,
                          std::uint64_t Offset) {
  return OFTChecksumLeft(Previous, OFTChecksumTaken(Data, Length, Offset));
}

// ---- The rendezvous proxy -----------------------------------------------------------------------

std::string BuildProxyFrame(const TProxyFrame& F) {
  std::string payload;
  switch (F.Command) {
    case PXY_CREATE:
      payload = Text8(F.ScreenName) + Fixed(F.Cookie, 8) + TLV(0x0001, Fixed(F.Capability, 16));
      break;
    case PXY_JOIN:
      payload = Text8(F.ScreenName) + BE16(F.Pin) + Fixed(F.Cookie, 8) +
                TLV(0x0001, Fixed(F.Capability, 16));
      break;
    case PXY_CREATED:
      payload = BE16(F.Pin) + BE32(F.IP);
      break;
    case PXY_ERROR:
      payload = BE16(F.ErrorCode);
      break;
    default:
      break;
  }
  // The length word does not count itself: a CREATED frame has 6 payload bytes and says 16, and
  // ProxyFrameLength adds the 2 back for 18 in all.
  return BE16(static_cast<unsigned>(ProxyHeadLength - 2 + payload.size())) + BE16(ProxyVersion) +
         BE16(F.Command) + BE32(0) + BE16(F.Flags) + payload;
}

std::size_t ProxyFrameLength(std::string_view Head, std::size_t Limit) {
  if (Head.size() < ProxyHeadLength || GetBE16(Head, 2) != ProxyVersion) return 0;
  const std::size_t length = GetBE16(Head, 0) + std::size_t{2};
  return length < ProxyHeadLength || length > Limit ? 0 : length;
}

bool ParseProxyFrame(std::string_view Frame, TProxyFrame& Out) {
  Out = TProxyFrame{};
  // The limit is the largest length possible, 0xFFFF + 2, so size alone refuses nothing here.
  const std::size_t length = ProxyFrameLength(Frame, 0x10001);
  if (length == 0 || Frame.size() < length) return false;
  TWireReader r(Frame.substr(0, length));
  r.Skip(4);
  Out.Command = r.BE16();
  r.Skip(4);
  Out.Flags = r.BE16();
  // Reads all that is left as TLVs, so it must run after the fields before them; the callers test
  // Bad first.
  auto capability = [&] {
    TTLVList tlvs;
    if (!ReadTLVs(r.Rest(), 0, tlvs)) return false;
    const std::string* cap = FindTLV(tlvs, 0x0001);
    if (cap) Out.Capability = *cap;
    return cap != nullptr && cap->size() == 16;
  };
  switch (Out.Command) {
    case PXY_CREATE:
      Out.ScreenName = std::string(r.Text8());
      Out.Cookie = std::string(r.Bytes(8));
      return !r.Bad && capability();
    case PXY_JOIN:
      Out.ScreenName = std::string(r.Text8());
      Out.Pin = r.BE16();
      Out.Cookie = std::string(r.Bytes(8));
      return !r.Bad && capability();
    case PXY_CREATED:
      Out.Pin = r.BE16();
      Out.IP = r.BE32();
      return !r.Bad;
    case PXY_ERROR:
      Out.ErrorCode = r.BE16();
      return true;  // a bare error is an error too
    default:
      return true;
  }
}

}  // namespace zv
