#pragma once

// Hex text for golden-byte tests: "2a 05 00 01" to bytes and back.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/RawPacket.h"

namespace zv::test {

inline std::string Bytes(std::string_view Hex) {
  std::string out;
  int high = -1;
  for (char c : Hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;  // blanks and line breaks only separate
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string Hex(std::string_view Data) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < Data.size(); ++i) {
    if (i) out += ' ';
    auto b = static_cast<std::uint8_t>(Data[i]);
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

inline std::string Hex(const TRawPacket& P) {
  return Hex(std::string_view(reinterpret_cast<const char*>(P.Data), P.Len));
}

// Canonical form of a hand-written hex text, for comparisons.
inline std::string Norm(std::string_view HexText) { return Hex(Bytes(HexText)); }

// The hex of an ASCII text.
inline std::string Ascii(std::string_view Text) { return Hex(Text); }

}  // namespace zv::test
