/*
 * Checks the functions that make raw frames readable: password masking, packet names looked up by
 * number, and the hex dump. The masking test builds frames with the packet builders, copies their
 * bytes, masks them in place and compares the two copies. The name and dump tests feed fixed input
 * and compare exact text, so a changed spelling or column width shows up here.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/LoginPackets.h"
#include "protocol/MetaPackets.h"
#include "protocol/PacketNames.h"
#include "protocol/RawPacket.h"

namespace zv {
namespace {

// Every frame that carries a password loses exactly those bytes; no other frame changes.
TEST(PacketNames, PasswordsAreMaskedInEveryFrameThatCarriesOne) {
  const std::string password = "Secret-pw1";
  std::uint16_t seq = 1, meta = 1;
  TRawPacket p;
  struct {
    const char* Name;
    std::function<void()> Build;
    // The sign-on frame carries the password scrambled, so that form is searched for there; the
    // other three carry it as plain text.
    std::string Hidden;  // what must not be left in the frame
  } cases[] = {
      {"sign-on", [&] { BuildLogin(p, 1234, password, seq); }, ScramblePassword(password)},
      {"registration", [&] { BuildRegisterUser(p, password, seq); }, password},
      {"password change", [&] { BuildMetaSetPassword(p, 1234, password, seq, meta); }, password},
      {"removal", [&] { BuildMetaUnregister(p, 1234, password, seq, meta); }, password},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Build();
    std::string before(reinterpret_cast<char*>(p.Data), p.Len);
    // Without this check the search after masking would also pass on a frame that never held the
    // password.
    ASSERT_NE(before.find(c.Hidden), std::string::npos);
    ASSERT_TRUE(MaskPassword(p.Data, p.Len));
    std::string after(reinterpret_cast<char*>(p.Data), p.Len);
    EXPECT_EQ(after.find(c.Hidden), std::string::npos);
    EXPECT_NE(after.find(std::string(c.Hidden.size(), '*')), std::string::npos);
    // Counts the positions that differ. The bound is "at most" because a hidden byte that already
    // equals '*' does not count as changed.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_LE(changed, c.Hidden.size());  // nothing else was touched
  }
  // A frame without a password must report false and keep its bytes.
  BuildKeepAlive(p, seq);
  std::string keepAlive(reinterpret_cast<char*>(p.Data), p.Len);
  EXPECT_FALSE(MaskPassword(p.Data, p.Len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.Data), p.Len), keepAlive);
  // Three bytes are fewer than the six of a FLAP header, so there is nothing to mask.
  std::uint8_t shortFrame[3] = {0x2A, 0x01, 0x00};
  EXPECT_FALSE(MaskPassword(shortFrame, sizeof shortFrame));
}

// The three lookups answer an unlisted number differently: PacketName says "unknown",
// MetaPacketName gives the two numbers with a slash, and PeerPacketName gives an empty text.
TEST(PacketNames, SNACMetaAndPeerNames) {
  EXPECT_EQ(PacketName(0x15, 0x02), "CLI_TOICQSRV");
  EXPECT_EQ(PacketName(0x04, 0x07), "SRV_RECVMSG");
  EXPECT_EQ(PacketName(0x01, 0x02), "CLI_READY");
  EXPECT_EQ(PacketName(0x17, 0x05), "SRV_NEWUIN");
  EXPECT_EQ(PacketName(0x04, 0x14), "unknown");
  EXPECT_EQ(PacketName(0x0102, 0x02), "unknown");

  EXPECT_EQ(MetaPacketName(2000, 1202), "2000/1202");
  EXPECT_EQ(MetaPacketName(65, 7), "SRV_OFFLINEMSG");
  EXPECT_EQ(MetaPacketName(60, 0), "CLI_REQOFFLINEMSGS");
  EXPECT_EQ(MetaPacketName(2000, 5250), "CLI_SENDSMS");
  EXPECT_EQ(MetaPacketName(2010, 1), "SRV_SMSREFUSED");
  EXPECT_EQ(MetaPacketName(2010, 880), "SRV_METARANDOMDONE");
  EXPECT_EQ(MetaPacketName(2010, 1002), "2010/1002");
  EXPECT_EQ(MetaPacketName(61, 0), "61/0");

  EXPECT_EQ(PeerPacketName(0xFF), "PEER_INIT");
  EXPECT_EQ(PeerPacketName(0x02), "PEER_MSG");
  EXPECT_EQ(PeerPacketName(0x06), "PEER_FILEDATA");
  EXPECT_EQ(PeerPacketName(0x04), "");
}

TEST(PacketNames, HexDump) {
  const unsigned char bytes[17] = {'0', '1', '2', '3', '4', '5',  '6',  '7', '8',
                                   '9', 'A', 'B', 'C', 'D', 0x0A, 0x80, 0x1F};
  EXPECT_EQ(HexDump(bytes, 0), "");
  const unsigned char three[3] = {0x41, 0x00, 0x7F};
  // Each byte takes three columns, so the 13 missing ones leave 39 spaces and the text column
  // stays aligned. 0x00 shows as a dot while 0x7F is copied as it is.
  EXPECT_EQ(HexDump(three, 3), "41 00 7f " + std::string(39, ' ') + "  A.\x7F");
  const std::string line16 =
      "30 31 32 33 34 35 36 37 38 39 41 42 43 44 0a 80   0123456789ABCD..\r\n";
  EXPECT_EQ(HexDump(bytes, 16), line16);
  // The line break belongs to a full row of 16 only; the short last row ends without one.
  EXPECT_EQ(HexDump(bytes, 17), line16 + "1f " + std::string(45, ' ') + "  .");
}

}  // namespace
}  // namespace zv
