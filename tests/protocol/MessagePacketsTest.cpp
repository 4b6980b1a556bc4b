/*
 * Checks the builders for messages, URLs, typing notices and relayed requests, together with the
 * text form of a contact list. Plain packets are compared with complete literals. Relayed ones are
 * put together from a common block head and a data part for contacts, a contacts request or a
 * file, since they differ mainly in those parts. The remaining tests encode and decode contact
 * lists and split "name=value" entries, the form in which such a list is held in a TStringList.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "protocol/MessagePackets.h"
#include "tests/protocol/PacketTestSupport.h"

namespace zv {
namespace {

using namespace test;

// These ids end in a space so that more hex can be appended directly.
const std::string RelayCap = "09 46 13 49 4c 7f 11 d1 82 22 44 45 53 54 00 00 ";
const std::string ContactsId = "2A 0E 7D 46 76 76 D4 11 BC E6 00 04 AC 96 1E A6 ";
const std::string FileId = "F0 2D 12 D9 30 91 D3 11 8D D7 00 10 4B 06 46 2E ";

// The message block up to and including its priority field (51 bytes).
std::string BlockHead(const std::string& SeqHex, const std::string& TypeFlagsStatus) {
  // The block has two counted parts with little-endian lengths. 1b 00 covers 2 + 16 + 7 bytes and
  // the sequence, 27 in all; 0e 00 covers the sequence again and 12 zeros, 14 in all. Type, flags,
  // status and priority add 6, which gives 2 + 27 + 2 + 14 + 6 = 51. The sequence has to be the
  // same in both places.
  return "1b 00 08 00 " + Zeros(16) + "00 00 03 00 00 00 00 " + SeqHex + " 0e 00 " + SeqHex + " " +
         Zeros(12) + TypeFlagsStatus + " 00 00 ";
}

TEST(MessagePackets, PlainAndURLMessages) {
  // The text decides the encoding. "hi" goes out as single bytes with character set 0, while
  // Cyrillic, emoji or CJK switch the whole message to big-endian UCS-2 with set 2. Lengths count
  // bytes: "При 1" is 5 units, so 10 + 4 = 14 or 00 0e inside, and 14 + 9 = 23 or 00 17 for TLV 2.
  // The emoji takes two units. A URL message puts the description before the address, with fe
  // between them, and its little-endian length includes the final zero.
  const std::vector<TFrameCase> cases = {
      {"message",
       [](TRawPacket& p, std::uint16_t& s) { BuildSendMessage(p, 0, 0xABCDEF, 42, "hi", s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 ab cd ef  00 01  02 34 32"
                    " 00 02 00 0f  05 01 00 01 01  01 01 00 06 00 00 00 00 68 69"
                    " 00 06 00 00  00 0b 00 00"},
      {"Cyrillic message: UCS-2, character set 2",
       [](TRawPacket& p, std::uint16_t& s) { BuildSendMessage(p, 0, 0xABCDEF, 42, "При 1", s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 ab cd ef  00 01  02 34 32"
                    " 00 02 00 17  05 01 00 01 01  01 01 00 0e 00 02 00 00"
                    " 04 1f 04 40 04 38 00 20 00 31"
                    " 00 06 00 00  00 0b 00 00"},
      {"emoji and CJK message: UCS-2 with a surrogate pair",
       [](TRawPacket& p, std::uint16_t& s) { BuildSendMessage(p, 0, 1, 42, "😀日", s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 00 00 01  00 01  02 34 32"
                    " 00 02 00 13  05 01 00 01 01  01 01 00 0a 00 02 00 00"
                    " d8 3d de 00 65 e5"
                    " 00 06 00 00  00 0b 00 00"},
      {"empty message",
       [](TRawPacket& p, std::uint16_t& s) { BuildSendMessage(p, 0, 1, 42, "", s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 00 00 01  00 01  02 34 32"
                    " 00 02 00 0d  05 01 00 01 01  01 01 00 04 00 00 00 00"
                    " 00 06 00 00  00 0b 00 00"},
      {"URL", [](TRawPacket& p, std::uint16_t& s) { BuildSendURL(p, 0, 1, 1000, 42, "u", "d", s); },
       2,
       Snac(4, 6) + "00 00 00 00 00 00 00 01  00 04  02 34 32"
                    " 00 05 00 0c  e8 03 00 00  04  00  04 00 64 fe 75 00"
                    " 00 06 00 00"},
      {"URL with a Cyrillic description: the code page",
       [](TRawPacket& p, std::uint16_t& s) { BuildSendURL(p, 0, 1, 1000, 42, "u", "Да", s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 00 00 01  00 04  02 34 32"
                    " 00 05 00 0d  e8 03 00 00  04  00  05 00 c4 e0 fe 75 00"
                    " 00 06 00 00"},
      {"URL with a Greek description: UTF-8",
       [](TRawPacket& p, std::uint16_t& s) { BuildSendURL(p, 0, 1, 1000, 42, "u", "Ωμ", s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 00 00 01  00 04  02 34 32"
                    " 00 05 00 0f  e8 03 00 00  04  00  07 00 ce a9 ce bc fe 75 00"
                    " 00 06 00 00"},
      {"typing begun", [](TRawPacket& p, std::uint16_t& s) { BuildTyping(p, 42, TYPING_BEGUN, s); },
       2, Snac(4, 0x14) + Zeros(8) + "00 01  02 34 32  00 02"},
      {"typing stopped",
       [](TRawPacket& p, std::uint16_t& s) { BuildTyping(p, 4000000000u, TYPING_STOPPED, s); }, 2,
       Snac(4, 0x14) + Zeros(8) + "00 01  0a 34 30 30 30 30 30 30 30 30 30  00 00"},
  };
  // The UIN 4000000000 in the last case does not fit a signed 32-bit integer, so it shows that the
  // ten digits are made from an unsigned value.
  CheckFrames(cases);
}

TEST(MessagePackets, ServerRelayedMessages) {
  // One contact gives the list text "1", "123" and "Bob", each followed by fe: 10 bytes, the 0a in
  // the data below.
  TStringList contacts;
  contacts.Add("123=Bob");
  // Three nested little-endian lengths: 2d is 16 + 2 + 4 + 8 + 15 = 45 for the header with its
  // title, 0e is the 4-byte text length plus the text, and 0a is the text alone. The title's own
  // length, 08, stands before "Contacts".
  const std::string contactsData = "2d 00 " + ContactsId + "00 00  08 00 00 00 " +
                                   Ascii("Contacts") +
                                   " 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00"
                                   " 0e 00 00 00  0a 00 00 00  31 fe 31 32 33 fe 42 6f 62 fe";
  // Same layout with a longer title: "Request For Contacts" has 20 letters, 12 more than
  // "Contacts", so the first length rises from 2d to 39.
  const std::string requestData = "39 00 " + ContactsId + "02 00  14 00 00 00 " +
                                  Ascii("Request For Contacts") +
                                  " 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00"
                                  " 06 00 00 00  02 00 00 00 70 6c";
  // The second length, 19 or 25 bytes, covers the description, the port, the file name and the
  // size. Port 5000 appears twice, first big-endian as 13 88 and at the end little-endian as 88 13
  // 00 00. The name's length of 6 includes its closing zero.
  const std::string fileData =
      "32 00 " + FileId + "00 00  0d 00 00 00 " + Ascii("File Transfer") +
      " 00 00 01 01 00 00 00 00 00 00 00 00 00 00 00"
      " 19 00 00 00  01 00 00 00 64  13 88  00 00  06 00 66 2e 74 78 74 00  e8 03 00 00"
      " 88 13 00 00";
  // The outer lengths depend on the data. The block head and the three bytes of an empty text make
  // 54, or 00 36. The contacts data adds 65, giving 119 or 00 77, and TLV 5 adds another 40 around
  // that, giving 159 or 00 9f. A longer data part has to raise both values.
  const std::vector<TFrameCase> cases = {
      {"auto-message request",
       [](TRawPacket& p, std::uint16_t& s) { BuildAutoMsgRequest(p, 0x1234, 42, 0xE8, s); }, 2,
       Snac(4, 6) + "00 00 00 00 12 34 00 00  00 02  02 34 32  00 05 00 5e  00 00 " +
           "00 00 00 00 12 34 00 00 " + RelayCap + "00 0a 00 02 00 01  00 0f 00 00  27 11 00 36 " +
           BlockHead("ff ff", "e8 03 00 00") + "01 00 00  00 03 00 00"},
      {"contacts",
       [&](TRawPacket& p, std::uint16_t& s) { BuildSendContacts(p, 1, 42, contacts, s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 01 00 00  00 02  02 34 32  00 05 00 9f  00 00 " +
           "00 00 00 00 00 01 00 00 " + RelayCap + "00 0a 00 02 00 01  00 0f 00 00  27 11 00 77 " +
           BlockHead("ff ff", "1a 00 00 00") + "01 00 00 " + contactsData + " 00 03 00 00"},
      {"contacts request",
       [](TRawPacket& p, std::uint16_t& s) { BuildRequestContacts(p, 2, 42, "pl", s); }, 2,
       Snac(4, 6) + "00 00 00 00 00 02 00 00  00 02  02 34 32  00 05 00 a3  00 00 " +
           "00 00 00 00 00 02 00 00 " + RelayCap + "00 0a 00 02 00 01  00 0f 00 00  27 11 00 7b " +
           BlockHead("ff ff", "1a 00 00 00") + "01 00 00 " + requestData + " 00 03 00 00"},
      {"file accept",
       [](TRawPacket& p, std::uint16_t& s) {
         // The two id parts, 0x01020304 and 0x0506, appear once in the message header and again
         // inside TLV 5. Sequence 7 is written as 00 07 in both parts of the block, where the
         // other relayed requests carry ff ff.
         BuildFileAcceptRelay(p, 0x01020304, 0x0506, 7, 42, "d", "f.txt", 1000, 5000, s);
       },
       2,
       Snac(4, 6) + "01 02 03 04 05 06 00 00  00 02  02 34 32  00 05 00 af  00 00 " +
           "01 02 03 04 05 06 00 00 " + RelayCap + "00 0a 00 02 00 02  00 0f 00 00  27 11 00 87 " +
           BlockHead("00 07", "1a 00 00 00") + "01 00 00 " + fileData + " 00 03 00 00"},
      {"file decline",
       [](TRawPacket& p, std::uint16_t& s) {
         // A decline is a different packet, subtype 0x0B, with the block directly after 00 03 and
         // no TLVs around it. The status becomes 1 and the reason "no" takes the text field, with
         // length 3 because of the closing zero. The file data is unchanged.
         BuildFileDeclineRelay(p, 0x01020304, 0x0506, 7, 42, "d", "f.txt", 1000, 5000, "no", s);
       },
       2,
       Snac(4, 0x0B) + "01 02 03 04 05 06 00 00  00 02  02 34 32  00 03 " +
           BlockHead("00 07", "1a 00 01 00") + "03 00 6e 6f 00 " + fileData},
  };
  CheckFrames(cases);
}

TEST(MessagePackets, ContactListTextBothWays) {
  // An entry with an empty nick is kept and sends the UIN as the nick, so "456=" becomes 456
  // twice. Entries without a name or without "=" are skipped, and the leading count is 2, the
  // number of pairs written, not the 4 entries given.
  TStringList list;
  list.Add("123=Bob");
  list.Add("456=");
  list.Add("=nobody");
  list.Add("novalue");
  EXPECT_EQ(Hex(EncodeContactList(list)),
            Norm("32 fe 31 32 33 fe 42 6f 62 fe 34 35 36 fe 34 35 36 fe"));
  // An empty list still yields a count and its separator.
  EXPECT_EQ(EncodeContactList(TStringList()), "0\xFE");

  // The literals are split after \xFE because a hex escape takes in all the hex digits that
  // follow: "\xFEBob" would read the B as part of the number.
  struct {
    std::string Text;
    std::vector<std::string> Entries;
  } cases[] = {
      {"2\xFE"
       "123\xFE"
       "Bob\xFE"
       "456\xFE"
       "Ann\xFE",
       {"123=Bob", "456=Ann"}},
      {"1\xFE"
       "123\xFE\xFE",
       {}},  // empty nick: nothing
      {"1\xFE"
       "123\xFE"
       "Bob",
       {}},  // last pair without its 0xFE: dropped
      {"9\xFE"
       "1\xFE"
       "A\xFE"
       "2\xFE"
       "B",
       {"1=A"}},  // the count is not used
      {"no separator", {}},
      {"1\xFE", {}},
      {"1\xFEx", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TStringList out;
    DecodeContactList(c.Text, out);
    // A failure prints the input as hex, since 0xFE is not printable text.
    EXPECT_EQ(out.Strings(), c.Entries) << Hex(c.Text);
  }

  // The encoding is chosen for each nick, so one list can mix both: 222 is sent as four code page
  // bytes and 333 as UTF-8. The decoder has to recognise the form of each nick and return the
  // strings it was given.
  TStringList roundTrip;
  roundTrip.Add("111=One");
  roundTrip.Add("222=Вася");          // in the code page
  roundTrip.Add("333=Ελένη 😀 日本");  // in UTF-8: the code page has no place for it
  const std::string encoded = EncodeContactList(roundTrip);
  EXPECT_EQ(encoded,
            "3\xFE"
            "111\xFEOne\xFE"
            "222\xFE\xC2\xE0\xF1\xFF\xFE"
            "333\xFE"
            "Ελένη 😀 日本\xFE");
  TStringList back;
  DecodeContactList(encoded, back);
  EXPECT_EQ(back, roundTrip);
}

// The split is at the first "=", so a value may contain more of them. Without any "=" both halves
// are empty: the text is not taken as a name.
TEST(MessagePackets, PairNameAndValue) {
  EXPECT_EQ(PairName("abc"), "");
  EXPECT_EQ(PairValue("abc"), "");
  EXPECT_EQ(PairName("a=b=c"), "a");
  EXPECT_EQ(PairValue("a=b=c"), "b=c");
  EXPECT_EQ(PairName("=x"), "");
  EXPECT_EQ(PairValue("k="), "");
}

}  // namespace
}  // namespace zv
