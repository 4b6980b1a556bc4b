/*
 * Plays the server towards a signed-on client: hand-built packets go in, and the events they cause
 * come back as printed text lines that are compared with the expected ones. Expect pairs one
 * packet with one line, an empty string meaning that no event may come. Where several events or
 * their order matter, a test uses Push, waits with WaitLine and compares the whole of Lines, so
 * lines left from an earlier step must be cleared first. What the client answers is read back
 * through Sent by family and subtype, and mostly checked byte by byte at fixed offsets.
 */
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/engine/ClientTestSupport.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
using namespace std::string_literals;
using TSF = TICQServerFixture;

class IncomingTest : public SignedOnTest {
 protected:
  // Literals here are UTF-8, while message texts and plug-in names reach the client in the code
  // page. The SMS XML and the server-stored list are passed as UTF-8 without this conversion.
  static std::string Cp(const std::string& Utf8) { return UTF8ToCodePage(Utf8); }
  // A plug-in message body: type 0x1A's flags, status, priority, empty text, plug-in data.
  static std::string Plugin(const std::string& Name, const std::string& Tail) {
    // Holds the fields whose total length is sent in front of them, so it is built first and
    // measured afterwards. The name sits between 18 fixed bytes and 15 zeros.
    std::string head =
        std::string(16, '\x01') + "\x00\x00"s + TSF::Text32LE(Name) + std::string(15, '\0');
    // The "s" suffix matters for literals with zero bytes: as a plain C string this one would end
    // at its first byte and add nothing. The head's length takes 16 bits and the tail's 32, both
    // little-endian and both taken from the real sizes.
    return "\x00\x00\x00\x00\x00"s + TSF::TextZ("") +
           TSF::LE16(static_cast<unsigned>(head.size())) + head +
           TSF::LE32(static_cast<std::uint32_t>(Tail.size())) + Tail;
  }
};

// Covers messages that need no acknowledgement check. An empty text is not reported, and neither
// is a type with the high bit set: 0x0001 gives MessageRecv, but 0x8001 gives nothing.
TEST_F(IncomingTest, Channel1And4Messages) {
  Expect(TSF::Channel1Message("1001", Cp("Привет")), "MessageRecv UIN=1001 Msg=Привет");
  Expect(TSF::Channel1Message("1001", ""), "");
  Expect(TSF::Channel4Message("1002", 0x0001, "old style"),
         "MessageRecv UIN=1002 Msg=\"old style\"");
  // Byte 0xFE separates the description from the URL inside one text field.
  Expect(TSF::Channel4Message("1002", 0x0004, "site\xFEhttp://x"),
         "URLRecv UIN=1002 Description=site URL=http://x");
  Expect(TSF::Channel4Message("1002", 0x8001, "flagged"), "");
  // The event's fields come from the tags: source, sender, time and text. The message's own text
  // is left empty in this form, and the XML travels in the extra data after the ICQSMS name.
  std::string xml =
      "<sms_message><source>ICQ</source><sender>+7900</sender><text>Привет</text>"
      "<time>Mon, 1 Jan</time></sms_message>";
  std::string extra =
      std::string(20, '\0') + TSF::Text32LE("ICQSMS") + std::string(7, '\0') + TSF::Text32LE(xml);
  Expect(TSF::Channel4Message("1003", 0x001A, "", extra),
         "SMSReply Source=ICQ SmsSender=+7900 Time=\"Mon, 1 Jan\" Text=Привет");
}

TEST_F(IncomingTest, RelayedPlainMessageIsAcknowledgedBeforeItIsReported) {
  // Binds the printer again with its last argument set, so that packet dumps land in Lines as
  // PktParse. Acknowledgement and event then share one list, which makes their order visible.
  BindEventPrinter(
      Client, [this](const std::string& L) { Lines.push_back(L); }, true);
  const std::string text = "\x00\x00\x00\x00\x00"s + TSF::TextZ("hi there");
  // Counted before the push, so that an acknowledgement sent earlier can't satisfy the wait
  // further down.
  size_t acksBefore = Sent(0x04, 0x0B, Conn()).size();
  Push(TSF::Channel2Message("1001", 0x0102, 0x01, text));
  ASSERT_TRUE(WaitLine("MessageRecv"));
  std::vector<std::string> order;
  // Keeps just the two kinds of line that matter and cuts each at its first space, leaving the
  // event name. A dump is recognised by CLI_ACKMSG anywhere in it, while rfind with position 0
  // tests for a prefix.
  for (const auto& l : Lines)
    if (l.find("CLI_ACKMSG") != std::string::npos || l.rfind("MessageRecv", 0) == 0)
      order.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(order, (std::vector<std::string>{"PktParse", "MessageRecv"}));
  EXPECT_EQ(Last("MessageRecv"), "MessageRecv UIN=1001 Msg=\"hi there\"");
  ASSERT_TRUE(WaitSent(0x04, 0x0B, acksBefore + 1, Conn()));
  std::string ack = TSF::SnacData(Sent(0x04, 0x0B, Conn()).back());
  // Cookie and channel copied, the UIN, reason 3, the echoed 47 bytes, zeros, empty text.
  EXPECT_EQ(ack.substr(0, 10),
            TSF::BE32(0x11223344) + TSF::BE16(0x5566) + TSF::BE16(0) + TSF::BE16(2));
  // The literal is split because a hex escape swallows every hex digit after it: "\x041001" would
  // be read as a single escape.
  EXPECT_EQ(ack.substr(10, 5),
            "\x04"
            "1001");
  EXPECT_EQ(ack.substr(15, 2), TSF::BE16(3));
  EXPECT_EQ(ack.substr(17, 4), "\x1B\x00\x08\x00"s);
  // The echoed block starts at 17: 10 bytes of cookie and channel, 5 of length and UIN, 2 of
  // reason. The message's sequence lies 27 bytes into it. Its two bytes differ, so a swapped order
  // would be noticed.
  EXPECT_EQ(ack.substr(17 + 27, 2), TSF::BE16(0x0102));
  EXPECT_EQ(static_cast<unsigned char>(ack[17 + 45]), 0x01);
  // 17 + 47 = 64 is the first byte after the echo. With no length given, substr runs to the end,
  // so surplus trailing bytes fail the comparison too.
  EXPECT_EQ(ack.substr(64),
            std::string(4, '\0') + "\x01\x00\x00"s + std::string(4, '\0') + "\xFF\xFF\xFF\x00"s);
}

// A request of type 0xE8 is answered by the client alone: the reply carries AutoAwayMessage, and
// no event is reported. The sequence 0xFFFF is the largest that 16 bits can hold.
TEST_F(IncomingTest, AwayMessageRequestIsAnsweredWithTheAutoAwayMessage) {
  Client.AutoAwayMessage = "out for lunch";
  size_t acks = Sent(0x04, 0x0B, Conn()).size();
  Expect(TSF::Channel2Message("1001", 0xFFFF, 0xE8, "\x03\x00\x00\x00\x00"s + TSF::TextZ("")), "");
  ASSERT_TRUE(WaitSent(0x04, 0x0B, acks + 1, Conn()));
  std::string ack = TSF::SnacData(Sent(0x04, 0x0B, Conn()).back());
  // The text must be the very end of the packet. The eight bytes that follow the empty text in a
  // plain message's acknowledgement are absent here.
  EXPECT_EQ(ack.substr(64 + 4), TSF::TextZ("out for lunch"));
}

// The plug-in's name selects the event, and each known name is tried in English and in Russian. An
// unknown name gives no event, even with a valid contact list behind it.
TEST_F(IncomingTest, RelayedForms) {
  // The first field is the number of contacts, then come UIN and nick in turn: 2, then 1 and A,
  // then 2 and B, which prints as "1=A; 2=B". The literal is cut after each separator because the
  // digits and letters that follow would be read as part of the hex escape.
  const std::string contacts = TSF::Text32LE(
      "2\xFE"
      "1\xFE"
      "A\xFE"
      "2\xFE"
      "B\xFE");
  const std::string reason = TSF::Text32LE("please");
  // In this form the separator is required: the row without it expects no event. The type 4
  // message at the end of the test is treated differently.
  const std::string url = TSF::Text32LE("Docs\xFEhttp://d");
  // Port 5000 is written twice, big-endian after the description and little-endian at the end. The
  // size, 4096, stands before the second one.
  const std::string file = TSF::Text32LE("holiday") + TSF::BE16(5000) + TSF::BE16(0) +
                           TSF::TextZ("pics.zip") + TSF::LE32(4096) + TSF::LE32(5000);
  // The cookies in the expected lines are those of the pushed message in decimal: 0x11223344 is
  // 287454020 and 0x5566 is 21862. Seq is the sequence 7 that the loop gives to every row.
  struct {
    std::string Name;
    std::string Tail;
    std::string Expected;
  } cases[] = {
      {"Contacts", contacts, "ContactListRecv UIN=1001 ContactList=\"1=A; 2=B\""},
      {Cp("Контакты"), contacts, "ContactListRecv UIN=1001 ContactList=\"1=A; 2=B\""},
      {"Request For Contacts", reason, "ContactListRequest UIN=1001 Reason=please"},
      {Cp("Запрос Контактов"), reason, "ContactListRequest UIN=1001 Reason=please"},
      {"Web Page Address (URL)", url, "URLRecv UIN=1001 Description=Docs URL=http://d"},
      {Cp("Послать Ссылку на веб-страницу"), url, "URLRecv UIN=1001 Description=Docs URL=http://d"},
      {"Web Page Address (URL)", TSF::Text32LE("no separator"), ""},
      {"File Transfer", file,
       "FTRequest ThroughServer=true Cookie1=287454020 Cookie2=21862 UIN=1001 "
       "Description=holiday FileName=pics.zip FileSize=4096 Seq=7 Port=5000"},
      {Cp("Передача Файла"), file,
       "FTRequest ThroughServer=true Cookie1=287454020 Cookie2=21862 UIN=1001 "
       "Description=holiday FileName=pics.zip FileSize=4096 Seq=7 Port=5000"},
      {"Something Else", contacts, ""},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows go through the same Expect line.
    SCOPED_TRACE(c.Name);
    Expect(TSF::Channel2Message("1001", 7, 0x1A, Plugin(c.Name, c.Tail)), c.Expected);
  }
  // A file request sends no acknowledgement: the next message's is the first one after it.
  Expect(TSF::Channel2Message("1001", 77, 0x1A, Plugin("File Transfer", file)),
         "FTRequest ThroughServer=true Cookie1=287454020 Cookie2=21862 UIN=1001 "
         "Description=holiday FileName=pics.zip FileSize=4096 Seq=77 Port=5000");
  Expect(TSF::Channel2Message("1001", 78, 0x01, "\x00\x00\x00\x00\x00"s + TSF::TextZ("next")),
         "MessageRecv UIN=1001 Msg=next");
  // The offset 17 holds only for a four-character UIN such as 1001; a longer one moves the echoed
  // block, and with it the sequence, further back.
  auto ackSeq = [](const std::string& Frame) { return TSF::SnacData(Frame).substr(17 + 27, 2); };
  // Frames reach the server in the order they were sent, so once the acknowledgement of 78 is
  // there, one for 77 would be there as well. Without this wait the check that none exists could
  // pass too early.
  ASSERT_TRUE(WaitFor([&] {
    auto acks = Sent(0x04, 0x0B, Conn());
    return !acks.empty() && ackSeq(acks.back()) == TSF::BE16(78);
  }));
  for (const auto& a : Sent(0x04, 0x0B, Conn())) EXPECT_NE(ackSeq(a), TSF::BE16(77));
  // The old file request form.
  Expect(TSF::Channel2Message("1001", 9, 0x03,
                              "\x00\x00\x00\x00\x00"s + TSF::TextZ("old") + TSF::LE32(0) +
                                  TSF::TextZ("a.txt") + TSF::LE32(12)),
         "FTRequest ThroughServer=true Cookie1=287454020 Cookie2=21862 UIN=1001 Description=old "
         "FileName=a.txt FileSize=12 Seq=9 Port=0");
  // A plain URL message (type 4) without the separator: all of it is the URL.
  Expect(TSF::Channel2Message("1001", 2, 0x04, "\x00\x00\x00\x00\x00"s + TSF::TextZ("http://u")),
         "URLRecv UIN=1001 Description=\"\" URL=http://u");
}

// The paragraph mark becomes CR LF. The printer quotes a text with spaces or control characters
// and writes the latter as escapes, hence the doubled backslashes in the expected line.
TEST_F(IncomingTest, RichTextIsConvertedWhenAsked) {
  Client.ConvertToPlaintext = true;
  Expect(TSF::Channel2Message("1001", 1, 0x01,
                              "\x00\x00\x00\x00\x00"s + TSF::TextZ("{\\rtf1\\ansi\\f0 Hi\\par}")),
         "MessageRecv UIN=1001 Msg=\"Hi\\r\\n\"");
}

// The type and accept code of a peer's acknowledgement choose the event. With code 0 the text is
// dropped, with 9 it is kept, and code 1 reports nothing. For type 0xE8, RespStatus is the type
// itself, 232, not the code 4.
TEST_F(IncomingTest, Acknowledgements) {
  Expect(TSF::PeerAck("1001", 77, 0x01, 0, "ignored"),
         "AdvancedMsgAck UIN=1001 ID=77 AcceptType=0 AcceptMsg=\"\"");
  Expect(TSF::PeerAck("1001", 78, 0x01, 9, "busy"),
         "AdvancedMsgAck UIN=1001 ID=78 AcceptType=9 AcceptMsg=busy");
  Expect(TSF::PeerAck("1001", 79, 0xE8, 4, "away now"),
         "AutoMsgResponse UIN=1001 ID=79 RespStatus=232 Msg=\"away now\"");
  Expect(TSF::PeerAck("1001", 80, 0x01, 1, "x"), "");
  Expect(TSF::ServerAck("1001", 81), "MsgAck UIN=1001 ID=81");
}

TEST_F(IncomingTest, OfflineMessagesAndTheirEnd) {
  // The date and time are part of each stored message, but the printed event doesn't show them.
  std::string stamp = TSF::LE16(2024) + "\x05\x06\x07\x08"s;
  Expect(
      TSF::MetaReply(TestUIN, 0x41,
                     TSF::LE16(3) + TSF::LE32(2002) + stamp + TSF::LE16(1) + TSF::TextZ("stored")),
      "OfflineMsgRecv UIN=2002 Msg=stored");
  Expect(TSF::MetaReply(
             TestUIN, 0x41,
             TSF::LE16(3) + TSF::LE32(2002) + stamp + TSF::LE16(4) + TSF::TextZ("d\xFEhttp://o")),
         "OfflineURLRecv UIN=2002 Description=d URL=http://o");
  // One more than have been sent so far, which is the count once the request below has arrived.
  // Waiting for that first makes the frame after it, and so the last one, the acknowledgement.
  size_t metas = Sent(0x15, 0x02, Conn()).size() + 1;
  Client.RequestInfo(5);  // meta sequence 3 is used up
  ASSERT_TRUE(WaitSent(0x15, 0x02, metas, Conn()));
  Push(TSF::MetaReply(TestUIN, 0x42, TSF::LE16(3) + "\x00"s));
  ASSERT_TRUE(WaitSent(0x15, 0x02, metas + 1, Conn()));
  std::string ack = TSF::SnacData(Sent(0x15, 0x02, Conn()).back());
  EXPECT_EQ(ack.substr(10, 4), TSF::LE16(0x3E) + TSF::LE16(2));  // acknowledged with sequence 2
  // Still 3: the acknowledgement didn't take a new meta sequence.
  EXPECT_EQ(Client.MetaSeq(), 3);
}

TEST_F(IncomingTest, AuthorizationTraffic) {
  // Reason works in both directions: it arrives holding the requester's words and leaves holding
  // the refusal. It is set for both requesters here, to show that a granted request ignores it.
  Client.OnAuthRequest = [&](TObject*, const std::string& Who, std::string& Reason, bool& Ok) {
    Lines.push_back("AuthRequest UIN=" + Who + " Reason=" + Reason);
    Ok = Who == "3001";
    Reason = "no thanks";
  };
  Push(TSF::Snac(0x13, 0x19, std::string(8, '\0') + TSF::Text8("3001") + TSF::BE16(3) + "pls"));
  ASSERT_TRUE(WaitSent(0x13, 0x1A, 1, Conn()));
  // Granted: flag 1, then two zero words, so "no thanks" is not sent. The refusal below has flag
  // 0, the length 9 and the text.
  EXPECT_EQ(TSF::SnacData(Sent(0x13, 0x1A, Conn())[0]),
            "\x04"
            "3001\x01\x00\x00\x00\x00"s);
  Push(TSF::Snac(0x13, 0x19, std::string(8, '\0') + TSF::Text8("3002") + TSF::BE16(0)));
  ASSERT_TRUE(WaitSent(0x13, 0x1A, 2, Conn()));
  EXPECT_EQ(TSF::SnacData(Sent(0x13, 0x1A, Conn())[1]),
            "\x04"
            "3002\x00"s +
                TSF::BE16(9) + "no thanks" + TSF::BE16(0));
  EXPECT_EQ(Lines, (std::vector<std::string>{"AuthRequest UIN=3001 Reason=pls",
                                             "AuthRequest UIN=3002 Reason="}));
  Lines.clear();
  Expect(TSF::Snac(
             0x13, 0x1B,
             TSF::BE16(0) + TSF::TLV(1, "x") + TSF::Text8("3003") + "\x01"s + TSF::BE16(2) + "ok"),
         "AuthResponse UIN=3003 Granted=true Reason=ok");
  Expect(TSF::Snac(0x13, 0x1C, TSF::BE16(0) + TSF::TLV(1, "") + TSF::Text8("3004")),
         "AddedYou UIN=3004");
  // The same notice with a leading TLV of type 2 instead of 1 is dropped.
  Expect(TSF::Snac(0x13, 0x1C, TSF::BE16(0) + TSF::TLV(2, "") + TSF::Text8("3004")), "");

  Client.OnAuthRequest = nullptr;  // nobody to ask: no answer at all
  Expect(TSF::Snac(0x13, 0x19, std::string(8, '\0') + TSF::Text8("3005") + TSF::BE16(0)), "");
  // An answer would have been queued before this keep-alive.
  size_t keepAlives = Service.BOS.Frames(Conn()).size();
  Client.SendKeepAlive();
  // If an unwanted answer were the frame that ends this wait, the count of 2 below would still
  // expose it.
  ASSERT_TRUE(WaitFor([&] { return Service.BOS.Frames(Conn()).size() > keepAlives; }));
  EXPECT_EQ(Sent(0x13, 0x1A, Conn()).size(), 2u);
}

TEST_F(IncomingTest, PresenceNotices) {
  // Errors go into the same list, so an unexpected one breaks the comparisons of Lines.
  Client.OnError = [&](TObject*, TErrorType T, const std::string& M) {
    Lines.push_back("Error " + std::to_string(T) + " " + M);
  };
  // The three stray bytes in front put both 16-byte identifiers off any 16-byte boundary, yet they
  // must still be found.
  std::string caps = std::string(3, 'x') +
                     "\x97\xB1\x27\x51\x24\x3C\x43\x34\xAD\x22\xD6\xAB\xF7\x3F\x14\x92"s +
                     "\x09\x46\x13\x49\x4C\x7F\x11\xD1\x82\x22\x44\x45\x53\x54\x00\x00"s;
  // Internal address, port, one byte, protocol version and a 32-bit value take 4 + 4 + 1 + 2 + 4 =
  // 15 bytes; 22 more follow. The shorter packet further down keeps exactly those first 15.
  std::string dc = "\xC0\xA8\x00\x01"s + TSF::BE32(7000) + "\x04"s + TSF::BE16(8) +
                   TSF::LE32(0xDEADBEEF) + std::string(22, '\0');
  std::string tlvs = TSF::TLV(0x0C, dc) + TSF::TLV(0x0A, "\x0A\x00\x00\x07"s) +
                     TSF::TLV(0x06, TSF::BE32(0x00020011)) + TSF::TLV(0x0D, caps) +
                     TSF::TLV(0x99, "skip me");
  // The 5 is the number of TLVs and must match the list; the unknown 0x99 counts too and is
  // skipped.
  Push(TSF::UserOnline("4001", tlvs, 5));
  ASSERT_TRUE(WaitLine("OnlineInfo"));
  // One OnlineInfo gathers data from several TLVs and comes after StatusChange, although the
  // address block precedes the status in the packet. 0x00020011 prints as 131089.
  EXPECT_EQ(Lines, (std::vector<std::string>{
                       "StatusChange UIN=4001 Status=131089 Name=Occupied",
                       "OnlineInfo UIN=4001 Port=7000 InternalIP=192.168.0.1 ExternalIP=10.0.0.7 "
                       "ProtoVer=8 UserCaps=6"}));
  Lines.clear();
  // A shorter 0x0C (the fields without what follows them) and no 0x0A: read up to its own
  // length, the status after it intact.
  Push(TSF::UserOnline("4003", TSF::TLV(0x0C, dc.substr(0, 15)) + TSF::TLV(0x06, TSF::BE32(1)), 2));
  ASSERT_TRUE(WaitLine("OnlineInfo"));
  EXPECT_EQ(Lines, (std::vector<std::string>{
                       "StatusChange UIN=4003 Status=1 Name=Away",
                       "OnlineInfo UIN=4003 Port=7000 InternalIP=192.168.0.1 ExternalIP=0.0.0.0 "
                       "ProtoVer=8 UserCaps=0"}));
  Lines.clear();
  Expect(TSF::UserOnline("4002", "", 0), "");
  Expect(TSF::UserOffline("4001"), "UserOffline UIN=4001");
  Expect(TSF::Snac(0x03, 0x0C, ""), "UserOffline UIN=\"\"");
  Expect(TSF::Snac(0x0B, 0x02, "whatever"), "");
  Expect(TSF::Snac(0x04, 0x01, TSF::BE16(4)), "");
  Service.BOS.SendFrame(5, "");
  // Sign-on has already sent this packet, so the wait must be for one more than the present count.
  // Its arrival also shows that the session outlived the odd packets above.
  size_t families = Sent(0x01, 0x17, Conn()).size();
  Push(TSF::Snac(0x01, 0x03, TSF::BE16(1)));  // answered again, whenever it comes
  ASSERT_TRUE(WaitSent(0x01, 0x17, families + 1, Conn()));
}

// Direct-connection data is kept for contacts alone, however many others a server announces.
TEST_F(IncomingTest, DirectConnectionDataIsKeptForContactsAlone) {
  Client.ContactList.Add("4001");
  std::string dc = "\x7F\x00\x00\x01"s + TSF::BE32(7000) + "\x04"s + TSF::BE16(8) +
                   TSF::LE32(0xDEADBEEF) + std::string(22, '\0');
  std::string tlvs = TSF::TLV(0x0C, dc) + TSF::TLV(0x06, TSF::BE32(0));
  std::string strangers;
  // The frames are joined and sent in one write, with UINs from 500000 to 500999, none of which is
  // in the contact list.
  for (int i = 0; i < 1000; ++i)
    strangers += TFlapServer::Frame(2, 1, TSF::UserOnline(std::to_string(500000 + i), tlvs, 2));
  Service.BOS.SendRaw(strangers, Conn());
  // Sent after the strangers, so its event proves that they have all been processed and that the
  // count below is final.
  Push(TSF::UserOnline("4001", tlvs, 2));
  ASSERT_TRUE(WaitLine("OnlineInfo UIN=4001"));
  ASSERT_NE(Client.DirectControl(), nullptr);
  EXPECT_NE(Client.DirectControl()->FindContactInfo(4001), nullptr);
  int kept = 0;
  for (int i = 0; i < 1000; ++i)
    kept += Client.DirectControl()->FindContactInfo(500000 + i) != nullptr;
  EXPECT_EQ(kept, 0);
}

TEST_F(IncomingTest, ServerStoredListAndChangeResults) {
  // The leading 6 is needed for the list to be accepted: further down, the same items behind a 7
  // give no event.
  std::string header = TSF::BE16(6) + TSF::BE16(3) + "\x01\x02\x03"s + TSF::BE32(0);
  // Both lengths count bytes, not letters: the group name "Друзья" has 6 letters but 12 bytes in
  // UTF-8.
  auto item = [](const std::string& Name, unsigned Group, unsigned Id, unsigned Type,
                 const std::string& TLVs) {
    return TSF::BE16(static_cast<unsigned>(Name.size())) + Name + TSF::BE16(Group) + TSF::BE16(Id) +
           TSF::BE16(Type) + TSF::BE16(static_cast<unsigned>(TLVs.size())) + TLVs;
  };
  // Five entries go in and four come out, and Count gives the four: the one of type 4 is left out.
  // A group reports its ID as UIN, and its name is passed on to its members. A name that isn't a
  // number gives UIN 0, and an empty TLV 0x66 means not authorized.
  std::string items = item("Друзья", 5, 0, 1, "") +
                      item("1001", 5, 11, 0, TSF::TLV(0x131, "Вася") + TSF::TLV(0x13A, "+7900")) +
                      item("bob", 5, 12, 0, TSF::TLV(0x66, "")) + item("x", 0, 13, 4, "") +
                      item("2002", 0, 14, 14, "");
  Push(TSF::Snac(0x13, 0x06, header + TSF::BE16(5) + items + TSF::BE32(0)));
  ASSERT_TRUE(WaitLine("ServerListItem", 4));
  EXPECT_EQ(Lines,
            (std::vector<std::string>{"ServerListRecv Count=4",
                                      "ServerListItem UIN=5 Nick=\"\" ItemType=1 ItemID=0 "
                                      "GroupID=5 GroupName=Друзья Cellular=\"\" Authorized=true",
                                      "ServerListItem UIN=1001 Nick=Вася ItemType=0 ItemID=11 "
                                      "GroupID=5 GroupName=Друзья Cellular=+7900 Authorized=true",
                                      "ServerListItem UIN=0 Nick=\"\" ItemType=0 ItemID=12 "
                                      "GroupID=5 GroupName=Друзья Cellular=\"\" Authorized=false",
                                      "ServerListItem UIN=2002 Nick=\"\" ItemType=14 ItemID=14 "
                                      "GroupID=0 GroupName=\"\" Cellular=\"\" Authorized=true"}));
  Lines.clear();
  Expect(TSF::Snac(0x13, 0x06, TSF::BE16(7) + items), "");
  // An empty list is reported (a new account's, or the last entry removed).
  Expect(TSF::Snac(0x13, 0x06, header + TSF::BE16(0)), "ServerListRecv Count=0");
  // Codes 0, 2, 3 and 14 are passed on unchanged; the others tried, 12 and 1, are both reported as
  // 10.
  for (auto [code, reported] : {std::pair{0, 0}, {2, 2}, {3, 3}, {14, 14}, {0x0C, 10}, {1, 10}})
    Expect(TSF::Snac(0x13, 0x0E,
                     TSF::BE16(0) + TSF::TLV(1, "") + TSF::BE16(static_cast<unsigned>(code))),
           "SSLChangeResponse ErrorCode=" + std::to_string(reported));
}

TEST_F(IncomingTest, InfoRepliesCarryTheUINOfTheirRequest) {
  // The two requests take meta sequences 3 and 4. A reply is matched by that number, so 4 belongs
  // to 222 even though it arrives first.
  Client.RequestInfo(111);
  Client.RequestInfo(222);
  ASSERT_TRUE(WaitSent(0x15, 0x02, 3, Conn()));
  std::string general;
  for (const char* t :
       {"nick", "first", "last", "e@x", "city", "st", "ph", "fax", "street", "cell", "zip"})
    general += TSF::TextZ(t);
  general += TSF::LE16(7) + "\x03\x01"s;
  // Replies in the other order: each carries its own request's UIN.
  Push(TSF::InfoReply(TestUIN, 4, 0xE6, "\x0A"s + TSF::TextZ("second")));
  Push(TSF::InfoReply(TestUIN, 3, 0xC8, "\x0A"s + general));
  // No request used sequence 9: the reply is still reported, but with an empty UIN.
  Push(TSF::InfoReply(TestUIN, 9, 0xE6, "\x0A"s + TSF::TextZ("nobody asked")));
  ASSERT_TRUE(WaitLine("UserInfoAbout", 2));
  EXPECT_EQ(
      Lines,
      (std::vector<std::string>{
          "UserInfoAbout UIN=222 About=second",
          "UserGeneralInfo UIN=111 NickName=nick FirstName=first LastName=last Email=e@x City=city "
          "State=st Phone=ph Fax=fax Street=street Cellular=cell Zip=zip Country=Russia TimeZone=3 "
          "PublishEmail=true",
          "UserInfoAbout UIN=\"\" About=\"nobody asked\""}));
}

// Runs through the reply subtypes, where a first byte of 0x0A means success. Sequence 50 belongs
// to no request, so the info events have an empty UIN, while a found user's UIN comes from the
// data.
TEST_F(IncomingTest, EveryMetaReply) {
  std::string work;
  for (const char* t : {"wc", "ws", "wp", "wf", "addr", "wz"}) work += TSF::TextZ(t);
  work += TSF::LE16(1) + TSF::TextZ("Acme") + TSF::TextZ("R&D") + TSF::TextZ("boss") +
          TSF::LE16(5) + TSF::TextZ("http://acme");
  std::string smsXml =
      "<ack><source>ICQ</source><deliverable>Yes</deliverable><network>MTS</network>"
      "<message_id>42</message_id></ack>";
  // The zero byte after the strings gives Authorize=true, so the flag is inverted. Then come
  // status 1, gender 2 and age 0x1E, which is 30. Subtype 0x01A4 leaves the search open and 0x01AE
  // completes it.
  std::string found = TSF::LE16(0) + TSF::LE32(5005) + TSF::TextZ("nick") + TSF::TextZ("f") +
                      TSF::TextZ("l") + TSF::TextZ("m@x") + "\x00"s + TSF::LE16(1) + "\x02\x1E"s;
  // Data with zero bytes needs the "s" suffix or a helper, because a plain literal would be cut at
  // the first zero.
  struct {
    unsigned Sub;
    std::string Data;
    std::string Expected;
  } cases[] = {
      {0x0001, "", "SMSRefused"},
      {0x0064, "\x0A", "InfoChanged InfoType=0 ChangedOk=true"},
      {0x0078, "\x14", "InfoChanged InfoType=1 ChangedOk=false"},
      {0x0082, "\x0A", "InfoChanged InfoType=2 ChangedOk=true"},
      {0x00AA, "\x0A", "InfoChanged InfoType=3 ChangedOk=true"},
      {0x00A0, "", "AuthorizationChangedOk"},
      {0x00B4, "\x14", "UnregisterBadPassword"},
      {0x00B4, "\x32", ""},
      {0x0096,
       "\x0A"s + std::string(12, '\0') + TSF::LE16(static_cast<unsigned>(smsXml.size())) + smsXml,
       "SMSAck Source=ICQ Network=MTS MsgId=42 Deliverable=true"},
      {0x0096, "\x0A"s + std::string(12, '\0') + TSF::LE16(5) + "<x/>.",
       "SMSAck Source=\"\" Network=\"\" MsgId=\"\" Deliverable=false"},
      {0x00D2, "\x0A"s + work,
       "UserWorkInfo UIN=\"\" WCity=wc WState=ws WPhone=wp WFax=wf FAddress=addr WZip=wz "
       "WCountry=USA "
       "WCompany=Acme WDepartment=R&D WPosition=boss WOccupation=Computers WHomePage=http://acme"},
      {0x00C8, "\x32", ""},
      {0x00DC,
       "\x0A"s + TSF::LE16(30) + "\x02"s + TSF::TextZ("hp") + TSF::LE16(1990) +
           "\x0C\x1F\x26\x0C\xFF"s,
       "UserInfoMore UIN=\"\" Age=30 Gender=2 HomePage=hp BirthYear=1990 BirthMonth=12 BirthDay=31 "
       "Lang1=Russian Lang2=English Lang3=Unknown"},
      {0x00EB, "\x0A\x02\x00"s + TSF::TextZ("a@x") + "\x01"s + TSF::TextZ("b@x"),
       "UserInfoMoreEmails UIN=\"\" Emails=\"a@x; b@x\""},
      {0x00F0,
       "\x0A\x02"s + TSF::LE16(100) + TSF::TextZ("oils") + TSF::LE16(113) + TSF::TextZ("jazz"),
       "UserInfoInterests UIN=\"\" Interests=\"Art=oils; Music=jazz\""},
      {0x00FA,
       "\x0A\x01"s + TSF::LE16(303) + TSF::TextZ("MSU") + "\x01"s + TSF::LE16(217) +
           TSF::TextZ("x"),
       "UserInfoBackground UIN=\"\" Pasts=University=MSU Affiliations=Union=x"},
      {0x00FA, "\x0A\x01"s + TSF::LE16(0x1FFF) + TSF::TextZ("MSU") + "\x00"s, ""},
      {0x01A4, "\x0A"s + found,
       "UserFound UIN=5005 Nick=nick FirstName=f LastName=l Email=m@x Status=1 Gender=2 Age=30 "
       "SearchComplete=false Authorize=true"},
      {0x01AE, "\x0A"s + found,
       "UserFound UIN=5005 Nick=nick FirstName=f LastName=l Email=m@x Status=1 Gender=2 Age=30 "
       "SearchComplete=true Authorize=true"},
      {0x01AE, "\x32", "UserNotFound"},
      {0x0366, "\x0A"s + TSF::LE32(6006),
       "UserFound UIN=6006 Nick=\"\" FirstName=\"\" LastName=\"\" Email=\"\" Status=0 Gender=0 "
       "Age=0 "
       "SearchComplete=true Authorize=false"},
      {0x0366, "\x14", "UserNotFound"},
      {0x0104,
       "\x0A"s + TSF::TextZ("n") + TSF::TextZ("f") + TSF::TextZ("l") + TSF::TextZ("e") + "\x00"s,
       "UserInfoShort UIN=\"\" NickName=n FirstName=f LastName=l Email=e UserFound=true "
       "AuthRequired=true"},
      {0x0104, "\x14",
       "UserInfoShort UIN=\"\" NickName=\"\" FirstName=\"\" LastName=\"\" Email=\"\" "
       "UserFound=false "
       "AuthRequired=false"},
      {0x7777, "\x0A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    Expect(TSF::InfoReply(TestUIN, 50, static_cast<std::uint16_t>(c.Sub), c.Data), c.Expected);
  }
  size_t signOffs = 0;
  // Stands after the table because success makes the client sign off, which would leave later rows
  // without a session.
  Expect(TSF::InfoReply(TestUIN, 50, 0xB4, "\x0A"), "UnregisterOk");
  ASSERT_TRUE(WaitFor([&] {
    signOffs = 0;
    // A sign-off is a bare 6-byte header on channel 1; frames on that channel that carry data are
    // longer. The counter restarts on each poll because the whole list is read again.
    for (const auto& f : Service.BOS.Frames(Conn())) signOffs += f.size() == 6 && f[1] == 1;
    return signOffs == 1;
  }));
}

}  // namespace
}  // namespace zv
