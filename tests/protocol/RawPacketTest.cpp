/*
 * Pins down how the packet buffer writes and reads numbers, texts, TLVs and SNAC headers, along
 * with FLAP framing and the text helpers beside it. Both directions share one cursor, Len: a write
 * appends there, and a read starts there and moves it on. The tests therefore set Len first, then
 * compare bytes, values and the place where the cursor ended. The two directions have different
 * limits: writes stop at 8192, while reads may not start beyond 8100.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/RawPacket.h"
#include "tests/support/Hex.h"

namespace zv {
namespace {

using test::Bytes;
using test::Hex;

// Puts the bytes at the front of a zeroed buffer and leaves the cursor at 0, so the first read
// starts at the first byte. The hex must not spell more bytes than Data holds.
TRawPacket Loaded(const std::string& Hex) {
  TRawPacket p;
  std::memset(p.Data, 0, sizeof p.Data);
  std::string b = Bytes(Hex);
  std::memcpy(p.Data, b.data(), b.size());
  p.Len = 0;
  return p;
}

struct TWriteCase {
  const char* Name;
  std::function<void(TRawPacket&)> Write;
  const char* Expected;
};

// An integer wider than its field keeps its low bytes: 70000 is 0x11170, so two bytes hold 0x1170,
// written as 11 70 or 70 11 by byte order.
TEST(RawPacket, AppendPrimitivesWriteTheDocumentedBytes) {
  // The length of a textZ counts the closing zero, so "abc" has length 4, but an empty text is
  // just a zero length with no closing byte. textZ16 puts another length in front that also counts
  // the inner one: 2 + 4 = 6.
  const std::vector<TWriteCase> cases = {
      {"BE 70000 size 2", [](TRawPacket& p) { WriteBE(p, 70000, 2); }, "11 70"},
      {"LE 70000 size 2", [](TRawPacket& p) { WriteLE(p, 70000, 2); }, "70 11"},
      {"BE size 4", [](TRawPacket& p) { WriteBE(p, 0x01020304, 4); }, "01 02 03 04"},
      {"LE size 4", [](TRawPacket& p) { WriteLE(p, 0x01020304, 4); }, "04 03 02 01"},
      {"BE size 1", [](TRawPacket& p) { WriteBE(p, 0x1FF, 1); }, "ff"},
      {"bytes", [](TRawPacket& p) { WriteBytes(p, "\x01\x00\x02", 3); }, "01 00 02"},
      {"text empty", [](TRawPacket& p) { WriteText(p, ""); }, ""},
      {"text8 empty", [](TRawPacket& p) { WriteText8(p, ""); }, "00"},
      {"text8", [](TRawPacket& p) { WriteText8(p, "ab"); }, "02 61 62"},
      {"UIN text8", [](TRawPacket& p) { WriteUINText8(p, 123456); }, "06 31 32 33 34 35 36"},
      {"UIN text8 max", [](TRawPacket& p) { WriteUINText8(p, 4294967295u); },
       "0a 34 32 39 34 39 36 37 32 39 35"},
      {"text16 empty", [](TRawPacket& p) { WriteText16(p, ""); }, "00 00"},
      {"text16", [](TRawPacket& p) { WriteText16(p, "abc"); }, "00 03 61 62 63"},
      {"text32LE", [](TRawPacket& p) { WriteText32LE(p, "ab"); }, "02 00 00 00 61 62"},
      {"text32LE empty", [](TRawPacket& p) { WriteText32LE(p, ""); }, "00 00 00 00"},
      {"textZ empty", [](TRawPacket& p) { WriteTextZ(p, ""); }, "00 00"},
      {"textZ", [](TRawPacket& p) { WriteTextZ(p, "abc"); }, "04 00 61 62 63 00"},
      {"textZ16", [](TRawPacket& p) { WriteTextZ16(p, "abc"); }, "06 00 04 00 61 62 63 00"},
      {"textZ16 empty", [](TRawPacket& p) { WriteTextZ16(p, ""); }, "00 00"},
      {"TLV int 2", [](TRawPacket& p) { WriteTLVInt(p, 0x0006, 2, 0x1234); }, "00 06 00 02 12 34"},
      {"TLV int 4", [](TRawPacket& p) { WriteTLVInt(p, 0x000A, 4, 0x7F000001); },
       "00 0a 00 04 7f 00 00 01"},
      {"TLV int empty", [](TRawPacket& p) { WriteTLVInt(p, 0x0003, 0, 99); }, "00 03 00 00"},
      {"TLV text", [](TRawPacket& p) { WriteTLVText(p, 0x0001, "42"); }, "00 01 00 02 34 32"},
      {"TLV bytes", [](TRawPacket& p) { WriteTLVBytes(p, 0x0005, 2, "\xAA\xBB"); },
       "00 05 00 02 aa bb"},
      {"SNAC header", [](TRawPacket& p) { WriteSNACHeader(p, 0x0015, 0x0002, 0, 0x00010002); },
       "00 15 00 02 00 00 00 01 00 02"},
  };
  for (const auto& c : cases) {
    TRawPacket p;
    // Each case starts from an emptied packet, so Expected is the whole content and not just the
    // tail.
    PacketReset(p);
    c.Write(p);
    EXPECT_EQ(Hex(p), c.Expected) << c.Name;
  }
}

TEST(RawPacket, FLAPFramesCarryTheCounterAndPayloadLength) {
  TRawPacket p;
  std::uint16_t seq = 0x1234;
  // BeginFLAP stamps the current counter into the header and then advances it; the payload length
  // is only right after EndFLAP.
  BeginFLAP(p, 5, seq);
  EndFLAP(p);
  EXPECT_EQ(Hex(p), "2a 05 12 34 00 00");  // the empty keep-alive frame
  EXPECT_EQ(seq, 0x1235);

  BeginFLAP(p, 2, seq);
  WriteSNACHeader(p, 0x0001, 0x0017, 0, 0);
  WriteBE(p, 0x00010003, 4);
  EndFLAP(p);
  // The length 0x0e is 14: ten bytes of SNAC header and the four-byte number.
  EXPECT_EQ(Hex(p), "2a 02 12 35 00 0e 00 01 00 17 00 00 00 00 00 00 00 01 00 03");

  seq = 65535;  // wraps to 0
  BeginFLAP(p, 1, seq);
  EndFLAP(p);
  EXPECT_EQ(Hex(p), "2a 01 ff ff 00 00");
  EXPECT_EQ(seq, 0);
}

TEST(RawPacket, CapacityCutsAtTheEndOfTheBuffer) {
  const char ten[] = "0123456789";
  TRawPacket p;
  // Leaves room for two bytes, so only the first two of the ten digits fit.
  p.Len = 8190;
  WriteBytes(p, ten, 10);
  EXPECT_EQ(p.Len, 8192);
  EXPECT_EQ(p.Data[8190], '0');
  EXPECT_EQ(p.Data[8191], '1');
  WriteBytes(p, ten, 10);  // no room: nothing written
  WriteBE(p, 7, 4);
  EXPECT_EQ(p.Len, 8192);

  // A cut integer keeps its least significant bytes in its own byte order.
  p.Len = 8190;
  WriteBE(p, 0x11223344, 4);
  EXPECT_EQ(p.Data[8190], 0x33);
  EXPECT_EQ(p.Data[8191], 0x44);
  p.Len = 8190;
  WriteLE(p, 0x11223344, 4);
  EXPECT_EQ(p.Data[8190], 0x44);
  EXPECT_EQ(p.Data[8191], 0x33);

  // A composite write past the end stops whole at 8192.
  p.Len = 8189;
  // Three bytes are left: the length field takes two of them and the first letter gets the last
  // one.
  WriteTextZ(p, "abcdef");
  EXPECT_EQ(p.Len, 8192);
  EXPECT_EQ(p.Data[8191], 'a');
}

TEST(RawPacket, ReadPrimitivesFollowTheDocumentedLayouts) {
  TRawPacket p = Loaded("00 15 00 03 00 01 00 01 00 02");
  TSNACHeader h = ReadSNACHeader(p);
  EXPECT_EQ(h.Family, 0x15);
  EXPECT_EQ(h.SubType, 3);
  EXPECT_EQ(h.Flags, 1);
  EXPECT_EQ(h.RequestId, 0x00010002u);
  EXPECT_EQ(p.Len, 10);

  // One field after another, each starting where the last one ended: 2 + 4 + (1 + 3) + (2 + 2) +
  // (4 + 2) = 20 bytes.
  p = Loaded("12 34 78 56 34 12 03 61 62 63 00 02 68 69 02 00 00 00 6f 6b");
  EXPECT_EQ(ReadBE(p, 2), 0x1234u);
  EXPECT_EQ(ReadLE(p, 4), 0x12345678u);
  EXPECT_EQ(ReadText8(p), "abc");
  EXPECT_EQ(ReadText16(p), "hi");
  EXPECT_EQ(ReadText32LE(p), "ok");
  EXPECT_EQ(p.Len, 20);

  p = Loaded("00 00 04 00 61 62 63 00 ff");
  // An empty textZ uses up only its two length bytes. The next one takes 2 + 4, closing zero
  // included, and the trailing ff stays unread.
  EXPECT_EQ(ReadTextZ(p), "");
  EXPECT_EQ(p.Len, 2);
  EXPECT_EQ(ReadTextZ(p), "abc");
  EXPECT_EQ(p.Len, 8);

  // Three TLVs of 6, 8 and 9 bytes, header included, so the cursor must end at 23 even though the
  // last value is too long for an integer.
  p = Loaded("00 05 00 02 68 69 00 06 00 04 00 01 00 02 00 09 00 05 01 02 03 04 05");
  std::uint16_t type = 0;
  EXPECT_EQ(ReadTLVText(p, type), "hi");
  EXPECT_EQ(type, 5);
  EXPECT_EQ(ReadTLVInt(p, type), 0x00010002u);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(ReadTLVInt(p, type), 0u);  // size above 4: skipped, value 0
  EXPECT_EQ(type, 9);
  EXPECT_EQ(p.Len, 23);

  p = Loaded("01 02 03 04 05 06 07 08 09");
  EXPECT_EQ(ReadBE(p, 0), 0u);
  EXPECT_EQ(p.Len, 0);
  // Six bytes do not fit the result, so the value is 0, yet the cursor moves past them and the
  // next read finds 7.
  EXPECT_EQ(ReadBE(p, 6), 0u);  // only moves the cursor
  EXPECT_EQ(p.Len, 6);
  EXPECT_EQ(ReadLE(p, 1), 7u);
}

TEST(RawPacket, ReadsNeverStartBeyondTheBound) {
  TRawPacket p = Loaded("");
  // Fills the buffer with 'A' so that a refused read, which gives 0, can be told from one that
  // really took bytes.
  std::memset(p.Data, 0x41, sizeof p.Data);

  p.Len = 8101;
  EXPECT_EQ(ReadBE(p, 4), 0u);
  EXPECT_EQ(p.Len, 8101);
  EXPECT_EQ(ReadLE(p, 2), 0u);
  EXPECT_EQ(p.Len, 8101);

  p.Len = 8100;  // the last place a read may start
  EXPECT_EQ(ReadBE(p, 1), 0x41u);
  EXPECT_EQ(p.Len, 8101);

  // The three letters come from 8098, 8099 and 8100; the cursor then stands at 8101 and the
  // remaining 47 are not read.
  p.Len = 8098;  // a text stops once the cursor has passed 8100
  EXPECT_EQ(ReadText(p, 50), "AAA");
  EXPECT_EQ(p.Len, 8101);

  p.Len = 8192;
  EXPECT_EQ(ReadText(p, 5), "");
  EXPECT_EQ(ReadTextZ(p), "");
  EXPECT_EQ(p.Len, 8192);

  // A length that claims far more than the buffer holds yields a short text, never a fault.
  p = Loaded("ff ff");
  // The length claims 65535 bytes. The text starts at 2 and its last byte is at 8100, which makes
  // 8099 characters, zeros included.
  std::string t = ReadText16(p);
  EXPECT_EQ(t.size(), 8099u);

  // Skipping a huge TLV value saturates the cursor instead of wrapping it back.
  p = Loaded("");
  // The header at 8000 claims a value of 65535 bytes. 8004 + 65535 is 73539, which would come out
  // as 8003 if kept in sixteen bits, inside the readable range again.
  p.Len = 8000;
  p.Data[8000] = 0;
  p.Data[8001] = 1;
  p.Data[8002] = 0xFF;
  p.Data[8003] = 0xFF;
  std::uint16_t type;
  ReadTLVInt(p, type);
  EXPECT_GE(p.Len, 8192);
  EXPECT_EQ(ReadBE(p, 2), 0u);
}

TEST(RawPacket, Helpers) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(UINToText(4294967295u), "4294967295");
  EXPECT_EQ(UINToText(0), "0");

  // Leading blanks are skipped, "$" and "0x" switch to hex, and reading stops at the first
  // character that is no digit. A minus sign wraps around in 32 bits, so "-1" becomes 4294967295.
  struct {
    const char* Text;
    std::uint32_t Value;
  } uins[] = {{"  123abc", 123},   {"abc", 0},    {"", 0},      {"+42", 42},
              {"-1", 4294967295u}, {"$ff", 255},  {"0x1A", 26}, {"4294967295", 4294967295u},
              {"007", 7},          {"12 34", 12}, {"0x", 0},    {"\t9", 9}};
  for (const auto& c : uins) EXPECT_EQ(TextToUIN(c.Text), c.Value) << c.Text;

  EXPECT_EQ(ToHexText(0xAB, 2), "ab");
  // The width is exact: higher digits are cut off and missing ones are filled with zeros, even
  // past the 16 digits a 64-bit value can have.
  EXPECT_EQ(ToHexText(0x1234, 2), "34");
  EXPECT_EQ(ToHexText(0x5, 4), "0005");
  EXPECT_EQ(ToHexText(0xFFFFFFFFFFFFFFFFull, 18), "00ffffffffffffffff");
  EXPECT_EQ(HexTextToInt("ff"), 255);
  EXPECT_EQ(HexTextToInt("1a2b"), 0x1a2b);
  EXPECT_EQ(HexTextToInt(""), 0);
  EXPECT_EQ(HexTextToInt("1g"), 15);   // 1*16 + (-1)
  EXPECT_EQ(HexTextToInt("FF"), -17);  // upper case is not a digit: -1*16 + -1
}

TEST(RawPacket, ScramblePasswordUsesTheSignOnTable) {
  // 'a' is 0x61, and 0x61 XOR 0xf3, the first byte of the table, is 0x92.
  EXPECT_EQ(ScramblePassword("a"), "\x92");
  EXPECT_EQ(ScramblePassword(""), "");
  const std::string table = Bytes("f3 26 81 c4 39 86 db 92 71 a3 b9 e6 53 7a 95 7c");
  std::string zeros(16, '\0');
  // XOR with zero changes nothing, so a password of zero bytes brings out the table itself.
  EXPECT_EQ(ScramblePassword(zeros), table);
  // Longer passwords reuse the table from its start.
  EXPECT_EQ(ScramblePassword(std::string(18, '\0')), table + table.substr(0, 2));
}

}  // namespace
}  // namespace zv
