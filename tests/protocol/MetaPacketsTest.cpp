/*
 * Checks requests that travel in the meta envelope: user lookups, searches, profile changes,
 * offline messages and SMS. MetaFrame wraps the expected body in the envelope, so most cases list
 * only the bytes from the subcommand on. These builders advance two counters, the packet sequence
 * and the meta sequence, and both are checked after a call. Offline message requests use other
 * commands than 2000, so their frames are written out by hand.
 */
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/MetaPackets.h"
#include "tests/protocol/PacketTestSupport.h"

namespace zv {
namespace {

using namespace test;

// SNAC 15/02 with the meta envelope of own UIN 1000 (e8 03 00 00), command 2000 and meta
// sequence 5, around Data (hex).
std::string MetaFrame(const std::string& Data) {
  // The hex is turned into bytes first because the lengths count bytes, not characters of hex
  // text.
  std::string data = Bytes(Data);
  // The 8 bytes are the UIN (4), the command (2) and the meta sequence (2).
  size_t inner = 8 + data.size();
  char lens[64];
  // The TLV length is big-endian and 2 larger than the inner one, which is little-endian and does
  // not count itself. A 6-byte body gives an inner length of 14, so the text is 00 01 00 10 0e 00.
  std::snprintf(lens, sizeof lens, "00 01 %02zx %02zx  %02zx %02zx ", (inner + 2) >> 8,
                (inner + 2) & 0xFF, inner & 0xFF, inner >> 8);
  return Snac(0x15, 2) + lens + "e8 03 00 00  d0 07  05 00 " + Data;
}

// A separate case type is needed because Build takes the meta counter as a third argument. Data is
// only the body, without the envelope.
struct TMetaCase {
  const char* Name;
  std::function<void(TRawPacket&, std::uint16_t&, std::uint16_t&)> Build;
  std::string Data;
};

TEST(MetaPackets, EveryRequestWritesItsDocumentedFrame) {
  // Each criterion becomes a field with a little-endian type and length. Strings hold their own
  // length, which includes a closing zero: "A" gives 04 00 02 00 41 00. Both ages share one field,
  // 14 00 1e 00 for 20 and 30.
  TWhitePagesQuery wp;
  wp.First = "A";
  wp.Gender = 2;
  wp.MinAge = 20;
  wp.MaxAge = 30;
  wp.City = "C";
  wp.Country = 7;
  wp.Language = 38;
  wp.Company = "X";
  wp.Occupation = 5;
  wp.Position = "P";
  wp.PastAffiliation = 300;
  wp.PastKeywords = "k";
  wp.Organization = 200;
  wp.Keyword = "w";
  wp.OnlineOnly = true;
  // With only a minimum age, no age field is written and the request is the bare subcommand 5f 05.
  TWhitePagesQuery minAgeOnly;
  minAgeOnly.MinAge = 18;
  TMetaGeneral general;
  general.Nick = "n";
  general.Country = 7;
  general.TimeZone = 0xFD;
  general.PublishEmail = true;
  TMetaMore more;
  more.Age = 25;
  // 7 is not a gender the builder accepts, so it must be written as 0 and not passed through.
  more.Gender = 7;
  more.HomePage = "h";
  more.BirthYear = 2000;
  more.BirthMonth = 5;
  more.BirthDay = 9;
  // The languages are single bytes, 26 and 0c. A third byte follows and stays 0, as only two are
  // set.
  more.Language1 = 38;
  more.Language2 = 12;

  const std::vector<TMetaCase> cases = {
      {"request info",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaReqInfo(p, 1000, 42, s, m);
       },
       "b2 04 2a 00 00 00"},
      {"search by UIN",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildSearchByUIN(p, 1000, 42, s, m);
       },
       "69 05 36 01 04 00 2a 00 00 00"},
      {"search by mail",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildSearchByMail(p, 1000, "a@b", s, m);
       },
       "73 05 5e 01 06 00 04 00 61 40 62 00"},
      {"search by empty mail",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         // An empty address leaves a field of length 0, without the inner length and closing zero
         // that "a@b" has. The search by name differs: there an empty text drops its field
         // altogether.
         BuildSearchByMail(p, 1000, "", s, m);
       },
       "73 05 5e 01 00 00"},
      {"search by name, nothing given",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildSearchByName(p, 1000, "", "", "", "", s, m);
       },
       "5f 05"},
      {"search by first name and nick",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildSearchByName(p, 1000, "A", "", "N", "", s, m);
       },
       "5f 05  40 01 04 00 02 00 41 00  54 01 04 00 02 00 4e 00"},
      {"random search",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildSearchRandom(p, 1000, 3, s, m);
       },
       "4e 07 03 00"},
      {"white pages, every criterion",
       [&](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildSearchWhitePages(p, 1000, wp, s, m);
       },
       "5f 05  40 01 04 00 02 00 41 00  7c 01 01 00 02  68 01 04 00 14 00 1e 00"
       " 90 01 04 00 02 00 43 00  a4 01 02 00 07 00  86 01 02 00 26 00"
       " ae 01 04 00 02 00 58 00  cc 01 02 00 05 00  c2 01 04 00 02 00 50 00"
       " d6 01 06 00 2c 01 02 00 6b 00  fe 01 04 00 c8 00 00 00"
       " 26 02 04 00 02 00 77 00  30 02 01 00 01"},
      {"white pages, minimum age only",
       [&](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildSearchWhitePages(p, 1000, minAgeOnly, s, m);
       },
       "5f 05"},
      {"set general",
       [&](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaSetGeneral(p, 1000, general, s, m);
       },
       "ea 03  02 00 6e 00 " + Zeros(20) + " 07 00 fd 01"},
      {"set more, bad gender written as 0",
       [&](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaSetMore(p, 1000, more, s, m);
       },
       "fd 03  19 00  00  02 00 68 00  d0 07  05  09  26 0c 00"},
      {"set about",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaSetAbout(p, 1000, "a", s, m);
       },
       "06 04 02 00 61 00"},
      {"about in the code page: what it lacks becomes '?'",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         // The emoji becomes a single "?", so the text is df 20 3f plus the closing zero, 4 bytes.
         BuildMetaSetAbout(p, 1000, "Я 😀", s, m);
       },
       "06 04 04 00 df 20 3f 00"},
      {"authorization required, not web-aware",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaSetAuth(p, 1000, true, false, s, m);
       },
       "24 04 00 00 01 00"},
      {"no authorization, web-aware",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaSetAuth(p, 1000, false, true, s, m);
       },
       "24 04 01 01 01 00"},
      {"set password",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaSetPassword(p, 1000, "p", s, m);
       },
       "2e 04 02 00 70 00"},
      {"unregister",
       [](TRawPacket& p, std::uint16_t& s, std::uint16_t& m) {
         BuildMetaUnregister(p, 1000, "p", s, m);
       },
       "c4 04 e8 03 00 00 02 00 70 00"},
  };
  for (const auto& c : cases) {
    TRawPacket p;
    // These starting values must agree with the 0x1000 given to Frame and the 05 00 fixed in
    // MetaFrame. They are set anew for each case, so the cases do not depend on their order.
    std::uint16_t seq = 0x1000, metaSeq = 5;
    c.Build(p, seq, metaSeq);
    EXPECT_EQ(Hex(p), Frame(2, 0x1000, MetaFrame(c.Data))) << c.Name;
    EXPECT_EQ(seq, 0x1001) << c.Name;
    EXPECT_EQ(metaSeq, 6) << c.Name;
  }
}

TEST(MetaPackets, FirstRequestAfterSignOnCarriesTheMetaRequestId) {
  TRawPacket p;
  std::uint16_t seq = 0x1000, metaSeq = 2;
  // With the meta counter at 2 this request carries the id 0x00010002; the acknowledgement after
  // it has id 0. The inner length is just the 8 bytes of the envelope, since no body follows.
  BuildReqOfflineMsgs(p, 1000, seq, metaSeq);
  EXPECT_EQ(
      Hex(p),
      Frame(2, 0x1000, Snac(0x15, 2, 0x00010002) + "00 01 00 0a  08 00 e8 03 00 00 3c 00 02 00"));
  EXPECT_EQ(metaSeq, 3);
  // The same packet object is used again and must hold only the new frame, so the builder has to
  // start it afresh. Both counters continue from the first call.
  BuildAckOfflineMsgs(p, 1000, seq, metaSeq);
  EXPECT_EQ(Hex(p),
            Frame(2, 0x1001, Snac(0x15, 2, 0) + "00 01 00 0a  08 00 e8 03 00 00 3e 00 03 00"));
  EXPECT_EQ(metaSeq, 4);
}

TEST(MetaPackets, SMSCarriesAnEscapedUTF8Document) {
  // The characters &, < and > are escaped in the number as well as in the text. The text stays
  // UTF-8 in the document, although the codepage element names 1251.
  const std::string doc =
      "<icq_sms_message><destination>+7900&lt;1&gt;</destination>"
      "<text>Привет &amp; &lt;b&gt;</text><codepage>1251</codepage>"
      "<senders_UIN>1000</senders_UIN><senders_name>TICQClient</senders_name>"
      "<delivery_receipt>Yes</delivery_receipt><time>05 Mar 2003 14:07:09 GMT</time>"
      "</icq_sms_message>";
  const std::string text = "Привет & <b>";
  // The document is compared on its own first, so a mistake in the XML can be told from one in the
  // frame around it. The time is an argument, which keeps the result the same on each run.
  EXPECT_EQ(SMSDocument(1000, "+7900<1>", text, 1251, "05 Mar 2003 14:07:09 GMT"), doc);

  TRawPacket p;
  std::uint16_t seq = 0x1000, metaSeq = 5;
  BuildSendSMS(p, 1000, "+7900<1>", text, 1251, "05 Mar 2003 14:07:09 GMT", seq, metaSeq);
  char len[32];
  // This length is big-endian, unlike those in the other meta bodies, and counts UTF-8 bytes. The
  // document is longer than 255 bytes, so the high byte is tested as well.
  std::snprintf(len, sizeof len, "%02zx %02zx ", doc.size() >> 8, doc.size() & 0xFF);
  EXPECT_EQ(Hex(p),
            Frame(2, 0x1000,
                  MetaFrame("82 14  00 01 00 16 " + Zeros(16) + " 00 00 " + len + Ascii(doc))));
}

}  // namespace
}  // namespace zv
