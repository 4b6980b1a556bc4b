/*
 * Turns user info blocks, their extra items and the direct-connection data into bytes and back.
 * Decoding a block leaves the values of TLVs 0x0C and 0x1D as raw views; the TDCInfo Decode and
 * DecodeExtra then take those apart. In the other direction their encoded strings are what DCInfo
 * and Extra hold when the block is encoded.
 */
#include "protocol/UserInfo.h"

namespace zv {

std::string Encode(const TUserInfoBlock& B) {
  // Collected apart because the count goes out before the chain.
  std::string tlvs;
  unsigned count = 0;
  auto add = [&](std::uint16_t Type, const std::string& Value) {
    tlvs += TLV(Type, Value);
    ++count;
  };
  // Presence decides, not the value: a Status of 0 is still written.
  if (B.Class) add(0x01, BE16(*B.Class));
  if (B.Status) add(0x06, BE32(*B.Status));
  if (B.ExternalIP) add(0x0A, BE32(*B.ExternalIP));
  if (B.SignOnTime) add(0x03, BE32(*B.SignOnTime));
  if (!B.DCInfo.empty()) add(0x0C, std::string(B.DCInfo));
  if (!B.Capabilities.empty()) add(0x0D, std::string(B.Capabilities));
  if (B.IdleMinutes) add(0x04, BE16(*B.IdleMinutes));
  if (!B.Extra.empty()) add(0x1D, std::string(B.Extra));
  return Text8(B.UIN) + BE16(B.Warning) + BE16(count) + tlvs;
}

bool Decode(TWireReader& In, TUserInfoBlock& B) {
  B = {};
  B.UIN = In.Text8();
  B.Warning = In.BE16();
  unsigned count = In.BE16();
  for (unsigned i = 0; i < count && !In.Bad; ++i) {
    std::uint16_t type = In.BE16();
    // Taking the whole value here keeps the reader aligned when a type is unknown or its value has
    // an unexpected size.
    std::string_view value = In.Bytes(In.BE16());
    // Leaves before a cut-off, empty value can replace a field read earlier.
    if (In.Bad) break;
    switch (type) {
      case 0x01:
        if (value.size() >= 2) B.Class = GetBE16(value, 0);
        break;
      case 0x06:
        if (value.size() >= 4) B.Status = GetBE32(value, 0);
        break;
      case 0x0A:
        if (value.size() >= 4) B.ExternalIP = GetBE32(value, 0);
        break;
      case 0x03:
        if (value.size() >= 4) B.SignOnTime = GetBE32(value, 0);
        break;
      case 0x0C:
        B.DCInfo = value;
        break;
      case 0x0D:
        B.Capabilities = value;
        break;
      case 0x04:
        if (value.size() >= 2) B.IdleMinutes = GetBE16(value, 0);
        break;
      case 0x1D:
        B.Extra = value;
        break;
      default:
        break;
    }
  }
  return !In.Bad;
}

TExtraInfo DecodeExtra(std::string_view Bytes) {
  TExtraInfo out;
  TWireReader in(Bytes);
  // Each pass takes at least 4 bytes, so the loop ends when a read runs past the end and sets Bad.
  for (;;) {
    const std::uint16_t type = in.BE16();
    in.U8();  // flags
    const std::string_view data = in.Bytes(in.U8());
    if (in.Bad) break;
    if (type == 0x0002) {
      TWireReader note(data);
      const std::string_view text = note.Bytes(note.BE16());
      // An item with no data makes the inner reader Bad and so gives a note that is present but
      // empty. The outer reader is unaffected.
      out.Note = note.Bad ? std::string_view() : text;
    }
  }
  return out;
}

std::string EncodeNote(std::string_view Note) {
  if (Note.size() > MaxNoteBytes) {
    // Note[cut] is the first byte dropped; while it is a UTF-8 continuation byte the cut moves
    // back. A two-byte character at 250 and 251 is dropped whole, leaving 250 bytes.
    std::size_t cut = MaxNoteBytes;
    while (cut > 0 && (static_cast<unsigned char>(Note[cut]) & 0xC0) == 0x80) --cut;
    Note = Note.substr(0, cut);
  }
  if (Note.empty()) return BE16(0x0002) + std::string(2, '\0');
  const std::string data =
      BE16(static_cast<std::uint16_t>(Note.size())) + std::string(Note) + BE16(0);
  // At most 2 + 251 + 2 = 255, which fits the length byte. "Hi" gives 00 02 04 06 00 02 48 69 00
  // 00.
  return BE16(0x0002) + std::string(1, '\x04') + std::string(1, static_cast<char>(data.size())) +
         data;
}

std::string Encode(const TDCInfo& I) {
  return BE32(I.InternalIP) + BE32(I.Port) + std::string(1, static_cast<char>(I.ConnType)) +
         BE16(I.ProtoVer) + LE32(I.Cookie);
}

bool Decode(std::string_view Bytes, TDCInfo& I) {
  // 4 + 4 + 1 + 2 + 4 bytes; checked first, so a short input leaves the struct untouched.
  if (Bytes.size() < 15) return false;
  TWireReader in(Bytes);
  I.InternalIP = in.BE32();
  I.Port = in.BE32();
  I.ConnType = in.U8();
  I.ProtoVer = in.BE16();
  // Little-endian, unlike the fields before it.
  I.Cookie = in.LE32();
  return true;
}

}  // namespace zv
