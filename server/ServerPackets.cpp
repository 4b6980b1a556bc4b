/*
 * Builds server packets by plain concatenation, from the inside out. Snac puts its ten-byte header
 * before the data, the helpers for single replies wrap their data with it, and Frame adds the FLAP
 * header with the sequence number its caller supplies. Nothing here keeps state.
 */
#include "server/ServerPackets.h"

namespace zv::server {

std::string Frame(std::uint8_t Channel, std::uint16_t Seq, std::string_view Payload) {
  return std::string{'\x2A', static_cast<char>(Channel)} + BE16(Seq) +
         BE16(static_cast<unsigned>(Payload.size())) + std::string(Payload);
}

std::string Snac(std::uint16_t Family, std::uint16_t SubType, std::string_view Data,
                 std::uint32_t RequestId, std::uint16_t Flags) {
  return BE16(Family) + BE16(SubType) + BE16(Flags) + BE32(RequestId) + std::string(Data);
}

std::string FamilyVersionBlock(std::uint16_t Version) { return BE16(6) + TLV(1, BE16(Version)); }

std::string UserInfo(std::string_view UIN) {
  TUserInfoBlock b;
  b.UIN = UIN;
  return Encode(b);
}

std::string UserOnline(std::string_view InfoBlock) { return Snac(0x03, 0x0B, InfoBlock); }

std::string UserOffline(std::string_view UIN) { return Snac(0x03, 0x0C, UserInfo(UIN)); }

std::string ServerAck(std::string_view CookieAndChannel, std::string_view UIN) {
  return Snac(0x04, 0x0C, std::string(CookieAndChannel) + Text8(UIN));
}

// The inner length is little-endian and counts the UIN, the command and the data, not itself: 4
// data bytes give 4 + 2 + 4 = 10.
std::string MetaReply(std::uint32_t OwnUIN, std::uint16_t Command, std::string_view Data) {
  std::string inner = LE32(OwnUIN) + LE16(Command) + std::string(Data);
  return Snac(0x15, 0x03, TLV(1, LE16(static_cast<unsigned>(inner.size())) + inner));
}

std::string InfoReply(std::uint32_t OwnUIN, std::uint16_t Seq, std::uint16_t SubType,
                      std::string_view Data) {
  return MetaReply(OwnUIN, 0x07DA, LE16(Seq) + LE16(SubType) + std::string(Data));
}

std::string GatewayPacket(std::uint16_t Type, std::string_view Payload) {
  // The 12 covers version, type and the two 32-bit fields, not the length field: a 5-byte payload
  // gives 17.
  return BE16(static_cast<unsigned>(12 + Payload.size())) + BE16(0x0443) + BE16(Type) + BE32(0) +
         BE32(1) + std::string(Payload);
}

}  // namespace zv::server
