#pragma once

// The frames a server sends (server → client), as byte strings: every one is built here once,
// for the server and for the test fixtures that stand in for it.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/UserInfo.h"
#include "protocol/Wire.h"

namespace zv::server {

// The wire's words (protocol/Wire.h), by the names the server's code and its fixtures use.
using zv::BE16;
using zv::BE32;
using zv::LE16;
using zv::LE32;
using zv::Text16;
using zv::Text32LE;
using zv::Text8;
using zv::TextZ;
using zv::TLV;

// A whole FLAP frame.
std::string Frame(std::uint8_t Channel, std::uint16_t Seq, std::string_view Payload);
// A SNAC (header and data), the payload of a channel-2 frame.
std::string Snac(std::uint16_t Family, std::uint16_t SubType, std::string_view Data,
                 std::uint32_t RequestId = 0, std::uint16_t Flags = 0);
// The block that SNAC flags 0x8000 announce before the data: TLV 1 with the family version.
std::string FamilyVersionBlock(std::uint16_t Version);

// A user-info block with no TLVs: the UIN, warning level 0, count 0.
std::string UserInfo(std::string_view UIN);
// SNAC 03,0B around a user info block (Encode of TUserInfoBlock), and 03,0C.
std::string UserOnline(std::string_view InfoBlock);
std::string UserOffline(std::string_view UIN);
// SNAC 04,0C: the message's cookie, its channel and the recipient.
std::string ServerAck(std::string_view CookieAndChannel, std::string_view UIN);
// SNAC 15,03 with the little-endian meta envelope, and an information reply (0x07DA).
std::string MetaReply(std::uint32_t OwnUIN, std::uint16_t Command, std::string_view Data);
std::string InfoReply(std::uint32_t OwnUIN, std::uint16_t Seq, std::uint16_t SubType,
                      std::string_view Data);
// A gateway packet: length, version 0x0443, type, six zero bytes... and the payload.
std::string GatewayPacket(std::uint16_t Type, std::string_view Payload);

}  // namespace zv::server
