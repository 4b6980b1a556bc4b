#pragma once

// The wire's words, written and read in one place: integers in both byte orders, the
// length-prefixed texts and TLVs, as byte strings (what a server, a fixture or a tool builds a
// frame of) and over memory (what the packet buffer, the gateway and the packet dump read).
// A read past the end gives 0 or an empty value, never a fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// ---- Over memory --------------------------------------------------------------------------------

// Size (1..4) bytes of Value at P: big-endian writes the Size low bytes from the most significant.
inline void StoreBE(std::uint8_t* P, std::uint32_t Value, std::size_t Size) {
  for (std::size_t i = 0; i < Size; ++i)
    P[i] = static_cast<std::uint8_t>(Value >> (8 * (Size - 1 - i)));
}
inline void StoreLE(std::uint8_t* P, std::uint32_t Value, std::size_t Size) {
  for (std::size_t i = 0; i < Size; ++i) P[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}
inline std::uint32_t LoadBE(const std::uint8_t* P, std::size_t Size) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < Size; ++i) v = v << 8 | P[i];
  return v;
}
inline std::uint32_t LoadLE(const std::uint8_t* P, std::size_t Size) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < Size; ++i) v |= static_cast<std::uint32_t>(P[i]) << (8 * i);
  return v;
}
inline std::uint16_t LoadBE16(const std::uint8_t* P) {
  return static_cast<std::uint16_t>(LoadBE(P, 2));
}

// ---- Byte strings: writing ----------------------------------------------------------------------

std::string BE16(unsigned V);
std::string BE32(std::uint32_t V);
std::string LE16(unsigned V);
std::string LE32(std::uint32_t V);
// A length byte and the text (at most 255 bytes).
std::string Text8(std::string_view S);
// A big-endian length word and the text.
std::string Text16(std::string_view S);
// A little-endian length including the terminating zero, the bytes, the zero; "" as 00 00.
std::string TextZ(std::string_view S);
// A little-endian 32-bit length and the text.
std::string Text32LE(std::string_view S);
std::string TLV(std::uint16_t Type, std::string_view Value);

// ---- Byte strings: reading (0 when the value runs past the end) ------------------------------

std::uint16_t GetBE16(std::string_view S, std::size_t Pos);
std::uint32_t GetBE32(std::string_view S, std::size_t Pos);
std::uint16_t GetLE16(std::string_view S, std::size_t Pos);
std::uint32_t GetLE32(std::string_view S, std::size_t Pos);

// Reads the words of a byte string in order. A read past the end gives 0 or an empty value and
// marks the reader Bad; nothing is copied but the texts asked for.
class TWireReader {
 public:
  explicit TWireReader(std::string_view Data) : Data(Data) {}
  std::uint8_t U8();
  std::uint16_t BE16();
  std::uint32_t BE32();
  std::uint16_t LE16();
  std::uint32_t LE32();
  // Count bytes as they stand (a view into the data).
  std::string_view Bytes(std::size_t Count);
  // A length byte / big-endian length word and that many bytes.
  std::string_view Text8() { return Bytes(U8()); }
  std::string_view Text16() { return Bytes(BE16()); }
  // A little-endian length including a terminating zero, the bytes, the zero (the last byte
  // counted is taken for the terminator, whatever it is).
  std::string_view TextZ();
  void Skip(std::size_t Count) { Bytes(Count); }
  std::string_view Rest() { return Bytes(Data.size() - Pos); }
  std::size_t Position() const { return Pos; }
  bool AtEnd() const { return Pos >= Data.size(); }
  bool Bad = false;

 private:
  std::string_view Data;
  std::size_t Pos = 0;
};

// A TLV chain from Pos to the end: false when a TLV runs past the end (those before it are kept).
using TTLVList = std::vector<std::pair<std::uint16_t, std::string>>;
bool ReadTLVs(std::string_view Data, std::size_t Pos, TTLVList& Out);
// The value of the first TLV of Type, or null.
const std::string* FindTLV(const TTLVList& TLVs, std::uint16_t Type);

}  // namespace zv
