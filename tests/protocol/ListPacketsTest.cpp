/*
 * Checks the bytes written by the builders for the server-side roster, authorization, and the
 * contact, visible and invisible lists. Each case pairs a lambda that calls one builder with the
 * channel and the hex data expected from it, and CheckFrames receives the whole table. The
 * builders share a calling pattern: a packet to fill and a sequence counter passed by reference,
 * which is why the lambdas take both.
 */
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ListPackets.h"
#include "tests/protocol/PacketTestSupport.h"

namespace zv {
namespace {

using namespace test;

TEST(ListPackets, EveryBuilderWritesItsDocumentedFrame) {
  // The same two numbers are prepared as text and as integers. Both forms must end as decimal
  // strings with a one-byte length, 01 31 02 32 32, with no count in front.
  TStringList two;
  two.Add("1");
  two.Add("22");
  const std::uint32_t uins[] = {1, 22};
  // In a row, the number after the lambda is the FLAP channel and the last string is the data
  // behind the six-byte FLAP header. A third argument to Snac sets the request id, as in the
  // roster edits, where it repeats the subtype.
  const std::vector<TFrameCase> cases = {
      {"request roster", [](TRawPacket& p, std::uint16_t& s) { BuildReqRoster(p, s); }, 2,
       Snac(0x13, 4, 0x00010004)},
      {"add start", [](TRawPacket& p, std::uint16_t& s) { BuildAddStart(p, false, s); }, 2,
       Snac(0x13, 0x11, 0x11)},
      {"add start, import", [](TRawPacket& p, std::uint16_t& s) { BuildAddStart(p, true, s); }, 2,
       Snac(0x13, 0x11, 0x11) + "00 01 00 00"},
      {"add end", [](TRawPacket& p, std::uint16_t& s) { BuildAddEnd(p, s); }, 2,
       Snac(0x13, 0x12, 0x12)},
      {"group item",
       [](TRawPacket& p, std::uint16_t& s) { BuildAddBuddy(p, "abc", "", "", 5, 0, 1, false, s); },
       2, Snac(0x13, 8) + "00 03 61 62 63 00 05 00 00 00 01 00 00"},
      {"contact item with every TLV (Cyrillic nick in UTF-8)",
       [](TRawPacket& p, std::uint16_t& s) {
         // Group 1, item 0x0203 and type 0 follow the name, then the byte length of the TLVs: 12
         // for the nick, 4 for the empty 0x0066 that the true flag adds, and 10 for the phone,
         // together 26 or 00 1a. The nick counts 8 bytes for 4 letters, as lengths are taken after
         // the UTF-8 encoding.
         BuildUpdateItem(p, "123456", "Вася", "+7 900", 1, 0x0203, 0, true, s);
       },
       2,
       Snac(0x13, 9) +
           "00 06 31 32 33 34 35 36  00 01  02 03  00 00  00 1a"
           " 01 31 00 08 d0 92 d0 b0 d1 81 d1 8f  00 66 00 00  01 3a 00 06 2b 37 20 39 30 30"},
      {"contact item with nick only",
       [](TRawPacket& p, std::uint16_t& s) {
         // An empty phone and a false flag leave their TLVs out entirely, so the length is just 4
         // + 3 = 7 for the nick.
         BuildDeleteBuddy(p, "42", "Bob", "", 1, 7, 0, false, s);
       },
       2, Snac(0x13, 0x0A) + "00 02 34 32  00 01  00 07  00 00  00 07  01 31 00 03 42 6f 62"},
      {"group with an emoji name, in UTF-8",
       [](TRawPacket& p, std::uint16_t& s) { BuildAddBuddy(p, "😀", "", "", 5, 0, 1, false, s); }, 2,
       Snac(0x13, 8) + "00 04 f0 9f 98 80 00 05 00 00 00 01 00 00"},
      {"visible entry",
       [](TRawPacket& p, std::uint16_t& s) { BuildAddBuddy(p, "42", "", "", 0, 9, 2, false, s); },
       2, Snac(0x13, 8) + "00 02 34 32  00 00  00 09  00 02  00 00"},
      {"request authorization",
       [](TRawPacket& p, std::uint16_t& s) { BuildReqAuth(p, 42, "прив", s); }, 2,
       Snac(0x13, 0x18, 0x18) + "02 34 32  00 08 d0 bf d1 80 d0 b8 d0 b2  00 00"},
      {"grant drops the reason",
       [](TRawPacket& p, std::uint16_t& s) { BuildAuthorize(p, 42, true, "ignored", s); }, 2,
       Snac(0x13, 0x1A) + "02 34 32  01  00 00  00 00"},
      {"refuse keeps the reason, in UTF-8",
       [](TRawPacket& p, std::uint16_t& s) { BuildAuthorize(p, 42, false, "нет", s); }, 2,
       Snac(0x13, 0x1A) + "02 34 32  00  00 06 d0 bd d0 b5 d1 82  00 00"},
      {"add contact", [](TRawPacket& p, std::uint16_t& s) { BuildAddContact(p, "42", s); }, 2,
       Snac(3, 4) + "02 34 32"},
      {"add contacts", [&](TRawPacket& p, std::uint16_t& s) { BuildAddContacts(p, uins, s); }, 2,
       Snac(3, 4) + "01 31 02 32 32"},
      {"remove contact", [](TRawPacket& p, std::uint16_t& s) { BuildRemoveContact(p, 42, s); }, 2,
       Snac(3, 5) + "02 34 32"},
      {"add visible", [&](TRawPacket& p, std::uint16_t& s) { BuildAddVisible(p, two, s); }, 2,
       Snac(9, 5) + "01 31 02 32 32"},
      {"add visible, none",
       [](TRawPacket& p, std::uint16_t& s) { BuildAddVisible(p, TStringList(), s); }, 2,
       Snac(9, 5)},
      {"remove visible", [](TRawPacket& p, std::uint16_t& s) { BuildRemVisible(p, 42, s); }, 2,
       Snac(9, 6) + "02 34 32"},
      {"add invisible", [&](TRawPacket& p, std::uint16_t& s) { BuildAddInvisible(p, two, s); }, 2,
       Snac(9, 7) + "01 31 02 32 32"},
      {"remove invisible", [](TRawPacket& p, std::uint16_t& s) { BuildRemInvisible(p, 42, s); }, 2,
       Snac(9, 8) + "02 34 32"},
  };
  // Some lambdas hold references to two and uins, so the table must be run while these locals
  // exist.
  CheckFrames(cases);
}

}  // namespace
}  // namespace zv
