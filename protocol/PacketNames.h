#pragma once

// Names of packets for the packet dump, and the dump text itself.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv {

// The SNAC's name ("CLI_READY", "SRV_RECVMSG", ...) or "unknown".
std::string PacketName(std::uint16_t Family, std::uint16_t SubType);
// The meta request's or reply's name, or "command/subcommand" in decimal.
std::string MetaPacketName(std::uint16_t Command, std::uint16_t SubCommand);
// The peer packet's name by its kind byte, or empty.
std::string PeerPacketName(std::uint8_t Kind);
// Overwrites with '*' the password bytes of a frame that carries one (the sign-on, a
// registration, a password change, an account removal): dumps never show a password, the
// sign-on's scrambling being no protection. Whether the frame is such a frame.
bool MaskPassword(std::uint8_t* Frame, std::size_t Len);
// Sixteen bytes a line: hex digits, then the printable characters; lines end with CR LF.
std::string HexDump(const void* Data, std::uint16_t Count);

}  // namespace zv
