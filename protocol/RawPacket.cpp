/*
 * Builds and parses packets in one fixed buffer with Pkt.Len as the shared position: writers
 * append at it, readers take from it, and both move it on, so a packet just built needs Len back
 * at 0 before it can be read. Integers are written through WriteInt and raw bytes through
 * WriteBytes, which keep Len inside the buffer; texts and TLVs are sequences of those two. A frame
 * is made by BeginFLAP, the appends, then EndFLAP, which fills in the length. Text readers take a
 * length through ReadInt and pass it to ReadText.
 */
#include "protocol/RawPacket.h"

#include <cstring>

#include "protocol/Wire.h"

namespace zv {
namespace {

// Gives 0 instead of wrapping below zero when Len is at or past the end, where Skip can leave it.
std::size_t Room(const TRawPacket& Pkt) {
  return Pkt.Len >= MaxPacketSize ? 0 : MaxPacketSize - Pkt.Len;
}

// Size bytes of Value; a cut keeps the least significant bytes in the same byte order.
void WriteInt(TRawPacket& Pkt, std::uint32_t Value, int Size, bool BigEndian) {
  if (Size <= 0) return;
  if (Size > 4) Size = 4;
  std::size_t n = static_cast<std::size_t>(Size);
  std::size_t room = Room(Pkt);
  // With 2 bytes of room, 0x11223344 is stored as 33 44 in big-endian order and as 44 33 in
  // little-endian order.
  if (n > room) n = room;
  if (BigEndian)
    StoreBE(Pkt.Data + Pkt.Len, Value, n);
  else
    StoreLE(Pkt.Data + Pkt.Len, Value, n);
  Pkt.Len = static_cast<std::uint16_t>(Pkt.Len + n);
}

}  // namespace

void PacketReset(TRawPacket& Pkt) { Pkt.Len = 0; }

void WriteBE(TRawPacket& Pkt, std::uint32_t Value, int Size) { WriteInt(Pkt, Value, Size, true); }

void WriteLE(TRawPacket& Pkt, std::uint32_t Value, int Size) { WriteInt(Pkt, Value, Size, false); }

void WriteBytes(TRawPacket& Pkt, const void* Source, std::size_t Count) {
  std::size_t room = Room(Pkt);
  if (Count > room) Count = room;
  // An empty view may carry a null pointer, which memmove must not be given even for 0 bytes.
  if (Count == 0) return;
  std::memmove(Pkt.Data + Pkt.Len, Source, Count);
  Pkt.Len = static_cast<std::uint16_t>(Pkt.Len + Count);
}

void WriteText(TRawPacket& Pkt, std::string_view Text) {
  WriteBytes(Pkt, Text.data(), Text.size());
}

void WriteText8(TRawPacket& Pkt, std::string_view Text) {
  // The length is one byte, so the text is cut before it is counted: 300 bytes go out as FF and
  // the first 255.
  if (Text.size() > 255) Text = Text.substr(0, 255);
  WriteBE(Pkt, static_cast<std::uint32_t>(Text.size()), 1);
  WriteText(Pkt, Text);
}

void WriteUINText8(TRawPacket& Pkt, std::uint32_t UIN) { WriteText8(Pkt, UINToText(UIN)); }

void WriteText16(TRawPacket& Pkt, std::string_view Text) {
  if (Text.size() > 0xFFFF) Text = Text.substr(0, 0xFFFF);
  WriteBE(Pkt, static_cast<std::uint32_t>(Text.size()), 2);
  WriteText(Pkt, Text);
}

void WriteText32LE(TRawPacket& Pkt, std::string_view Text) {
  WriteLE(Pkt, static_cast<std::uint32_t>(Text.size()), 4);
  WriteText(Pkt, Text);
}

// The length counts the terminating zero: "abc" gives 04 00 61 62 63 00. An empty text is the
// length 0 alone, with no terminator.
void WriteTextZ(TRawPacket& Pkt, std::string_view Text) {
  if (Text.empty()) {
    WriteLE(Pkt, 0, 2);
    return;
  }
  // Leaves one for the terminator, so that size + 1 still fits the 16-bit length.
  if (Text.size() > 0xFFFE) Text = Text.substr(0, 0xFFFE);
  WriteLE(Pkt, static_cast<std::uint32_t>(Text.size() + 1), 2);
  WriteText(Pkt, Text);
  WriteBE(Pkt, 0, 1);
}

void WriteTextZ16(TRawPacket& Pkt, std::string_view Text) {
  if (Text.empty()) {
    WriteLE(Pkt, 0, 2);
    return;
  }
  if (Text.size() > 0xFFFC) Text = Text.substr(0, 0xFFFC);
  // The outer length covers the inner length word (2), the text and its zero (1): "abc" gives 06
  // 00, then 04 00 61 62 63 00. The cut at 0xFFFC keeps this sum within 0xFFFF.
  WriteLE(Pkt, static_cast<std::uint32_t>(Text.size() + 3), 2);
  WriteTextZ(Pkt, Text);
}

// Size must be 0 to 4: it goes into the length word as given, while WriteInt stores no more than 4
// bytes of Value.
void WriteTLVInt(TRawPacket& Pkt, std::uint16_t Type, int Size, std::uint32_t Value) {
  WriteBE(Pkt, Type, 2);
  WriteBE(Pkt, static_cast<std::uint32_t>(Size), 2);
  WriteBE(Pkt, Value, Size);
}

void WriteTLVText(TRawPacket& Pkt, std::uint16_t Type, std::string_view Text) {
  WriteTLVBytes(Pkt, Type, Text.size(), Text.data());
}

void WriteTLVBytes(TRawPacket& Pkt, std::uint16_t Type, std::size_t Count, const void* Source) {
  // Cut before the length word is written, so that the word and the bytes passed on agree.
  if (Count > 0xFFFF) Count = 0xFFFF;
  WriteBE(Pkt, Type, 2);
  WriteBE(Pkt, static_cast<std::uint32_t>(Count), 2);
  WriteBytes(Pkt, Source, Count);
}

void WriteSNACHeader(TRawPacket& Pkt, std::uint16_t Family, std::uint16_t SubType,
                     std::uint16_t Flags, std::uint32_t RequestId) {
  WriteBE(Pkt, Family, 2);
  WriteBE(Pkt, SubType, 2);
  WriteBE(Pkt, Flags, 2);
  WriteBE(Pkt, RequestId, 4);
}

// Drops whatever the packet held and takes the number from the caller's counter, which moves on
// with each frame and wraps from 65535 to 0.
void BeginFLAP(TRawPacket& Pkt, std::uint8_t Channel, std::uint16_t& Seq) {
  PacketReset(Pkt);
  WriteBE(Pkt, 0x2A, 1);
  WriteBE(Pkt, Channel, 1);
  WriteBE(Pkt, Seq, 2);
  // Holds the place of the payload length at bytes 4 and 5 until EndFLAP knows it.
  WriteBE(Pkt, 0, 2);
  Seq = static_cast<std::uint16_t>(Seq + 1);
}

// Call after the last append, since later bytes would not be counted. The header itself is left
// out: with Len 26 the payload is 20, stored as 00 14.
void EndFLAP(TRawPacket& Pkt) {
  std::uint16_t payload = Pkt.Len >= FLAPHeaderSize ? Pkt.Len - FLAPHeaderSize : 0;
  Pkt.Data[4] = static_cast<std::uint8_t>(payload >> 8);
  Pkt.Data[5] = static_cast<std::uint8_t>(payload);
}

namespace {

// Moves the cursor; it saturates instead of wrapping, so a parser can never be sent back.
void Skip(TRawPacket& Pkt, std::uint32_t Count) {
  std::uint32_t pos = Pkt.Len + Count;
  Pkt.Len = static_cast<std::uint16_t>(pos > 0xFFFF ? 0xFFFF : pos);
}

std::uint32_t ReadInt(TRawPacket& Pkt, int Size, bool BigEndian) {
  // The check covers only the start: a 4-byte read at 8100 ends at 8103, still inside the buffer.
  // Past the bound the cursor stays put and further integer reads give 0.
  if (Size <= 0 || Pkt.Len > ReadBound) return 0;
  std::uint32_t value = 0;
  if (Size <= 4) {
    const std::size_t n = static_cast<std::size_t>(Size);
    value = BigEndian ? LoadBE(Pkt.Data + Pkt.Len, n) : LoadLE(Pkt.Data + Pkt.Len, n);
  }
  Skip(Pkt, static_cast<std::uint32_t>(Size));
  return value;
}

}  // namespace

std::uint32_t ReadBE(TRawPacket& Pkt, int Size) { return ReadInt(Pkt, Size, true); }

std::uint32_t ReadLE(TRawPacket& Pkt, int Size) { return ReadInt(Pkt, Size, false); }

std::string ReadText(TRawPacket& Pkt, std::uint16_t Count) {
  std::string out;
  std::size_t taken = 0;
  while (taken < Count && Pkt.Len < MaxPacketSize) {
    out.push_back(static_cast<char>(Pkt.Data[Pkt.Len]));
    ++Pkt.Len;
    ++taken;
    // Ends the text once the cursor passes the bound: from 8098 with Count 10 it takes the bytes
    // at 8098, 8099 and 8100, then stops.
    if (Pkt.Len > ReadBound) break;
  }
  return out;
}

std::string ReadText8(TRawPacket& Pkt) {
  return ReadText(Pkt, static_cast<std::uint16_t>(ReadBE(Pkt, 1)));
}

std::string ReadText16(TRawPacket& Pkt) {
  return ReadText(Pkt, static_cast<std::uint16_t>(ReadBE(Pkt, 2)));
}

std::string ReadText32LE(TRawPacket& Pkt) {
  std::uint32_t len = ReadLE(Pkt, 4);
  // Clamped, not just cast: 0x10005 would otherwise turn into a length of 5.
  return ReadText(Pkt, static_cast<std::uint16_t>(len > 0xFFFF ? 0xFFFF : len));
}

std::string ReadTextZ(TRawPacket& Pkt) {
  std::uint32_t len = ReadLE(Pkt, 2);
  // Without this return, len - 1 would wrap to 0xFFFF and the rest of the buffer would be taken as
  // text.
  if (len == 0) return {};
  std::string text = ReadText(Pkt, static_cast<std::uint16_t>(len - 1));
  ReadLE(Pkt, 1);  // the terminator
  return text;
}

std::string ReadTLVText(TRawPacket& Pkt, std::uint16_t& Type) {
  Type = static_cast<std::uint16_t>(ReadBE(Pkt, 2));
  return ReadText(Pkt, static_cast<std::uint16_t>(ReadBE(Pkt, 2)));
}

std::uint32_t ReadTLVInt(TRawPacket& Pkt, std::uint16_t& Type) {
  Type = static_cast<std::uint16_t>(ReadBE(Pkt, 2));
  std::uint32_t len = ReadBE(Pkt, 2);
  // ReadBE takes sizes up to 255; a longer value is skipped like any size above 4.
  if (len > 255) {
    // Keeps ReadInt's rule that a cursor past the bound does not move.
    if (Pkt.Len <= ReadBound) Skip(Pkt, len);
    return 0;
  }
  return ReadBE(Pkt, static_cast<int>(len));
}

// The fields must be read in the order WriteSNACHeader puts them, 10 bytes in all.
TSNACHeader ReadSNACHeader(TRawPacket& Pkt) {
  TSNACHeader h;
  h.Family = static_cast<std::uint16_t>(ReadBE(Pkt, 2));
  h.SubType = static_cast<std::uint16_t>(ReadBE(Pkt, 2));
  h.Flags = static_cast<std::uint16_t>(ReadBE(Pkt, 2));
  h.RequestId = ReadBE(Pkt, 4);
  return h;
}

std::uint16_t Swap16(std::uint16_t Value) {
  return static_cast<std::uint16_t>((Value >> 8) | (Value << 8));
}

std::uint32_t Swap32(std::uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

std::string UINToText(std::uint32_t UIN) { return std::to_string(UIN); }

// Skips leading blanks, takes an optional sign and a $ or 0x prefix for hex, then stops at the
// first character that is no digit: "0x1F" gives 31, "123-456" gives 123, and a text without
// digits gives 0.
std::uint32_t TextToUIN(std::string_view Text) {
  std::size_t i = 0;
  while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
    negative = Text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < Text.size() && Text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  std::uint32_t value = 0;
  for (; i < Text.size(); ++i) {
    char c = Text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    value = value * base + digit;  // wraps modulo 2^32 like a 32-bit cast
  }
  // Negation is modulo 2^32 too, so "-1" gives 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

// Fills from the right with the lowest digits, so the width is exact: 0x1AB gives "01ab" for 4
// digits and "ab" for 2.
std::string ToHexText(std::uint64_t Value, int Digits) {
  static const char HexDigits[] = "0123456789abcdef";
  if (Digits <= 0) return {};
  std::string out(static_cast<std::size_t>(Digits), '0');
  for (int i = Digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = HexDigits[Value & 0xF];
    Value >>= 4;
  }
  return out;
}

// Reads back the lower-case digits ToHexText writes: "1f" gives 1 * 16 + 15 = 31. Sixteen digits
// with the top bit set come back negative.
std::int64_t HexTextToInt(std::string_view Text) {
  std::uint64_t value = 0;  // unsigned: an over-long text wraps instead of overflowing
  for (char c : Text) {
    std::int64_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      digit = -1;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return static_cast<std::int64_t>(value);
}

// XOR undoes itself, so a second call restores the password. The length is kept, and a byte equal
// to its table byte becomes 0, so the result must travel with its size, not as a C string.
std::string ScramblePassword(std::string_view Password) {
  // Fixed by the sign-on protocol. Longer passwords reuse it from the start (index modulo 16).
  static const std::uint8_t ScrambleTable[16] = {0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
                                                 0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};
  std::string out(Password);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^ ScrambleTable[i % 16]);
  return out;
}

}  // namespace zv
