#pragma once

// The user info block servers put before a presence notice's or a message's own data (03,0B,
// 03,0C, 04,07, 01,0F): the UIN, the warning level and a counted TLV chain. A decoded block views
// the bytes it was read from (no copy of any field): they must outlive it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Wire.h"

namespace zv {

struct TUserInfoBlock {
  std::string_view UIN;
  std::uint16_t Warning = 0;
  std::optional<std::uint16_t> Class;        // 0x01
  std::optional<std::uint32_t> Status;       // 0x06
  std::optional<std::uint32_t> ExternalIP;   // 0x0A, the address as a big-endian number
  std::optional<std::uint32_t> SignOnTime;   // 0x03
  std::string_view DCInfo;                   // 0x0C, empty when absent
  std::string_view Capabilities;             // 0x0D, empty when absent
  std::optional<std::uint16_t> IdleMinutes;  // 0x04
  std::string_view Extra;                    // 0x1D (status note, icon hash), empty when absent
  bool operator==(const TUserInfoBlock&) const = default;
};

// The TLVs in the order 01, 06, 0A, 03, 0C, 0D, 04, 1D, each only when present.
std::string Encode(const TUserInfoBlock& Block);
// Reads the block and its counted TLVs (others are skipped); false when it runs past the end
// (the TLVs before are kept).
bool Decode(TWireReader& In, TUserInfoBlock& Block);

// The items of TLV 0x1D, each u16 type, u8 flags, u8 length, data. A status note is type 2
// (flags 4): u16 length, the text in UTF-8, u16 0 (or 1 and an encoding's name, then UTF-8 is
// still what is read). An item cut short ends the reading; what was read is kept.
struct TExtraInfo {
  std::optional<std::string_view> Note;  // present (maybe empty) when the item is there
};
TExtraInfo DecodeExtra(std::string_view Bytes);
// The items as clients set them in 01,1E: the note (at most MaxNoteBytes, cut at a character's
// start), an empty item when Note is empty.
constexpr std::size_t MaxNoteBytes = 251;
std::string EncodeNote(std::string_view Note);

// The direct-connection data of TLV 0x0C: what classic clients send first (at least 15 bytes);
// servers send what follows it or not.
struct TDCInfo {
  std::uint32_t InternalIP = 0;  // as a big-endian number
  std::uint32_t Port = 0;
  std::uint8_t ConnType = 0;
  std::uint16_t ProtoVer = 0;
  std::uint32_t Cookie = 0;
  bool operator==(const TDCInfo&) const = default;
};
std::string Encode(const TDCInfo& Info);
// False when Bytes is shorter than the fields above.
bool Decode(std::string_view Bytes, TDCInfo& Info);

}  // namespace zv
