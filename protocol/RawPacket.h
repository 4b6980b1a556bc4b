#pragma once

// The fixed packet buffer and the wire primitives every server and peer packet is built with.
// Appends never write past the 8192-byte buffer (they are cut, or dropped when it is full); reads
// never start beyond index 8100 (they give 0 or a shortened text), so a short or malformed packet
// reads as zeros and empty texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

constexpr std::size_t MaxPacketSize = 8192;
constexpr std::uint16_t ReadBound = 8100;
constexpr std::uint16_t FLAPHeaderSize = 6;
constexpr std::uint16_t SNACHeaderSize = 10;

struct TRawPacket {
  std::uint8_t Data[MaxPacketSize];
  // Write length while building, read cursor while reading.
  std::uint16_t Len = 0;
};

struct TSNACHeader {
  std::uint16_t Family = 0;
  std::uint16_t SubType = 0;
  std::uint16_t Flags = 0;
  std::uint32_t RequestId = 0;
};

// Append primitives.
void PacketReset(TRawPacket& Pkt);
void WriteBE(TRawPacket& Pkt, std::uint32_t Value, int Size);
void WriteLE(TRawPacket& Pkt, std::uint32_t Value, int Size);
void WriteBytes(TRawPacket& Pkt, const void* Source, std::size_t Count);
void WriteText(TRawPacket& Pkt, std::string_view Text);
void WriteText8(TRawPacket& Pkt, std::string_view Text);
void WriteUINText8(TRawPacket& Pkt, std::uint32_t UIN);
void WriteText16(TRawPacket& Pkt, std::string_view Text);
void WriteText32LE(TRawPacket& Pkt, std::string_view Text);
void WriteTextZ(TRawPacket& Pkt, std::string_view Text);
void WriteTextZ16(TRawPacket& Pkt, std::string_view Text);
void WriteTLVInt(TRawPacket& Pkt, std::uint16_t Type, int Size, std::uint32_t Value);
void WriteTLVText(TRawPacket& Pkt, std::uint16_t Type, std::string_view Text);
void WriteTLVBytes(TRawPacket& Pkt, std::uint16_t Type, std::size_t Count, const void* Source);
void WriteSNACHeader(TRawPacket& Pkt, std::uint16_t Family, std::uint16_t SubType,
                     std::uint16_t Flags, std::uint32_t RequestId);
void BeginFLAP(TRawPacket& Pkt, std::uint8_t Channel, std::uint16_t& Seq);
void EndFLAP(TRawPacket& Pkt);

// Read primitives. Sizes above 4 only move the cursor and give 0.
std::uint32_t ReadBE(TRawPacket& Pkt, int Size);
std::uint32_t ReadLE(TRawPacket& Pkt, int Size);
std::string ReadText(TRawPacket& Pkt, std::uint16_t Count);
std::string ReadText8(TRawPacket& Pkt);
std::string ReadText16(TRawPacket& Pkt);
std::string ReadText32LE(TRawPacket& Pkt);
std::string ReadTextZ(TRawPacket& Pkt);
// A TLV: returns its value; its type goes to Type.
std::string ReadTLVText(TRawPacket& Pkt, std::uint16_t& Type);
std::uint32_t ReadTLVInt(TRawPacket& Pkt, std::uint16_t& Type);
TSNACHeader ReadSNACHeader(TRawPacket& Pkt);

// Helpers.
std::uint16_t Swap16(std::uint16_t Value);
std::uint32_t Swap32(std::uint32_t Value);
std::string UINToText(std::uint32_t UIN);
std::uint32_t TextToUIN(std::string_view Text);
std::string ToHexText(std::uint64_t Value, int Digits);
std::int64_t HexTextToInt(std::string_view Text);
std::string ScramblePassword(std::string_view Password);

}  // namespace zv
