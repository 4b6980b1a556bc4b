// Frames as today's OSCAR servers and clients send them, written out byte by byte: long
// user-info blocks, rendezvous TLVs before the message block, the classic channel-4 types,
// Unicode and HTML texts, offline records in UTF-8, and the login service's refusals.

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/engine/ClientTestSupport.h"

namespace zv {
namespace {

using namespace test;
using namespace std::string_literals;
using TSF = TICQServerFixture;

// The sender's user-info block a server of today writes: warning level, a TLV count of six,
// then sign-on time, class, status, direct-connection data, capabilities and TLV 0x1E.
std::string UserInfoBlock(const std::string& UIN) {
  // The s suffix on each literal keeps the zero bytes, where a plain literal would end at the
  // first one. Lengths and counts are written by hand and must follow any edit. The UIN's length
  // is a fixed 4, so a UIN of any other size would shift every field after it. The 0x25 of the
  // direct-connection data is 4+4+3+4+4+4+12+2 = 37.
  return "\x04"s + UIN +                              // UIN text8 (4 digits in these tests)
         "\x00\x00"s +                                // warning level
         "\x00\x06"s +                                // six TLVs follow
         "\x00\x03\x00\x04"s + "\x67\x45\x23\x01"s +  // sign-on time
         "\x00\x01\x00\x02"s + "\x00\x50"s +          // user class
         "\x00\x06\x00\x04"s + "\x10\x00\x00\x00"s +  // status: online, DC flag
         "\x00\x0C\x00\x25"s +                        // direct-connection data, 37 bytes
         "\xC0\xA8\x01\x02"s + "\x00\x00\x1F\x40"s + "\x04\x00\x08"s + "\x12\x34\x56\x78"s +
         "\x00\x00\x00\x50"s + "\x00\x00\x00\x03"s + std::string(12, '\0') + "\x00\x00"s +
         "\x00\x0D\x00\x10"s + "\x09\x46\x13\x4E\x4C\x7F\x11\xD1\x82\x22\x44\x45\x53\x54\x00\x00"s +
         "\x00\x1E\x00\x04"s + "\x00\x00\x00\x00"s;
}

// Shared by the three message builders, so a test can recognise its own message in the
// acknowledgement, which repeats these eight bytes.
const std::string Cookie = "\x11\x22\x33\x44\x55\x66\x77\x88"s;

// Channel 2 as a client of today sends a plain message through a server of today: the
// rendezvous carries TLVs 0x0A, 0x0F, 0x03 (internal address), 0x05 (port) and 0x04 before
// the message block 0x2711. Tail follows the text's colours.
std::string RelayedMessage(const std::string& UIN, const std::string& Text,
                           const std::string& Tail = "") {
  // The little-endian words 0x1B and 0x0E are lengths of what follows them: 2+16+2+4+1+2 = 27
  // bytes for the first part and 2+12 = 14 for the second. The text and its two four-byte colours
  // come after both, and Tail is appended raw, so a caller can leave it out, fill it or cut it
  // short.
  std::string block = "\x1B\x00"s + "\x08\x00"s + std::string(16, '\0') + "\x00\x00"s +
                      "\x03\x00\x00\x00"s + "\x00"s + "\x21\x00"s +  // seq 0x0021
                      "\x0E\x00"s + "\x21\x00"s + std::string(12, '\0') + "\x01"s + "\x00"s +
                      "\x00\x00"s + "\x01\x00"s +  // type 1, flags, status, prio
                      TSF::TextZ(Text) + "\x00\x00\x00\x00"s + "\xFF\xFF\xFF\x00"s + Tail;
  // The cookie is repeated inside the rendezvous and must equal the outer one. The message block
  // comes last, behind five TLVs of which 0x0F is empty, so a reader has to step from TLV to TLV
  // by length to find it.
  std::string rendezvous =
      "\x00\x00"s + Cookie + "\x09\x46\x13\x49\x4C\x7F\x11\xD1\x82\x22\x44\x45\x53\x54\x00\x00"s +
      "\x00\x0A\x00\x02\x00\x01"s + "\x00\x0F\x00\x00"s + "\x00\x03\x00\x04\xC0\xA8\x01\x02"s +
      "\x00\x05\x00\x02\x1F\x40"s + "\x00\x04\x00\x04\x0A\x00\x00\x07"s + TSF::TLV(0x2711, block);
  return TSF::Snac(0x04, 0x07, Cookie + "\x00\x02"s + UserInfoBlock(UIN) + TSF::TLV(5, rendezvous));
}

// Channel 4 behind the same user-info block: sender UIN, type, flags, text.
std::string ClassicMessage(const std::string& UIN, std::uint8_t Type, const std::string& Text) {
  // The sender is named twice, as text in the user-info block and here as a little-endian number.
  // Both are made from the same argument, so they cannot disagree.
  std::string value = TSF::LE32(TextToUIN(UIN)) + std::string(1, static_cast<char>(Type)) +
                      "\x00"s + TSF::TextZ(Text);
  return TSF::Snac(0x04, 0x07, Cookie + "\x00\x04"s + UserInfoBlock(UIN) + TSF::TLV(5, value));
}

// Channel 1 with the character set word of the text fragment.
std::string PlainMessage(const std::string& UIN, std::uint16_t Charset, const std::string& Text) {
  // The text TLV's value begins with the big-endian character set and a zero word, so the text
  // itself starts four bytes in. Text is copied as raw bytes: the caller must already have encoded
  // it to match Charset.
  std::string body = "\x05\x01\x00\x04\x01\x01\x01\x02"s +  // capabilities fragment
                     TSF::TLV(0x0101, TSF::BE16(Charset) + "\x00\x00"s + Text);
  return TSF::Snac(0x04, 0x07, Cookie + "\x00\x01"s + UserInfoBlock(UIN) + TSF::TLV(2, body));
}

std::string OfflineRecord(const std::string& Text, unsigned TypeWord = 1) {
  // The record has no field for a character set, so the reader has to judge the encoding from the
  // bytes. The type word selects the event: in the tests below 1 gives a message, 4 a URL and 0x0C
  // an added-you notice.
  return TSF::MetaReply(TestUIN, 0x41,
                        TSF::LE16(3) + TSF::LE32(2002) + TSF::LE16(2026) + "\x0C\x0F\x08\x1E"s +
                            TSF::LE16(TypeWord) + TSF::TextZ(Text));
}

using InteropTest = SignedOnTest;

TEST_F(InteropTest, MessagesBehindLongUserInfoBlocks) {
  // Acknowledgements already sent are counted first, so the wait below is for one more and cannot
  // be satisfied by an older one.
  size_t acks = Sent(0x04, 0x0B, Conn()).size();
  Expect(RelayedMessage("1001", "hello there"), "MessageRecv UIN=1001 Msg=\"hello there\"");
  ASSERT_TRUE(WaitSent(0x04, 0x0B, acks + 1, Conn()));
  std::string ack = TSF::SnacData(Sent(0x04, 0x0B, Conn()).back());
  // Eight bytes of cookie and the two-byte channel number make up these ten.
  EXPECT_EQ(ack.substr(0, 10), Cookie + "\x00\x02"s);
  // The offset is 8 cookie + 2 channel + 1 length + 4 digits + 2 more bytes = 17, which holds only
  // for a UIN of four digits.
  EXPECT_EQ(ack.substr(17, 2), "\x1B\x00"s);  // the echoed message block
  Expect(ClassicMessage("1002", 1, "classic"), "MessageRecv UIN=1002 Msg=classic");
  Expect(PlainMessage("1003", 0, "plain"), "MessageRecv UIN=1003 Msg=plain");
}

TEST_F(InteropTest, ClassicChannel4Types) {
  // Setting Ok is what makes the engine answer the request, and the test then looks for that
  // answer as 13,1A. The handler also writes its own line, in the form the expectations below use.
  Client.OnAuthRequest = [&](TObject*, const std::string& Who, std::string& Reason, bool& Ok) {
    Lines.push_back("AuthRequest UIN=" + Who + " Reason=" + Reason);
    Ok = true;
  };
  // Fields are separated by 0xFE and the reason is the sixth, after nick, names, mail and a digit.
  // The literals are broken after some \xFE because a hex escape swallows every hex digit that
  // follows: \xFEFirst would read the F as part of the number.
  Expect(ClassicMessage("3001", 6,
                        "nick\xFE"
                        "First\xFELast\xFEme@x\xFE"
                        "1\xFE" +
                            UTF8ToCodePage("добавь меня")),
         "AuthRequest UIN=3001 Reason=добавь меня");
  ASSERT_TRUE(WaitSent(0x13, 0x1A, 1, Conn()));
  // The body is the UIN with its length byte, then 1 for granted, then four zero bytes. The length
  // byte stands in a literal of its own, since the digits of 3001 would otherwise extend the
  // escape.
  EXPECT_EQ(TSF::SnacData(Sent(0x13, 0x1A, Conn())[0]),
            "\x04"
            "3001\x01\x00\x00\x00\x00"s);
  // The same request relayed with its reason in UTF-8, as servers keep what 13,18 carried.
  Expect(ClassicMessage("3001", 6,
                        "n\xFE\xFE\xFE\xFE"
                        "0\xFEпусти"),
         "AuthRequest UIN=3001 Reason=пусти");
  // Types 7 and 8 are the two answers to a request: 7 reports a refusal with its reason, 8 a
  // grant, whose empty reason is printed as "".
  Expect(ClassicMessage("3002", 7, UTF8ToCodePage("нет")),
         "AuthResponse UIN=3002 Granted=false Reason=нет");
  Expect(ClassicMessage("3003", 8, ""), "AuthResponse UIN=3003 Granted=true Reason=\"\"");
  Expect(ClassicMessage("3004", 0x0C, ""), "AddedYou UIN=3004");
  // The text opens with the number of contacts, then holds UIN and name in turn, each closed by
  // 0xFE, the last one too. The closing separator must not produce a third, empty contact.
  Expect(ClassicMessage("3005", 0x13,
                        "2\xFE"
                        "1001\xFE" +
                            UTF8ToCodePage("Вася") +
                            "\xFE"
                            "1002\xFEPetya\xFE"),
         "ContactListRecv UIN=3005 ContactList=\"1001=Вася; 1002=Petya\"");
  // The empty expectation stands for no event: a type the engine does not know is dropped.
  Expect(ClassicMessage("3006", 0x55, "unknown type"), "");
}

TEST_F(InteropTest, TextsInTheirCharacterSets) {
  // The surrogate pair D83D DE00 is worked out as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, the
  // smiley. When D83D is followed by 0021 instead, only the broken half becomes U+FFFD and the
  // exclamation mark survives.
  struct {
    const char* What;
    // Set 0 does not settle the encoding by itself: bytes that form valid UTF-8 are read as UTF-8,
    // others by the code page. A value the engine does not know, such as 0x7777, also ends at the
    // code page.
    std::uint16_t Charset;
    std::string Text;
    // Values with a space in them are printed in quotes, with quotes and line ends escaped. In the
    // HTML case <BR> becomes CR LF and &#1055; becomes П, since 1055 is 0x41F. Markup counts only
    // when the text starts with it: an <html> in the middle of a sentence stays as typed.
    std::string Expected;
  } cases[] = {
      {"UCS-2", 2, UTF8ToUTF16BE("Привет, мир"), "MessageRecv UIN=1001 Msg=\"Привет, мир\""},
      {"UCS-2 the code page lacks", 2, UTF8ToUTF16BE("日本 ok Ελληνικά"),
       "MessageRecv UIN=1001 Msg=\"日本 ok Ελληνικά\""},
      {"UCS-2 past the first plane: a surrogate pair", 2, "\xD8\x3D\xDE\x00"s,
       "MessageRecv UIN=1001 Msg=😀"},
      {"UCS-2 with a lone surrogate", 2, "\xD8\x3D\x00!"s, "MessageRecv UIN=1001 Msg=\uFFFD!"},
      {"Latin-1", 3, "\xA9 na\xEFve", "MessageRecv UIN=1001 Msg=\"© naïve\""},
      {"UTF-8 from a client that wrote in Unicode", 0, "Привет 😀",
       "MessageRecv UIN=1001 Msg=\"Привет 😀\""},
      {"code page", 0, UTF8ToCodePage("Привет"), "MessageRecv UIN=1001 Msg=Привет"},
      {"unknown set: code page", 0x7777, UTF8ToCodePage("Ёж"), "MessageRecv UIN=1001 Msg=Ёж"},
      {"HTML in UCS-2", 2,
       UTF8ToUTF16BE("<HTML><BODY><FONT COLOR=\"#000000\">Привет &amp; &lt;пока&gt;<BR>"
                     "&#1055;&quot;</FONT></BODY></HTML>"),
       "MessageRecv UIN=1001 Msg=\"Привет & <пока>\\r\\nП\\\"\""},
      {"HTML in the code page", 0, UTF8ToCodePage("<html>Ёж&nbsp;&#1046;</html>"),
       "MessageRecv UIN=1001 Msg=Ёж\xC2\xA0Ж"},
      {"only looks like HTML", 0, "if a<b and <html> is text",
       "MessageRecv UIN=1001 Msg=\"if "
       "a<b and <html> is text\""},
      {"HTML with nothing in it", 2, UTF8ToUTF16BE("<html><body></body></html>"), ""},
  };
  // Every case goes through the same connection, so a text that upset the reader would also fail
  // the cases after it. The trace names the case that broke.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Expect(PlainMessage("1001", c.Charset, c.Text), c.Expected);
  }
}

TEST_F(InteropTest, RelayedTextsInTheCodePageOrInUTF8NamedByItsGUID) {
  // The tail a sender adds after the colours to say that its text is UTF-8: the GUID written out
  // as a string behind a four-byte little-endian length.
  const std::string utf8 = TSF::Text32LE("{0946134E-4C7F-11D1-8222-444553540000}");
  struct {
    const char* What;
    // An explicit UTF-8 tail is binding: the stray 0xFF in "a\xFF" becomes U+FFFD instead of
    // sending the text back to the code page. The shortened tail keeps the length bytes and six
    // characters, so it promises more than it holds and is treated as no name at all.
    std::string Text, Tail, Expected;
  } cases[] = {
      {"a classic client: the code page, nothing after the colours", UTF8ToCodePage("Привет"), "",
       "MessageRecv UIN=1001 Msg=Привет"},
      {"UTF-8 named by its GUID", "Привет 😀 日本", utf8,
       "MessageRecv UIN=1001 Msg=\"Привет 😀 日本\""},
      {"another GUID: the code page", UTF8ToCodePage("Ёж"),
       TSF::Text32LE("{97B12751-243C-4334-AD22-D6ABF73F1492}"), "MessageRecv UIN=1001 Msg=Ёж"},
      {"named UTF-8 that is not", "a\xFF", utf8, "MessageRecv UIN=1001 Msg=a\uFFFD"},
      {"a GUID cut short", UTF8ToCodePage("Ёж"), utf8.substr(0, 10), "MessageRecv UIN=1001 Msg=Ёж"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Expect(RelayedMessage("1001", c.Text, c.Tail), c.Expected);
  }
}

TEST_F(InteropTest, OfflineRecordsInUTF8OrTheCodePage) {
  // Without a character set in the record, valid UTF-8 is taken as UTF-8 and anything else as the
  // code page. Plain ASCII reads the same both ways.
  Expect(OfflineRecord("Привет из UTF-8"), "OfflineMsgRecv UIN=2002 Msg=\"Привет из UTF-8\"");
  Expect(OfflineRecord(UTF8ToCodePage("Привет из 1251")),
         "OfflineMsgRecv UIN=2002 Msg=\"Привет из 1251\"");
  Expect(OfflineRecord("<HTML><BODY>Ёж &amp; ёжик</BODY></HTML>"),
         "OfflineMsgRecv UIN=2002 Msg=\"Ёж & ёжик\"");
  Expect(OfflineRecord("plain ascii"), "OfflineMsgRecv UIN=2002 Msg=\"plain ascii\"");
  // The description comes before the URL. The separator 0xFE never occurs in UTF-8, so the record
  // as a whole is not valid UTF-8, and the description comes out right only when the parts are
  // judged without it.
  Expect(OfflineRecord("сайт\xFEhttp://x", 4),
         "OfflineURLRecv UIN=2002 Description=сайт URL=http://x");
  Expect(OfflineRecord("", 0x0C), "AddedYou UIN=2002");
}

TEST_F(InteropTest, AuthorizationReasonsTravelAsUTF8) {
  // The decision flag is left as it arrives, because this test looks only at how the reason is
  // decoded.
  Client.OnAuthRequest = [&](TObject*, const std::string& Who, std::string& Reason, bool&) {
    Lines.push_back("AuthRequest UIN=" + Who + " Reason=" + Reason);
  };
  const std::string reason = "впусти";
  // The two-byte length counts bytes, not letters: the six Cyrillic letters of this reason take
  // twelve bytes in UTF-8, so the word is 0x000C.
  Expect(TSF::Snac(0x13, 0x19,
                   std::string(8, '\0') + TSF::Text8("3001") +
                       TSF::BE16(static_cast<unsigned>(reason.size())) + reason),
         "AuthRequest UIN=3001 Reason=впусти");
  const std::string no = "нельзя";
  // The zero byte after the UIN is the refusal, and the reason follows it with its length in
  // bytes.
  Expect(TSF::Snac(0x13, 0x1B,
                   TSF::BE16(0) + TSF::TLV(1, "x") + TSF::Text8("3003") + "\x00"s +
                       TSF::BE16(static_cast<unsigned>(no.size())) + no),
         "AuthResponse UIN=3003 Granted=false Reason=нельзя");
}

TEST_F(ClientTest, LoginServiceRefusals) {
  // The code in TLV 8 decides the message. The help link in TLV 4 matters only when it comes
  // alone, where it counts as a bad password; beside code 0x0018 the answer is still "Too often
  // logins".
  struct {
    std::string Reply;  // after TLV 1
    std::string Error;
  } cases[] = {
      {TSF::TLV(8, TSF::BE16(0x0001)), "Error ErrorType=6 ErrorMsg=\"Bad password\""},
      {TSF::TLV(8, TSF::BE16(0x0004)), "Error ErrorType=6 ErrorMsg=\"Bad password\""},
      {TSF::TLV(8, TSF::BE16(0x0005)), "Error ErrorType=6 ErrorMsg=\"Bad password\""},
      {TSF::TLV(8, TSF::BE16(0x0006)), "Error ErrorType=6 ErrorMsg=\"Bad password\""},
      {TSF::TLV(8, TSF::BE16(0x0018)), "Error ErrorType=6 ErrorMsg=\"Too often logins\""},
      {TSF::TLV(8, TSF::BE16(0x001D)), "Error ErrorType=6 ErrorMsg=\"Too often logins\""},
      {TSF::TLV(8, TSF::BE16(0x0011)),
       "Error ErrorType=6 ErrorMsg=\"Received malformed login packet (0x0011)\""},
      {TSF::TLV(4, "https://help") + TSF::TLV(8, TSF::BE16(0x0005)),
       "Error ErrorType=6 ErrorMsg=\"Bad password\""},
      {TSF::TLV(4, "https://help") + TSF::TLV(8, TSF::BE16(0x0018)),
       "Error ErrorType=6 ErrorMsg=\"Too often logins\""},
      {TSF::TLV(4, "https://help"), "Error ErrorType=6 ErrorMsg=\"Bad password\""},
      {TSF::TLV(0x0B, "x") + TSF::TLV(8, TSF::BE16(0x0004)),
       "Error ErrorType=6 ErrorMsg=\"Bad password\""},
  };
  Service.Mode = TSF::TLoginMode::Scripted;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    // The comparison below is against the whole list, so lines of the previous case have to go
    // first.
    Lines.clear();
    Service.SetScriptedReply(TSF::TLV(1, std::to_string(TestUIN)) + c.Reply);
    Client.Login(0);
    ASSERT_TRUE(WaitLine("ConnectionFailed")) << Dump();
    // Exact equality also proves the order, error before failure, and that nothing else was
    // reported.
    EXPECT_EQ(Lines, (std::vector<std::string>{c.Error, "ConnectionFailed"}));
  }
}

}  // namespace
}  // namespace zv
