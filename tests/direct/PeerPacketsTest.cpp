// The peer packets against bytes written by hand from the layouts, and the scrambling.

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "direct/ICQDirect2.h"
#include "protocol/MessagePackets.h"
#include "tests/support/Hex.h"

namespace zv {
namespace {

using test::Bytes;
using test::Hex;

// Checks the peer and file packet code in both directions. Builders fill a TRawPacket, and the
// tests compare its bytes with hex written by hand, or hand it to the matching reader and compare
// the fields. Peer messages leave their builder scrambled, so the byte tests go through Plain,
// which unscrambles them and cuts out the check value, and Head supplies the common start of the
// expected bytes. The decoder needs no such step: ParsePeerMessage takes the scrambled packet as
// it is. Handshake and file packets are compared directly through Body.
std::string Body(const TRawPacket& P) {
  return std::string(reinterpret_cast<const char*>(P.Data), P.Len);
}

// A built peer message, unscrambled again; the check value (bytes 1 to 4) is left out.
std::string Plain(TRawPacket P) {
  // A failure here is recorded and the comparison still runs: ASSERT_TRUE returns without a value,
  // which a function returning a string does not allow.
  EXPECT_TRUE(UnscramblePeerPacket(P.Data, P.Len, 8));
  std::string b = Body(P);
  // Byte 0 is the command and the text resumes at byte 5, so offsets in the result are 4 lower
  // than in the packet. A body shorter than 5 bytes would make substr throw.
  return b.substr(0, 1) + b.substr(5);
}

// The head of a peer message from the command on.
std::string Head(const char* Command, const char* Seq, const char* Type, const char* Status) {
  // The arguments are hex text in wire order, low byte first: sequence 0x1234 is passed as "3412".
  // The result is 25 bytes: 1 + 2 + 2 + 2, twelve zeros, then type, status and a closing zero word
  // of 2 bytes each.
  return Bytes(std::string("02") + Command + "0e00" + Seq + "000000000000000000000000" + Type +
               Status + "0000");
}

TEST(Scrambling, OnlyTheFirstQuarterChangesAndTheCheckValueGoesFirst) {
  std::uint8_t plain[100], body[100];
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  for (auto& b : plain) b = static_cast<std::uint8_t>(gen());
  plain[0] = PEER_MSG;
  std::memcpy(body, plain, sizeof body);
  // Both random inputs are given here instead of left to their defaults, which keeps the scrambled
  // bytes the same from run to run.
  ScramblePeerPacket(body, sizeof body, 8, 1234, 99);
  // Data starts after the command byte; n = 99, so words 0..24 (data bytes 0..27) change.
  EXPECT_EQ(body[0], PEER_MSG);
  // Data byte 28 is body[29], because the command byte comes first. The 99 - 28 = 71 bytes from
  // there to the end must be untouched.
  EXPECT_EQ(std::memcmp(body + 1 + 28, plain + 1 + 28, 99 - 28), 0);
  // The first four data bytes are skipped since the check value replaces them. Of data bytes 4 to
  // 27 at least one must differ; the test does not ask that all do.
  EXPECT_NE(std::memcmp(body + 1 + 4, plain + 1 + 4, 24), 0);
}

TEST(Scrambling, UnscrambleAcceptsItsOwnOutputAndRestoresTheData) {
  std::mt19937 gen(11);
  // The lengths include both sides of 255, the largest value that fits in one byte, and both very
  // short and long bodies.
  for (std::size_t len : {12u, 40u, 100u, 254u, 255u, 256u, 300u, 8192u}) {
    for (int round = 0; round < 200; ++round) {
      std::string plain(len, '\0');
      for (auto& c : plain) c = static_cast<char>(gen());
      plain[0] = PEER_MSG;
      // Scrambling works in place, so the original is kept apart for the comparison.
      std::string body = plain;
      auto* p = reinterpret_cast<std::uint8_t*>(body.data());
      // Each random input is between 0 and 65534, and differs from round to round so that many
      // keys and check values are tried for each length.
      ScramblePeerPacket(p, len, 8, gen() % 65535, gen() % 65535);
      ASSERT_TRUE(UnscramblePeerPacket(p, len, 8)) << len << " " << round;
      // Bytes 1 to 4 held random data that the check value has overwritten; unscrambling cannot
      // bring them back, so they are left out.
      EXPECT_EQ(body.substr(5), plain.substr(5)) << len;
    }
  }
}

TEST(Scrambling, AnAlteredCheckValueIsRejected) {
  // A body of 13 bytes (n = 12): the key touches only the check value, so data byte 4 stays
  // plain and the top byte of the check value alone decides M (= data[4] xor that byte).
  for (std::uint32_t rm = 0; rm < 2; ++rm) {
    // Indexes 1 to 4 are room for the check value; 0x42 at index 5 is data byte 4, the one that M
    // is worked out from.
    std::uint8_t body[13] = {PEER_MSG, 0, 0, 0, 0, 0x42, 1, 0x17, 3, 4, 5, 6, 7};
    ScramblePeerPacket(body, sizeof body, 8, rm, 50);
    // Unscrambling changes its buffer, so the unaltered packet is tried on a copy and body stays
    // scrambled for the next step.
    std::uint8_t good[13];
    std::memcpy(good, body, sizeof good);
    EXPECT_TRUE(UnscramblePeerPacket(good, sizeof good, 8));
    // With body[5] still 0x42 the top byte becomes 0x42 ^ 3 = 0x41, and 0x42 ^ 0x41 gives 3 again.
    body[4] = static_cast<std::uint8_t>(body[5] ^ 3);  // M becomes 3
    EXPECT_FALSE(UnscramblePeerPacket(body, sizeof body, 8));
  }
  // Eight bytes are too few for a scrambled body, and the length must be refused whatever the
  // content.
  std::uint8_t tiny[8] = {PEER_MSG};
  EXPECT_FALSE(UnscramblePeerPacket(tiny, sizeof tiny, 8));
}

TEST(PeerHandshake, PacketsAsTheLayoutsSay) {
  TPeerInit init;
  init.ReceiverUIN = 0x01020304;
  init.Port = 0x1234;
  init.Port2 = 0x1234;
  init.SenderUIN = 0x0A0B0C0D;
  // The addresses are copied in as bytes, so they go out in this order on any machine, while UINs
  // and ports are numbers written low byte first.
  const std::uint8_t ext[4] = {0x7F, 0, 0, 1}, in[4] = {0xC0, 0xA8, 0, 2};
  std::memcpy(&init.ExternalIP, ext, 4);
  std::memcpy(&init.InternalIP, in, 4);
  init.TCPFlag = 4;
  init.Cookie = 0x11223344;
  TRawPacket p;
  BuildPeerInit(p, init);
  // The length 0x2b is 43, the bytes after the first five, for 48 in all. The cookie stands high
  // byte first, unlike the port 0x1234, which becomes 34120000.
  EXPECT_EQ(Hex(Body(p)), Hex(Bytes("ff 0800 2b00 04030201 0000 34120000 0d0c0b0a 7f000001 c0a80002"
                                    "04 34120000 11223344 50000000 03000000 00000000")));
  TPeerInit back;
  ASSERT_TRUE(ReadPeerInit(p.Data, p.Len, back));
  EXPECT_EQ(back.ReceiverUIN, init.ReceiverUIN);
  EXPECT_EQ(back.SenderUIN, init.SenderUIN);
  EXPECT_EQ(back.Cookie, init.Cookie);
  EXPECT_EQ(back.ExternalIP, init.ExternalIP);
  // The same valid packet cut to 20 of its 48 bytes must be refused.
  EXPECT_FALSE(ReadPeerInit(p.Data, 20, back));

  // The packet object is reused, so an exact match of four bytes also shows that a builder starts
  // afresh and leaves nothing of the longer packet before it.
  BuildPeerInitAck(p);
  EXPECT_EQ(Hex(Body(p)), "01 00 00 00");
  // The flag sets the third number to 1 or 0 and moves 01000400 from the sixth place to the last.
  // Both forms are 33 bytes long.
  BuildPeerInit2(p, true);
  EXPECT_EQ(Hex(Body(p)), Hex(Bytes("03 0a000000 01000000 01000000 00000000 00000000 01000400"
                                    "00000000 00000000")));
  BuildPeerInit2(p, false);
  EXPECT_EQ(Hex(Body(p)), Hex(Bytes("03 0a000000 01000000 00000000 00000000 00000000 00000000"
                                    "00000000 01000400")));
}

TEST(PeerMessages, BuildersAsTheLayoutsSay) {
  const std::string colours = Bytes("00000000 ffffff00");
  TRawPacket p;
  Word seq = 0x1234;
  // The return value is the ID the packet carries; the counter, passed by reference, has already
  // moved on to the next one.
  EXPECT_EQ(BuildPeerMessage(p, "hi", false, seq), 0x1234);
  EXPECT_EQ(seq, 0x1235);
  // The text length counts the terminating zero: "hi" gives 3.
  EXPECT_EQ(Hex(Plain(p)),
            Hex(Head("ee07", "3412", "01 00", "0000") + Bytes("0300 6869 00") + colours));
  // The empty text has no terminator; the GUID follows the colours when asked for.
  seq = 0xFFFF;
  // The counter is 16 bits wide, so 0xFFFF is still used as an ID and the next value wraps to 0.
  EXPECT_EQ(BuildPeerMessage(p, "", true, seq), 0xFFFF);
  EXPECT_EQ(seq, 0);
  // 0x26 is 38, the length of the GUID text with its braces and without a terminator.
  EXPECT_EQ(Hex(Plain(p)), Hex(Head("ee07", "ffff", "01 00", "0000") + Bytes("0000") + colours +
                               Bytes("26000000") + "{97B12751-243C-4334-AD22-D6ABF73F1492}"));
  // A counter at 0 is raised to 1 first: an ID is never 0.
  EXPECT_EQ(BuildPeerMessage(p, "x", false, seq), 1);

  // An acknowledgement's empty text has length 1 and a zero byte, where an empty message has
  // length 0 and no byte.
  BuildPeerAck(p, 0x0102);
  EXPECT_EQ(Hex(Plain(p)), Hex(Head("da07", "0201", "01 00", "0000") + Bytes("0100 00") + colours));
  // The type 0x03E8 goes out as e8 03, the length 5 is "gone" plus its zero, and no colours
  // follow.
  BuildPeerAutoReply(p, "gone", 0x03E8, 7);
  EXPECT_EQ(Hex(Plain(p)), Hex(Head("da07", "0700", "e8 03", "0000") + Bytes("0500 676f6e65 00")));

  TStringList list;
  list.Add("5=Eve");
  seq = 9;
  BuildPeerContacts(p, list, seq);
  const std::string text = EncodeContactList(list);
  const std::string contactsId = Bytes("2a0e7d46 7676d411 bce60004 ac961ea6");
  const std::string fifteen = Bytes("00 00 00 00 00 01 00 00 00 00 00 00 00 00 00");
  // 0x2d is 45, the block after it: 16 for the ID, 2, 4 for the name length, 8 for "Contacts" and
  // the 15 bytes. Then 12 counts the inner length field and the text, and 8 the text alone.
  EXPECT_EQ(Hex(Plain(p)),
            Hex(Head("ee07", "0900", "1a 00", "0000") + Bytes("0100 00 2d00") + contactsId +
                Bytes("0000 08000000") + "Contacts" + fifteen + Bytes("0c000000 08000000") + text));
  // The lengths 12 and 8 written by hand above hold only while the encoded list is 8 bytes long.
  EXPECT_EQ(text.size(), 8u);
  // The sequence is 0x0a because the contact list before it used 9 and raised the counter. The
  // block length is 16 + 2 + 4 + 20 + 15 = 57, or 0x39.
  BuildPeerContactsRequest(p, "why", seq);
  EXPECT_EQ(Hex(Plain(p)), Hex(Head("ee07", "0a00", "1a 00", "0000") + Bytes("0100 00 3900") +
                               contactsId + Bytes("0200 14000000") + "Request For Contacts" +
                               fifteen + Bytes("07000000 03000000") + "why"));

  TSendFileRec rec;
  rec.Description = "d";
  rec.Port = 5000;
  rec.FileName = "f.txt";
  rec.TotalBytes = 300;
  Word fileSeq = 0x20;
  EXPECT_EQ(BuildPeerFileRequest(p, rec, fileSeq), 0x20);
  EXPECT_EQ(fileSeq, 0x21);  // its answer's acknowledgement names it alone
  const std::string fileHeader = Bytes(
                                     "0100 00 2900 f02d12d9 3091d311 8dd70010 4b06462e 0000"
                                     "04000000") +
                                 "File" + Bytes("00 00 01 00 00 01 00 00 00 00 00 00 00 00 00");
  // The port 5000 appears twice: as 1388 high byte first, and as 88130000 low byte first at the
  // end. The name's length 7 covers "f.txt" and two zeros, and 0x1a = 26 counts everything after
  // that field.
  EXPECT_EQ(Hex(Plain(p)),
            Hex(Head("ee07", "2000", "1a 00", "0000") + fileHeader + Bytes("1a000000 01000000") +
                "d" + Bytes("1388 5401 0700") + "f.txt" + Bytes("0000 2c010000 88130000")));
  TFTRequestRec req;
  req.Description = "d";
  req.FileName = "f.txt";
  req.FileSize = 300;
  req.Seq = 0x20;
  // The answer carries the request's own sequence number and the acknowledgement command.
  // Accepting drops the reason and puts port 6000 (0x1770) in both port fields.
  BuildPeerFileAnswer(p, req, 6000, true, "ignored when accepting");
  EXPECT_EQ(Hex(Plain(p)),
            Hex(Head("da07", "2000", "1a 00", "0000") + fileHeader + Bytes("1a000000 01000000") +
                "d" + Bytes("1770 0000 0700") + "f.txt" + Bytes("0000 2c010000 70170000")));
}

TEST(PeerMessages, TheDecoderReadsEveryKind) {
  TRawPacket p;
  Word seq = 100;
  // The packet is captured by reference, so each call decodes whatever was built last.
  auto parse = [&](TPeerMessage& M) { return ParsePeerMessage(p.Data, p.Len, M); };

  BuildPeerMessage(p, "text", false, seq);
  TPeerMessage m;
  ASSERT_TRUE(parse(m));
  EXPECT_EQ(m.Kind, TPeerMessage::MsgText);
  EXPECT_EQ(m.Text, "text");
  EXPECT_EQ(m.Seq, 100);
  EXPECT_TRUE(NeedsPeerAck(m));

  // The five away types differ in the low byte of the type word; 0xE8 must come back as 0x03E8.
  for (std::uint8_t type = 0xE8; type <= 0xEC; ++type) {
    Word s = 5;
    BuildPeerAwayRequest(p, type, s);
    TPeerMessage a;
    ASSERT_TRUE(parse(a));
    EXPECT_EQ(a.Kind, TPeerMessage::MsgAwayRequest);
    EXPECT_EQ(a.TypeWord, 0x0300 | type);
    EXPECT_FALSE(NeedsPeerAck(a));
  }

  BuildPeerContacts(p, TStringList(), seq);  // decodes to no entries: still a contact list
  TPeerMessage c;
  ASSERT_TRUE(parse(c));
  EXPECT_EQ(c.Kind, TPeerMessage::MsgContacts);
  EXPECT_TRUE(c.ContactList.Empty());

  BuildPeerContactsRequest(p, "please", seq);
  TPeerMessage r;
  ASSERT_TRUE(parse(r));
  EXPECT_EQ(r.Kind, TPeerMessage::MsgContactsRequest);
  EXPECT_EQ(r.Text, "please");

  // A file request: the name comes back without the zero bytes of its field.
  TSendFileRec rec;
  rec.Description = "docs";
  rec.Port = 4000;
  rec.FileName = "report.pdf";
  rec.TotalBytes = 123456;
  Word requestSeq = 77;
  BuildPeerFileRequest(p, rec, requestSeq);
  TPeerMessage f;
  ASSERT_TRUE(parse(f));
  EXPECT_EQ(f.Kind, TPeerMessage::MsgFileRequest);
  EXPECT_EQ(f.FileName, "report.pdf");
  EXPECT_EQ(f.Description, "docs");
  EXPECT_EQ(f.FileSize, 123456u);
  EXPECT_EQ(f.Port, 4000);
  EXPECT_FALSE(NeedsPeerAck(f));

  // File answers: a status of 1 or no port refuses, with the reason (if any) as the text.
  TFTRequestRec req;
  req.Seq = 77;
  req.Description = "docs";
  req.FileName = "report.pdf";
  struct {
    bool Accept;
    Word Port;
    const char* Reason;
    bool Starts;
  } answers[] = {{true, 4321, "", true},
                 {false, 4321, "", false},
                 {false, 0, "busy right now", false},
                 {true, 0, "", false}};
  for (auto& a : answers) {
    SCOPED_TRACE(a.Reason);
    // The second row refuses although it has a port, and the last lacks a port although it
    // accepts, so each cause is shown to be enough by itself. The port comes back unchanged even
    // in a refusal.
    BuildPeerFileAnswer(p, req, a.Port, a.Accept, a.Reason);
    TPeerMessage x;
    ASSERT_TRUE(parse(x));
    EXPECT_EQ(x.Kind, TPeerMessage::MsgAck);
    EXPECT_EQ(x.Seq, 77);
    EXPECT_EQ(x.StartFile, a.Starts);
    EXPECT_EQ(x.FileRefused, !a.Starts);
    EXPECT_EQ(x.Port, a.Port);
    EXPECT_EQ(x.Text, a.Starts ? "" : a.Reason);
    EXPECT_FALSE(NeedsPeerAck(x));
  }
  // A plain acknowledgement is no file answer.
  BuildPeerAck(p, 78);
  TPeerMessage plainAck;
  ASSERT_TRUE(parse(plainAck));
  EXPECT_FALSE(plainAck.StartFile || plainAck.FileRefused);

  // A message as a peer writes it by hand: its body, the checksum room, then scrambled.
  auto Load = [&](std::string Body) {
    // The reverse of what Plain cuts out: four bytes after the command, which scrambling then
    // fills with the check value.
    Body.insert(1, 4, '\0');
    std::memcpy(p.Data, Body.data(), Body.size());
    p.Len = static_cast<std::uint16_t>(Body.size());
    ScramblePeerPacket(p.Data, p.Len, 8);
  };
  // Texts with and without their terminating 0: only a 0 is dropped.
  for (const std::string& field : {Bytes("0500") + "Licq" + Bytes("00"), Bytes("0400") + "Licq"}) {
    Load(Head("ee07", "0900", "01 00", "0000") + field + Bytes("00000000 ffffff00"));
    TPeerMessage t;
    ASSERT_TRUE(parse(t));
    EXPECT_EQ(t.Kind, TPeerMessage::MsgText);
    EXPECT_EQ(t.Text, "Licq") << Hex(field);
    EXPECT_FALSE(t.UTF8);
  }
  // A text that names its encoding after the colours: UTF-8 (other capability texts: not, and
  // the text is in the code page).
  for (const char* guid :
       {"{0946134E-4C7F-11D1-8222-444553540000}", "{97B12751-243C-4334-AD22-D6ABF73F1492}"}) {
    // The length 6 is the five bytes of the UTF-8 text and its zero. The letter t ends the hex
    // escape before it, as it is no hex digit.
    Load(Head("ee07", "0900", "01 00", "0000") + Bytes("0600") + "\xC3\xA9t\xC3\xA9" +
         Bytes("00 00000000 ffffff00 26000000") + guid);
    TPeerMessage t;
    ASSERT_TRUE(parse(t));
    // The third character tells the two apart: '9' in "{09" for the UTF-8 capability, '7' in "{97"
    // for the other.
    EXPECT_EQ(t.UTF8, guid[2] == '9') << guid;
    // Without the UTF-8 mark the bytes C3 A9 are read as Windows-1251, which makes them the two
    // characters Г and ©.
    EXPECT_EQ(t.Text, t.UTF8 ? "été" : "Г©tГ©") << guid;
  }

  // A URL from another client: description, 0xFE, URL; without 0xFE all of it is the URL.
  for (std::string content : {std::string("site\xFEhttp://x"), std::string("http://y")}) {
    TRawPacket u;
    std::string head = Head("ee07", "0100", "1a 00", "0000");
    head.erase(1, 0);
    // The ID is filler and the name has "ABC" behind it (21 + 3 = 24, or 0x18), yet the message
    // must still be read as a URL.
    std::string body = head.substr(0, 1) + std::string(4, '\0') + head.substr(1) +
                       Bytes("0100 00 2d00") + std::string(16, 'i') + Bytes("0000") +
                       Bytes("18000000") + "Send Web Page Address" + "ABC" + std::string(15, '\0') +
                       Bytes("00000000");
    // The length is written as one byte and three zeros, which is right for contents under 256
    // bytes; these have 13 and 8.
    body += std::string(1, static_cast<char>(content.size())) + std::string(3, '\0') + content;
    std::memcpy(u.Data, body.data(), body.size());
    u.Len = static_cast<std::uint16_t>(body.size());
    ScramblePeerPacket(u.Data, u.Len, 8);
    TPeerMessage x;
    ASSERT_TRUE(ParsePeerMessage(u.Data, u.Len, x));
    EXPECT_EQ(x.Kind, TPeerMessage::MsgURL);
    if (content[0] == 's') {
      EXPECT_EQ(x.Description, "site");
      EXPECT_EQ(x.URLText, "http://x");
    } else {
      EXPECT_EQ(x.Description, "");
      EXPECT_EQ(x.URLText, "http://y");
    }
  }

  // Not a message: dropped.
  std::uint8_t junk[40] = {0x05};
  TPeerMessage j;
  EXPECT_FALSE(ParsePeerMessage(junk, sizeof junk, j));
}

TEST(FilePackets, AsTheLayoutsSay) {
  TRawPacket p;
  BuildFileInit(p, 3, 5000, 100, "Al");
  // Numbers are low byte first, so 5000 (0x1388) reads 88130000, and the nick's length 3 includes
  // its zero.
  EXPECT_EQ(Hex(Body(p)), Hex(Bytes("00 00000000 03000000 88130000 64000000 0300 416c 00")));
  TFileInit init;
  ASSERT_TRUE(ReadFileInit(p.Data, p.Len, init));
  EXPECT_EQ(init.FileCount, 3u);
  EXPECT_EQ(init.Size, 5000u);
  EXPECT_EQ(init.Nick, "Al");
  BuildFileInitAck(p, 100, "Al");
  EXPECT_EQ(Hex(Body(p)), Hex(Bytes("01 64000000 0300 416c 00")));
  BuildFileStart(p, "a.b", 10, 100);
  EXPECT_EQ(Hex(Body(p)), Hex(Bytes("02 00 0400 612e62 00 0100 00 0a000000 dfac603d 64000000")));
  TFileStart start;
  ASSERT_TRUE(ReadFileStart(p.Data, p.Len, start));
  EXPECT_EQ(start.FileName, "a.b");
  EXPECT_EQ(start.FileSize, 10u);
  EXPECT_EQ(start.Speed, 100u);
  // The first 8 bytes end right after the file name's zero, so the size and the speed are missing
  // and the packet must be refused.
  EXPECT_FALSE(ReadFileStart(p.Data, 8, start));
  TFTStartRec rec;
  // The fields left unset must go out as zeros, with the speed third among the four numbers.
  rec.Speed = 100;
  BuildFileStartAck(p, rec);
  EXPECT_EQ(Hex(Body(p)), Hex(Bytes("03 00000000 00000000 64000000 00000000")));
}

}  // namespace
}  // namespace zv
