/*
 * Checks the packets of the sign-on sequence, status changes and user registration byte by byte. A
 * table of builder calls with their expected channel and data goes to CheckFrames. Two further
 * tests look at what the table does not vary: how the keep-alive header uses the sequence counter,
 * and how the password field of the login packet grows with the password. The expected lengths are
 * written out as literals, so a change to a field's size also needs its enclosing length
 * corrected.
 */
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "protocol/LoginPackets.h"
#include "tests/protocol/PacketTestSupport.h"

namespace zv {
namespace {

using namespace test;

// Six capability ids of 16 bytes each, 96 in total, which is the 00 60 in the "set user info"
// case. Adding or removing one changes that length by 0x10. The order matters, because the frame
// is compared as a whole.
const std::string CapsHex =
    "09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00 97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F "
    "14 92 2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF 09 46 13 44 4C 7F 11 D1 82 22 44 45 "
    "53 54 00 00 "
    // we read UTF-8 texts
    "09 46 13 4E 4C 7F 11 D1 82 22 44 45 53 54 00 00 "
    // we take files (OFT)
    "09 46 13 43 4C 7F 11 D1 82 22 44 45 53 54 00 00";

TEST(LoginPackets, EveryBuilderWritesItsDocumentedFrame) {
  // The string has 51 characters, matching the literal length 00 33 of TLV 3 in the login case. A
  // different client string needs a new length there.
  const std::string clientId = "ICQ Inc. - Product of ICQ (TM).2001b.5.15.1.3634.85";
  // inet_addr returns the address in network byte order, so its bytes in memory are already c0 a8
  // 01 02. The builder has to put them out in that order, without another swap.
  std::uint32_t ip = inet_addr("192.168.1.2");
  const std::vector<TFrameCase> cases = {
      {"login", [](TRawPacket& p, std::uint16_t& s) { BuildLogin(p, 123456, "ab", s); }, 1,
       "00 00 00 01  00 01 00 06 31 32 33 34 35 36  00 02 00 02 92 44  00 03 00 33 " +
           Ascii(clientId) +
           " 00 16 00 02 01 0a  00 17 00 02 00 05  00 18 00 02 00 0f  00 19 00 02 00 01"
           " 00 1a 00 02 0e 32  00 14 00 04 00 00 00 55  00 0f 00 02 65 6e  00 0e 00 02 75 73"},
      {"cookie", [](TRawPacket& p, std::uint16_t& s) { BuildCookie(p, "\x01\xff\x03", s); }, 1,
       "00 00 00 01 00 06 00 03 01 ff 03"},
      {"hello", [](TRawPacket& p, std::uint16_t& s) { BuildHello(p, s); }, 1, "00 00 00 01"},
      {"sign-off", [](TRawPacket& p, std::uint16_t& s) { BuildSignOff(p, s); }, 1, ""},
      {"keep-alive", [](TRawPacket& p, std::uint16_t& s) { BuildKeepAlive(p, s); }, 5, ""},
      {"families", [](TRawPacket& p, std::uint16_t& s) { BuildFamilies(p, s); }, 2,
       Snac(1, 0x17) +
           "00 01 00 03 00 13 00 02 00 02 00 01 00 03 00 01 00 15 00 01 00 04 00 01 00 06 00 01"
           " 00 09 00 01 00 0a 00 01 00 0b 00 01"},
      {"rates request", [](TRawPacket& p, std::uint16_t& s) { BuildRatesRequest(p, s); }, 2,
       Snac(1, 6)},
      {"ack rates", [](TRawPacket& p, std::uint16_t& s) { BuildAckRates(p, s); }, 2,
       Snac(1, 8) + "00 01 00 02 00 03 00 04 00 05"},
      {"req info", [](TRawPacket& p, std::uint16_t& s) { BuildReqInfo(p, s); }, 2, Snac(1, 0x0E)},
      {"req location", [](TRawPacket& p, std::uint16_t& s) { BuildReqLocation(p, s); }, 2,
       Snac(2, 2)},
      {"req buddy", [](TRawPacket& p, std::uint16_t& s) { BuildReqBuddy(p, s); }, 2, Snac(3, 2)},
      {"req ICBM", [](TRawPacket& p, std::uint16_t& s) { BuildReqICBM(p, s); }, 2, Snac(4, 4)},
      {"req BOS", [](TRawPacket& p, std::uint16_t& s) { BuildReqBOS(p, s); }, 2, Snac(9, 2)},
      {"set user info", [](TRawPacket& p, std::uint16_t& s) { BuildSetUserInfo(p, s); }, 2,
       Snac(2, 4) + "00 05 00 60 " + CapsHex},
      {"set ICBM", [](TRawPacket& p, std::uint16_t& s) { BuildSetICBM(p, s); }, 2,
       Snac(4, 2) + "00 00 00 00 00 0B 1F 40 03 E7 03 E7 00 00 00 00"},
      {"set status, no proxy",
       [ip](TRawPacket& p, std::uint16_t& s) {
         // TLV 0x0c holds 37 bytes here: address 4, port 4, one byte that depends on the proxy
         // type, then 2, 4, 8 and 14. That byte is 04 for P_NONE and 02 for P_SOCKS5. For P_HTTPS
         // it is left out, so the length falls from 00 25 to 00 24 and the later fields move up by
         // one.
         BuildSetStatus(p, 0x00080001, ip, 5000, 0x12345678, P_NONE, s);
       },
       2,
       Snac(1, 0x1E) +
           "00 06 00 04 00 08 00 01  00 08 00 02 00 00  00 0c 00 25"
           " c0 a8 01 02  00 00 13 88  04  00 08  12 34 56 78  00 00  00 50  00 00  00 03 " +
           Zeros(14)},
      {"set status, SOCKS, all zero",
       [](TRawPacket& p, std::uint16_t& s) { BuildSetStatus(p, 0, 0, 0, 0, P_SOCKS5, s); }, 2,
       Snac(1, 0x1E) +
           "00 06 00 04 00 00 00 00  00 08 00 02 00 00  00 0c 00 25"
           " 00 00 00 00  00 00 00 00  02  00 08  00 00 00 00  00 00  00 50  00 00  00 03 " +
           Zeros(14)},
      {"set status, HTTPS: short block",
       [](TRawPacket& p, std::uint16_t& s) { BuildSetStatus(p, 0x20, 0, 0, 7, P_HTTPS, s); }, 2,
       Snac(1, 0x1E) +
           "00 06 00 04 00 00 00 20  00 08 00 02 00 00  00 0c 00 24"
           " 00 00 00 00  00 00 00 00  00 08  00 00 00 07  00 00  00 50  00 00  00 03 " +
           Zeros(14)},
      {"set status short",
       [](TRawPacket& p, std::uint16_t& s) { BuildSetStatusShort(p, 0x00000100, s); }, 2,
       "00 01 00 1E 00 00 00 00 00 00 00 06 00 04 00 00 01 00"},
      {"status note", [](TRawPacket& p, std::uint16_t& s) { BuildSetStatusNote(p, "Ура", s); }, 2,
       Snac(1, 0x1E) + "00 1d 00 0e  00 02 04 0a  00 06 d0 a3 d1 80 d0 b0 00 00"},
      {"no status note", [](TRawPacket& p, std::uint16_t& s) { BuildSetStatusNote(p, "", s); }, 2,
       Snac(1, 0x1E) + "00 1d 00 04  00 02 00 00"},
      {"idle", [](TRawPacket& p, std::uint16_t& s) { BuildSetIdle(p, 600, s); }, 2,
       Snac(1, 0x11) + "00 00 02 58"},
      {"ready", [](TRawPacket& p, std::uint16_t& s) { BuildReady(p, s); }, 2,
       Snac(1, 2) + "00 01 00 03 01 10 04 7b  00 13 00 02 01 10 04 7b  00 02 00 01 01 01 04 7b"
                    " 00 03 00 01 01 10 04 7b  00 15 00 01 01 10 04 7b  00 04 00 01 01 10 04 7b"
                    " 00 06 00 01 01 10 04 7b  00 09 00 01 01 10 04 7b  00 0a 00 01 01 10 04 7b"
                    " 00 0b 00 01 01 10 04 7b"},
      {"register user", [](TRawPacket& p, std::uint16_t& s) { BuildRegisterUser(p, "pw", s); }, 2,
       Snac(0x17, 4) + "00 01 00 35  00 00 00 00  28 00 03 00 " + Zeros(8) +
           "9e 27 00 00  9e 27 00 00 " + Zeros(16) + "03 00 70 77 00  9e 27 00 00  00 00  03 02"},
  };
  // The frames are compared in full, so the fixed parts, such as the family versions, are held to
  // these literals too.
  CheckFrames(cases);
}

// The six bytes are the marker 2a, channel 5, the counter 00 07 and a data length of 0. The frame
// carries the counter as it was on entry, and the caller's variable then moves on to 8 for the
// next packet.
TEST(LoginPackets, KeepAliveOnCounterSeven) {
  TRawPacket p;
  std::uint16_t seq = 7;
  BuildKeepAlive(p, seq);
  EXPECT_EQ(Hex(p), "2a 05 00 07 00 00");
  EXPECT_EQ(seq, 8);
}

TEST(LoginPackets, PasswordTLVIsAsLongAsThePassword) {
  // The lengths are 0, 1, 6 and 19. With an empty password the TLV must still be there, with
  // length 0.
  for (std::string password : {"", "a", "secret", "0123456789abcdefXYZ"}) {
    TRawPacket p;
    std::uint16_t seq = 0;
    BuildLogin(p, 1, password, seq);
    // Header, version, TLV 1 with the one-digit UIN, then TLV 2.
    const size_t at = 6 + 4 + 5;
    // The offset is 15, and the two bytes there must be the TLV type 00 02. ASSERT ends the test
    // if they are not, since the length and text read after them would then come from some other
    // field.
    ASSERT_EQ(p.Data[at], 0x00);
    ASSERT_EQ(p.Data[at + 1], 0x02);
    // The length is big-endian: 19 characters give 00 13, or 0 * 256 + 19.
    EXPECT_EQ(p.Data[at + 2] * 256 + p.Data[at + 3], static_cast<int>(password.size()));
    // The size is passed explicitly because scrambled bytes are not ordinary text and may include
    // a zero, at which a plain C string would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.Data) + at + 4, password.size()),
              ScramblePassword(password));
  }
}

}  // namespace
}  // namespace zv
