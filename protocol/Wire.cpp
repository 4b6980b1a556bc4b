/*
 * Turns integers, texts and TLVs into byte strings and reads them back with bounds checks. The
 * writers return pieces to be joined with +. The Get functions read at a given position, and
 * TWireReader reads in sequence: its reads pass through its Bytes, which alone moves Pos and sets
 * Bad. A 0 may be a real value or a failed read, so callers of the reader check Bad to tell them
 * apart.
 */
#include "protocol/Wire.h"

namespace zv {

namespace {

// Size must be at most 4, the size of the local buffer. Higher bytes of V are dropped:
// BE16(0x12345) gives 23 45.
std::string Bytes(std::uint32_t V, std::size_t Size, bool BigEndian) {
  std::uint8_t b[4];
  if (BigEndian)
    StoreBE(b, V, Size);
  else
    StoreLE(b, V, Size);
  return std::string(reinterpret_cast<const char*>(b), Size);
}

// Does no check of its own; callers compare Pos with the size first.
const std::uint8_t* At(std::string_view S, std::size_t Pos) {
  return reinterpret_cast<const std::uint8_t*>(S.data()) + Pos;
}

}  // namespace

std::string BE16(unsigned V) { return Bytes(V, 2, true); }
std::string BE32(std::uint32_t V) { return Bytes(V, 4, true); }
std::string LE16(unsigned V) { return Bytes(V, 2, false); }
std::string LE32(std::uint32_t V) { return Bytes(V, 4, false); }

std::string Text8(std::string_view S) {
  S = S.substr(0, 255);
  return std::string(1, static_cast<char>(S.size())) + std::string(S);
}
std::string Text16(std::string_view S) {
  S = S.substr(0, 0xFFFF);
  return BE16(static_cast<unsigned>(S.size())) + std::string(S);
}
std::string TextZ(std::string_view S) {
  S = S.substr(0, 0xFFFE);
  // "ab" gives 03 00 61 62 00; the cut above keeps size + 1 within 16 bits.
  return S.empty() ? LE16(0) : LE16(static_cast<unsigned>(S.size() + 1)) + std::string(S) + '\0';
}
std::string Text32LE(std::string_view S) {
  return LE32(static_cast<std::uint32_t>(S.size())) + std::string(S);
}
std::string TLV(std::uint16_t Type, std::string_view Value) {
  Value = Value.substr(0, 0xFFFF);
  return BE16(Type) + BE16(static_cast<unsigned>(Value.size())) + std::string(Value);
}

std::uint16_t GetBE16(std::string_view S, std::size_t Pos) {
  return Pos + 2 > S.size() ? 0 : static_cast<std::uint16_t>(LoadBE(At(S, Pos), 2));
}
std::uint32_t GetBE32(std::string_view S, std::size_t Pos) {
  return Pos + 4 > S.size() ? 0 : LoadBE(At(S, Pos), 4);
}
std::uint16_t GetLE16(std::string_view S, std::size_t Pos) {
  return Pos + 2 > S.size() ? 0 : static_cast<std::uint16_t>(LoadLE(At(S, Pos), 2));
}
std::uint32_t GetLE32(std::string_view S, std::size_t Pos) {
  return Pos + 4 > S.size() ? 0 : LoadLE(At(S, Pos), 4);
}

std::string_view TWireReader::Bytes(std::size_t Count) {
  // Pos never exceeds the size, so the subtraction cannot wrap, while Pos + Count could for a huge
  // Count.
  if (Count > Data.size() - Pos) {
    Bad = true;
    // Moving to the end makes later reads of one byte or more fail too, instead of resuming in the
    // middle of a value.
    Pos = Data.size();
    return {};
  }
  std::string_view v = Data.substr(Pos, Count);
  Pos += Count;
  return v;
}
std::uint8_t TWireReader::U8() {
  std::string_view b = Bytes(1);
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}
// A failed Bytes gives an empty view, which GetBE16 turns into 0.
std::uint16_t TWireReader::BE16() { return GetBE16(Bytes(2), 0); }
std::uint32_t TWireReader::BE32() { return GetBE32(Bytes(4), 0); }
std::uint16_t TWireReader::LE16() { return GetLE16(Bytes(2), 0); }
std::uint32_t TWireReader::LE32() { return GetLE32(Bytes(4), 0); }
std::string_view TWireReader::TextZ() {
  std::string_view t = Bytes(LE16());
  if (!t.empty()) t.remove_suffix(1);  // the terminator
  return t;
}

// Appends to Out without clearing it. For 00 01 00 02 AA BB it stores type 1 with two bytes and
// moves Pos to 6, the end. One to three bytes left over give false.
bool ReadTLVs(std::string_view Data, std::size_t Pos, TTLVList& Out) {
  while (Pos < Data.size()) {
    if (Pos + 4 > Data.size()) return false;
    std::uint16_t type = GetBE16(Data, Pos);
    std::size_t len = GetBE16(Data, Pos + 2);
    if (Pos + 4 + len > Data.size()) return false;
    Out.emplace_back(type, std::string(Data.substr(Pos + 4, len)));
    Pos += 4 + len;
  }
  return true;
}

// The pointer leads into the list, so it holds only until the list is changed or destroyed.
const std::string* FindTLV(const TTLVList& TLVs, std::uint16_t Type) {
  for (const auto& [t, v] : TLVs)
    if (t == Type) return &v;
  return nullptr;
}

}  // namespace zv
