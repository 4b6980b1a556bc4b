/*
 * Builds the frames a connection sends to sign on, set up its session, publish its status,
 * register and sign off. Sign-on, sign-off and keep-alive frames are opened directly with
 * BeginFLAP on channels 1 and 5, while the rest go through BeginSNAC on channel 2. BuildFamilies
 * and BuildReady read the same Families table, so the versions they announce agree. Blocks whose
 * length comes before them are put together in a local packet and then copied in. The caller owns
 * the packet and the counter; the tables here are constant.
 */
#include "protocol/LoginPackets.h"

#include <cstring>

#include "protocol/Converters.h"
#include "protocol/UserInfo.h"

namespace zv {

// Sixteen bytes a line: one capability each.
// clang-format off
const std::uint8_t Capabilities[96] = {
    0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
    0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34, 0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14, 0x92,
    0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8, 0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6, 0xDF,
    0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
    0x09, 0x46, 0x13, 0x4E, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
    // Send file: today's clients offer files (OFT) only to those who announce it.
    0x09, 0x46, 0x13, 0x43, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
};
// clang-format on
const std::uint8_t ServerRelayCapability[16] = {0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1,
                                                0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

namespace {

// Version goes out in both BuildFamilies and BuildReady, ToolId and ToolVersion in BuildReady
// alone.
struct TFamily {
  std::uint16_t Family, Version, ToolId, ToolVersion;
};

// Row order is the order on the wire in both frames. The size must match the number of rows: a
// larger one would add rows of zeros, and both loops would send them.
const TFamily Families[10] = {
    {0x0001, 3, 0x0110, 0x047B}, {0x0013, 2, 0x0110, 0x047B}, {0x0002, 1, 0x0101, 0x047B},
    {0x0003, 1, 0x0110, 0x047B}, {0x0015, 1, 0x0110, 0x047B}, {0x0004, 1, 0x0110, 0x047B},
    {0x0006, 1, 0x0110, 0x047B}, {0x0009, 1, 0x0110, 0x047B}, {0x000A, 1, 0x0110, 0x047B},
    {0x000B, 1, 0x0110, 0x047B},
};

// For requests that family and subtype describe completely, so the body stays empty.
void EmptySNAC(TRawPacket& Pkt, std::uint16_t Family, std::uint16_t SubType, std::uint16_t& Seq) {
  BeginSNAC(Pkt, Family, SubType, 0, Seq);
  EndFLAP(Pkt);
}

}  // namespace

// The flags word is fixed at 0 for SNACs opened here; RequestId is the part of the header a
// builder may vary besides family and subtype.
void BeginSNAC(TRawPacket& Pkt, std::uint16_t Family, std::uint16_t SubType,
               std::uint32_t RequestId, std::uint16_t& Seq) {
  BeginFLAP(Pkt, 2, Seq);
  WriteSNACHeader(Pkt, Family, SubType, 0, RequestId);
}

void BuildLogin(TRawPacket& Pkt, std::uint32_t UIN, std::string_view Password, std::uint16_t& Seq) {
  BeginFLAP(Pkt, 1, Seq);
  // BuildLogin, BuildCookie and BuildHello open with this four-byte 1. BuildSignOff uses the same
  // channel without it, and that is all that tells its frame from a hello.
  WriteBE(Pkt, 1, 4);
  WriteTLVText(Pkt, 0x0001, UINToText(UIN));
  // Conversion to the network code page comes before scrambling, so that undoing the scrambling
  // gives the password in wire form. In the other order the converter would receive scrambled
  // bytes as if they were text.
  WriteTLVText(Pkt, 0x0002, ScramblePassword(TextToWire(Password)));
  WriteTLVText(Pkt, 0x0003, "ICQ Inc. - Product of ICQ (TM).2001b.5.15.1.3634.85");
  WriteTLVInt(Pkt, 0x0016, 2, 0x010A);
  // From here to TLV 0x0014 the numbers repeat the end of the version string above: 0x0005,
  // 0x000F, 0x0001, 0x0E32 and 0x55 are 5, 15, 1, 3634 and 85. Change the string and the numbers
  // together.
  WriteTLVInt(Pkt, 0x0017, 2, 0x0005);
  WriteTLVInt(Pkt, 0x0018, 2, 0x000F);
  WriteTLVInt(Pkt, 0x0019, 2, 0x0001);
  WriteTLVInt(Pkt, 0x001A, 2, 0x0E32);
  WriteTLVInt(Pkt, 0x0014, 4, 0x00000055);
  WriteTLVText(Pkt, 0x000F, "en");
  WriteTLVText(Pkt, 0x000E, "us");
  EndFLAP(Pkt);
}

// The cookie is passed on as it came, without TextToWire: it is data to hand back, not text.
void BuildCookie(TRawPacket& Pkt, std::string_view Cookie, std::uint16_t& Seq) {
  BeginFLAP(Pkt, 1, Seq);
  WriteBE(Pkt, 1, 4);
  WriteTLVText(Pkt, 0x0006, Cookie);
  EndFLAP(Pkt);
}

void BuildHello(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginFLAP(Pkt, 1, Seq);
  WriteBE(Pkt, 1, 4);
  EndFLAP(Pkt);
}

void BuildSignOff(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginFLAP(Pkt, 1, Seq);
  EndFLAP(Pkt);
}

void BuildKeepAlive(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginFLAP(Pkt, 5, Seq);
  EndFLAP(Pkt);
}

void BuildFamilies(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x01, 0x17, 0, Seq);
  // Ten rows of two 16-bit fields make a body of 40 bytes.
  for (const TFamily& f : Families) {
    WriteBE(Pkt, f.Family, 2);
    WriteBE(Pkt, f.Version, 2);
  }
  EndFLAP(Pkt);
}

void BuildRatesRequest(TRawPacket& Pkt, std::uint16_t& Seq) { EmptySNAC(Pkt, 0x01, 0x06, Seq); }

void BuildAckRates(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x01, 0x08, 0, Seq);
  // Acknowledges classes 1 to 5 as a fixed list, ten bytes in all, whatever classes the server has
  // listed.
  for (std::uint32_t rateClass = 1; rateClass <= 5; ++rateClass) WriteBE(Pkt, rateClass, 2);
  EndFLAP(Pkt);
}

void BuildReqInfo(TRawPacket& Pkt, std::uint16_t& Seq) { EmptySNAC(Pkt, 0x01, 0x0E, Seq); }
void BuildReqLocation(TRawPacket& Pkt, std::uint16_t& Seq) { EmptySNAC(Pkt, 0x02, 0x02, Seq); }
void BuildReqBuddy(TRawPacket& Pkt, std::uint16_t& Seq) { EmptySNAC(Pkt, 0x03, 0x02, Seq); }
void BuildReqICBM(TRawPacket& Pkt, std::uint16_t& Seq) { EmptySNAC(Pkt, 0x04, 0x04, Seq); }
void BuildReqBOS(TRawPacket& Pkt, std::uint16_t& Seq) { EmptySNAC(Pkt, 0x09, 0x02, Seq); }

void BuildSetUserInfo(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x02, 0x04, 0, Seq);
  // sizeof covers the whole array, six capabilities of 16 bytes. Adding one means raising the size
  // of 96 here and in the header's declaration.
  WriteTLVBytes(Pkt, 0x0005, sizeof Capabilities, Capabilities);
  EndFLAP(Pkt);
}

void BuildSetICBM(TRawPacket& Pkt, std::uint16_t& Seq) {
  // Flags 0x0B: channel messages, missed calls, and typing notifications.
  static const std::uint8_t Params[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x1F, 0x40,
                                          0x03, 0xE7, 0x03, 0xE7, 0x00, 0x00, 0x00, 0x00};
  BeginSNAC(Pkt, 0x04, 0x02, 0, Seq);
  WriteBytes(Pkt, Params, sizeof Params);
  EndFLAP(Pkt);
}

// Sends the status together with the direct-connection block in TLV 0x000C. BuildSetStatusShort
// sends the status alone, for a change that leaves address, port and cookie as they were.
void BuildSetStatus(TRawPacket& Pkt, std::uint32_t Status, std::uint32_t LocalIP,
                    std::uint32_t Port, std::uint32_t Cookie, TProxyType ProxyType,
                    std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x01, 0x1E, 0, Seq);
  WriteTLVInt(Pkt, 0x0006, 4, Status);
  WriteTLVInt(Pkt, 0x0008, 2, 0);

  // Collected apart because its length goes into the TLV header. With a connection-type byte the
  // block is 37 bytes long: 4 + 4 + 1 + 2 + 4 + 4 * 2 + 14. Without it, 36.
  TRawPacket dc;
  PacketReset(dc);
  std::uint8_t ip[4];
  std::memcpy(ip, &LocalIP, 4);  // network order: first octet first
  WriteBytes(dc, ip, 4);
  WriteBE(dc, Port, 4);
  // With an HTTP or HTTPS proxy no connection-type byte is written: the block is one byte
  // shorter, as the service has always received it from this client.
  if (ProxyType == P_NONE)
    WriteBE(dc, 0x04, 1);
  else if (ProxyType == P_SOCKS4 || ProxyType == P_SOCKS5)
    WriteBE(dc, 0x02, 1);
  WriteBE(dc, 0x0008, 2);
  WriteBE(dc, Cookie, 4);
  WriteBE(dc, 0x0000, 2);
  WriteBE(dc, 0x0050, 2);
  WriteBE(dc, 0x0000, 2);
  WriteBE(dc, 0x0003, 2);
  static const std::uint8_t ZeroBytes[14] = {};
  WriteBytes(dc, ZeroBytes, sizeof ZeroBytes);
  WriteTLVBytes(Pkt, 0x000C, dc.Len, dc.Data);
  EndFLAP(Pkt);
}

void BuildSetStatusShort(TRawPacket& Pkt, std::uint32_t Status, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x01, 0x1E, 0, Seq);
  WriteTLVInt(Pkt, 0x0006, 4, Status);
  EndFLAP(Pkt);
}

void BuildSetStatusNote(TRawPacket& Pkt, std::string_view Note, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x01, 0x1E, 0, Seq);
  // Kept in a named string so that the pointer handed to WriteTLVBytes stays valid during the
  // call; the explicit size lets the encoded note contain zero bytes.
  const std::string items = EncodeNote(Note);
  WriteTLVBytes(Pkt, 0x001D, items.size(), items.data());
  EndFLAP(Pkt);
}

void BuildSetIdle(TRawPacket& Pkt, std::uint32_t Seconds, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x01, 0x11, 0, Seq);
  WriteBE(Pkt, Seconds, 4);
  EndFLAP(Pkt);
}

void BuildReady(TRawPacket& Pkt, std::uint16_t& Seq) {
  BeginSNAC(Pkt, 0x01, 0x02, 0, Seq);
  // The same rows as in BuildFamilies, here with four 16-bit fields each: 10 * 8 = 80 bytes.
  for (const TFamily& f : Families) {
    WriteBE(Pkt, f.Family, 2);
    WriteBE(Pkt, f.Version, 2);
    WriteBE(Pkt, f.ToolId, 2);
    WriteBE(Pkt, f.ToolVersion, 2);
  }
  EndFLAP(Pkt);
}

void BuildRegisterUser(TRawPacket& Pkt, std::string_view Password, std::uint16_t& Seq) {
  static const std::uint8_t HeadBytes[] = {
      0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x03, 0x00, 0,    0,    0, 0, 0, 0,
      0,    0,    0x9E, 0x27, 0x00, 0x00, 0x9E, 0x27, 0x00, 0x00, 0, 0, 0, 0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
  static const std::uint8_t TailBytes[] = {0x9E, 0x27, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02};
  // The registration block is fixed bytes around the password. The password has variable length,
  // so the block is finished first and its final length then goes into TLV 0x0001.
  TRawPacket value;
  PacketReset(value);
  WriteBytes(value, HeadBytes, sizeof HeadBytes);
  WriteTextZ(value, TextToWire(Password));
  WriteBytes(value, TailBytes, sizeof TailBytes);
  BeginSNAC(Pkt, 0x17, 0x04, 0, Seq);
  WriteTLVBytes(Pkt, 0x0001, value.Len, value.Data);
  EndFLAP(Pkt);
}

}  // namespace zv
