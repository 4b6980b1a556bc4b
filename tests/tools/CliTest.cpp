/*
 * Tests the command-line client by running the program at ZV_CLI_PATH: a test sends commands
 * through TCli, waits for the lines printed and checks what reached the other end. That end is
 * either a TICQServerFixture, whose recorded frames are compared with expected bytes, or a
 * zorvik-server in a TServerRunner, where CliPairTest signs on two clients that talk to each
 * other. WaitFor pumps the main loop while a test waits. The escaping test alone needs no process
 * and calls Pair directly.
 */
#include "tools/EventPrinter.h"
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "protocol/RawPacket.h"
#include "tests/support/ClassicPeer.h"
#include "tests/support/CliProcess.h"
#include "tests/support/ICQServerFixture.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
using namespace std::string_literals;
using TSF = TICQServerFixture;

// The password is not among the arguments; tests hand it to TCli separately.
std::vector<std::string> Args(const TICQServerFixture& S, std::uint32_t UIN) {
  return {"--server", "127.0.0.1",         "--port",    std::to_string(S.Login.Port()),
          "--uin",    std::to_string(UIN), "--timeout", "10"};
}

// What a peer sends never reaches the terminal as a control: C0, DEL, C1 (CSI, OSC, ST) and
// the bidirectional overrides are written as escapes.
TEST(ZorvikCliLines, ControlsInValuesAreEscaped) {
  struct {
    std::string In, Out;
  } cases[] = {
      {"plain", "Msg=plain"},
      {"a b", "Msg=\"a b\""},
      {"\x1B[2J", "Msg=\"\\x1b[2J\""},
      {"del\x7F", "Msg=\"del\\x7f\""},
      {"\xC2\x9B"
       "2J",
       "Msg=\"\\u009b2J\""},
      {"\xC2\x9D"
       "0;t\xC2\x9C",
       "Msg=\"\\u009d0;t\\u009c\""},
      {"pay \xE2\x80\xAE"
       "001$",
       "Msg=\"pay \\u202e001$\""},
      {"\xE2\x81\xA6"
       "x",
       "Msg=\"\\u2066x\""},
      {"Привет \xC2\xA0!", "Msg=\"Привет \xC2\xA0!\""},  // U+00A0 is printable
  };
  for (const auto& c : cases) EXPECT_EQ(Pair("Msg", c.In), c.Out) << c.In;
}

TEST(ZorvikCli, SignsOnAndExchangesMessages) {
  TICQServerFixture service;
  service.AddAccount(123456, UTF8ToCodePage("пароль"));  // the service keeps it as sent
  TCli cli(ZV_CLI_PATH, Args(service, 123456), "пароль");
  ASSERT_TRUE(cli.WaitLine("Login"));
  // The password left in the network code page, scrambled.
  ASSERT_FALSE(service.Login.Frames().empty());
  // The frame is searched rather than compared as a whole, since it may hold other fields around
  // the password.
  EXPECT_NE(service.Login.Frames()[0].find(TSF::TLV(2, ScramblePassword(UTF8ToCodePage("пароль")))),
            std::string::npos);

  // The text arrives in the network code page and has to be printed as UTF-8, so this covers
  // decoding as the message sent below covers encoding.
  service.BOS.SendFrame(2, TSF::Channel1Message("1001", UTF8ToCodePage("Привет")));
  EXPECT_TRUE(cli.WaitLine("MessageRecv UIN=1001 Msg=Привет"));

  cli.Send("msg 1001 Привет, мир");
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& f : service.BOS.Frames())
      if (TSF::IsSnac(f, 0x04, 0x06)) return true;
    return false;
  }));
  // Filled only after the wait above has seen a matching frame. The s suffix on the prefix
  // compared below keeps its zero bytes; as a plain C string it would end before the first of
  // them.
  std::string sent;
  for (const auto& f : service.BOS.Frames())
    if (TSF::IsSnac(f, 0x04, 0x06)) sent = f;
  // Cyrillic goes out as UCS-2 (character set 2).
  EXPECT_NE(sent.find("\x00\x02\x00\x00"s + UTF8ToUTF16BE("Привет, мир")), std::string::npos);

  // A bad command costs one error line and not the session: the client still obeys quit afterwards
  // and exits with 0.
  cli.Send("frobnicate now");
  EXPECT_TRUE(cli.WaitLine("error: unknown command frobnicate (try help)"));
  cli.Send("msg notanumber hi");
  EXPECT_TRUE(cli.WaitLine("error: usage: msg UIN TEXT"));
  cli.Send("quit");
  ASSERT_TRUE(WaitFor([&] { return cli.Exited(); }));
  EXPECT_EQ(cli.Status, 0);
}

TEST(ZorvikCli, FailedSignOnExitsWithAnError) {
  TICQServerFixture service;
  service.AddAccount(123456, "right");
  TCli cli(ZV_CLI_PATH, Args(service, 123456), "wrong");
  ASSERT_TRUE(WaitFor([&] { return cli.Exited(); }));
  EXPECT_NE(cli.Status, 0);
  auto lines = cli.Lines();
  // The whole output is compared, so a stray Login or a second failure line would fail the test
  // too.
  EXPECT_EQ(lines, (std::vector<std::string>{"Error ErrorType=6 ErrorMsg=\"Bad password\"",
                                             "ConnectionFailed"}));
}

TEST(ZorvikCli, EndOfInputEndsTheSession) {
  TICQServerFixture service;
  service.AddAccount(7, "pw");
  TCli cli(ZV_CLI_PATH, Args(service, 7), "pw");
  // Sent without waiting for Login, and the input is closed right after it, so the client has to
  // keep the command until it is signed on and carry it out before it ends.
  cli.Send("status away");
  cli.CloseInput();
  ASSERT_TRUE(WaitFor([&] { return cli.Exited(); }));
  EXPECT_EQ(cli.Status, 0);
  bool statusSent = false;
  // All frames are looked through, because the sign-on sends a (01,1E) of its own and only the one
  // with the away status in TLV 6 counts.
  for (const auto& f : service.BOS.Frames())
    statusSent |= TSF::IsSnac(f, 0x01, 0x1E) && TSF::SnacData(f) == TSF::TLV(6, TSF::BE32(1));
  EXPECT_TRUE(statusSent);
}

TEST(ZorvikCli, ServerStoredListCommandsAndTheAwayText) {
  TICQServerFixture service;
  service.AddAccount(7, "pw");
  auto args = Args(service, 7);
  args.insert(args.end(), {"--auto-away", "обед"});
  TCli cli(ZV_CLI_PATH, args, "pw");
  ASSERT_TRUE(cli.WaitLine("Login"));
  // The sign-on's last frame, the offline-message request, has reached the service.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& f : service.BOS.Frames())
      if (TSF::IsSnac(f, 0x15, 0x02)) return true;
    return false;
  }));
  // Each command is one change between an edit start (13,11) and an edit end (13,12).
  struct {
    const char* Command;
    std::uint16_t SubType;  // of the change
    // The layout is name length, name, group, item, type, length of the attributes, then the
    // attributes. Lengths are in UTF-8 bytes: the six letters of the group name make 12. The
    // contact's name is 8 bytes and its TLV header 4, which gives 12, and the empty TLV 0x66 that
    // "auth" adds brings it to 16. An ignore entry has type 14 and a visible entry type 2.
    std::string Data;       // the change's SNAC data
  } cases[] = {
      {"ssl-add-group Друзья 5", 0x08,
       TSF::BE16(12) + "Друзья" + TSF::BE16(5) + TSF::BE16(0) + TSF::BE16(1) + TSF::BE16(0)},
      {"ssl-add-contact 5 11 1001 Вася auth", 0x08,
       TSF::BE16(4) + "1001" + TSF::BE16(5) + TSF::BE16(11) + TSF::BE16(0) + TSF::BE16(16) +
           TSF::TLV(0x131, "Вася") + TSF::TLV(0x66, "")},
      {"ssl-del-contact 5 11 1001 Вася", 0x0A,
       TSF::BE16(4) + "1001" + TSF::BE16(5) + TSF::BE16(11) + TSF::BE16(0) + TSF::BE16(12) +
           TSF::TLV(0x131, "Вася")},
      {"ssl-add-entry 21 1002 ignore", 0x08,
       TSF::BE16(4) + "1002" + TSF::BE16(0) + TSF::BE16(21) + TSF::BE16(14) + TSF::BE16(0)},
      {"ssl-del-entry 22 1003 visible", 0x0A,
       TSF::BE16(4) + "1003" + TSF::BE16(0) + TSF::BE16(22) + TSF::BE16(2) + TSF::BE16(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    // Frames past this count belong to the command. That is why the sign-on's last frame was
    // awaited above: arriving late, it would be taken for the edit start.
    size_t before = service.BOS.Frames().size();
    cli.Send(c.Command);
    std::vector<std::string> frames;
    ASSERT_TRUE(WaitFor([&] {
      auto all = service.BOS.Frames();
      frames.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      return frames.size() >= 3;
    }));
    // The wait ends at three or more frames, so the exact count is checked separately to catch an
    // extra one that is already there.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(TSF::IsSnac(frames[0], 0x13, 0x11));
    EXPECT_TRUE(TSF::IsSnac(frames[1], 0x13, c.SubType));
    EXPECT_EQ(TSF::SnacData(frames[1]), c.Data);
    EXPECT_TRUE(TSF::IsSnac(frames[2], 0x13, 0x12));
  }
  // In turn: a missing group number, an item that is not a number, a last word other than auth, an
  // unknown list and a UIN of zero.
  for (const char* bad : {"ssl-add-group Друзья", "ssl-add-contact 5 x 1001 Вася",
                          "ssl-add-contact 5 1 1001 Вася please", "ssl-add-entry 1 1002 friends",
                          "ssl-del-entry 1 0 visible"}) {
    size_t before = cli.Lines().size();
    cli.Send(bad);
    ASSERT_TRUE(WaitFor([&] { return cli.Lines().size() > before; })) << bad;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    EXPECT_EQ(cli.Lines()[before].rfind("error: usage: ssl-", 0), 0u) << cli.Lines()[before];
  }
  // An away-message request is answered with the --auto-away text.
  service.BOS.SendFrame(
      2, TSF::Channel2Message("1001", 3, 0xE8, "\x03\x00\x00\x00\x00"s + TSF::TextZ("")));
  std::string ack;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& f : service.BOS.Frames())
      if (TSF::IsSnac(f, 0x04, 0x0B)) ack = TSF::SnacData(f);
    return !ack.empty();
  }));
  // The away text closes the answer. Its four letters are four bytes in the code page, and TextZ
  // brings them to the seven compared here.
  EXPECT_EQ(ack.substr(ack.size() - 7), TSF::TextZ(UTF8ToCodePage("обед")));
}

// A classic peer offers files through the server; the client answers through it, and on
// acceptance the peer opens the file connection with its own cookie.
TEST(ZorvikCli, OffersThroughTheServerAreDeclinedAndAcceptedThroughIt) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
  // array.
  char tmpl[] = "/tmp/zv-cli-relay-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  TICQServerFixture service;
  service.AddAccount(7, "pw");
  TCli cli(ZV_CLI_PATH, Args(service, 7), "pw");
  ASSERT_TRUE(cli.WaitLine("Login"));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& f : service.BOS.Frames())
      if (TSF::IsSnac(f, 0x01, 0x1E)) return true;
    return false;
  }));
  TClassicPeer peer(4242, 0);
  cli.Send("add-contact 4242");  // a contact's notices keep its direct-connection data
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& f : service.BOS.Frames())
      if (TSF::IsSnac(f, 0x03, 0x04)) return true;
    return false;
  }));
  // The notice carries the peer's direct-connection data in TLV 0x0C. Waiting for the StatusChange
  // line makes sure that the client has handled it before an offer arrives.
  service.BOS.SendFrame(
      2, TSF::UserOnline("4242", TSF::TLV(0x06, TSF::BE32(0)) + TSF::TLV(0x0C, peer.DCInfo()), 2));
  ASSERT_FALSE(cli.WaitPrefix("StatusChange UIN=4242").empty());
  // The newest relayed answer of the client: its SNAC data.
  auto answer = [&](std::uint16_t SubType, std::size_t Before) {
    // Before is the frame count taken ahead of the offer, so older answers cannot match. When none
    // comes before the deadline the result is empty, which the callers' size checks turn into a
    // failure.
    std::string data;
    WaitFor([&] {
      auto frames = service.BOS.Frames();
      for (std::size_t i = Before; i < frames.size(); ++i)
        if (TSF::IsSnac(frames[i], 0x04, SubType)) data = TSF::SnacData(frames[i]);
      return !data.empty();
    });
    return data;
  };
  const std::string offer = TClassicPeer::FileRequestFields("report", "report.txt", 3000);
  const std::string content(3000, 'r');

  std::size_t before = service.BOS.Frames().size();
  service.BOS.SendFrame(2, TSF::Channel2Message("4242", 11, 0x1A, offer.substr(1)));
  EXPECT_FALSE(cli.WaitPrefix("FTRequest ThroughServer=true").empty());
  cli.Send("decline-file 4242 busy");
  std::string declined = answer(0x0B, before);
  // Cookie, channel, UIN, reason code, then the message block.
  ASSERT_GT(declined.size(), 8u + 2 + 5 + 2 + 45);
  // The fields before the message are 8 bytes of cookie, 2 of channel, 5 of UIN (a length byte and
  // the four digits of 4242), 2 of reason code and 45 of the block's header, so the message starts
  // at byte 62.
  auto refusal = TClassicPeer::ReadMessage(declined.substr(8 + 2 + 5 + 2 + 45));
  EXPECT_EQ(refusal.Status, 1);
  EXPECT_EQ(refusal.Text, "busy");

  before = service.BOS.Frames().size();
  service.BOS.SendFrame(2, TSF::Channel2Message("4242", 12, 0x1A, offer.substr(1)));
  // The line of the declined offer is still among the lines, so only a count of two shows that the
  // second offer has come in.
  ASSERT_TRUE(WaitFor([&] {
    int n = 0;
    for (const auto& l : cli.Lines()) n += l.rfind("FTRequest ThroughServer=true", 0) == 0;
    return n == 2;
  }));
  cli.Send("accept-file 4242 " + dir);
  // Acceptance is a message of its own (04,06), not an answer (04,0B) like the refusal, so no
  // reason code follows the UIN and the TLVs start at byte 15. TLV 5 holds the rendezvous data,
  // whose own TLVs come after 26 bytes: type 2, cookie 8, capability 16. TLV 0x2711 among them
  // holds the block.
  std::string accepted = answer(0x06, before);
  std::string rendezvous = TLVValue(accepted, 8 + 2 + 5, 0x05);
  std::string block = TLVValue(rendezvous, 26, 0x2711);
  ASSERT_GT(block.size(), 45u);
  auto fields = TClassicPeer::ReadMessage(block.substr(45));
  EXPECT_EQ(fields.Status, 0);
  // The client listens for the file and names its port in the answer; the peer is the side that
  // connects.
  ASSERT_NE(fields.Port, 0);
  ASSERT_TRUE(peer.Connect(fields.Port) && peer.ConnectHandshake(7, 0, false) &&
              peer.SendFile("report.txt", content))
      << peer.Error;
  EXPECT_TRUE(cli.WaitLine("FileSaved Path=" + dir + "/report.txt Bytes=3000"));
  std::ifstream got(dir + "/report.txt");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 3000-byte strings.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(got), {}) == content);
  fs::remove_all(dir);
}

TEST(ZorvikCli, RegistersANewUIN) {
  TICQServerFixture service;
  service.NextNewUIN = 555000;
  TCli cli(ZV_CLI_PATH,
           {"--server", "127.0.0.1", "--port", std::to_string(service.Login.Port()), "--register"},
           "newpass");
  // No quit is sent: the client has to exit by itself once it has its number, with that one line
  // as its entire output.
  ASSERT_TRUE(WaitFor([&] { return cli.Exited(); }));
  EXPECT_EQ(cli.Status, 0);
  EXPECT_EQ(cli.Lines(), (std::vector<std::string>{"NewUINRegistered UIN=555000"}));
}

// List changes piped in and then quit: every answer is reported before the client goes, and
// the session ends with one line, not with failures.
TEST(ZorvikCli, QuitWaitsForTheListAnswersAndEndsWithOneLine) {
  TServerRunner server;
  server.AddUser(300001, "pw");
  TCli cli(ZV_CLI_PATH,
           {"--server", "127.0.0.1", "--port", std::to_string(server.Port()), "--uin", "300001",
            "--timeout", "10"},
           "pw");
  std::string script;
  for (int i = 1; i <= 6; ++i)
    script += "ssl-add-group g" + std::to_string(i) + " " + std::to_string(i) + "\n";
  // The quit follows directly on the six commands, without waiting for any answer, so the client
  // has to hold it back until all six responses are printed.
  cli.Send(script + "quit");
  ASSERT_TRUE(WaitFor([&] { return cli.Exited(); }));
  EXPECT_EQ(cli.Status, 0);
  auto lines = cli.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SSLChangeResponse ErrorCode=0"), 6);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ConnectionFailed"), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "LogOff");
}

// Two clients signed on to zorvik-server, each with the other in its list, and a folder of
// their own that goes with the test.
class CliPairTest : public ::testing::Test {
 protected:
  // The server already runs when this body starts. Each AddUser stops it and starts it again on
  // the same port, so Start can read the port later.
  CliPairTest() {
    Server.AddUser(300001, "pw");
    Server.AddUser(300002, "pw");
    char tmpl[] = "/tmp/zv-cli-files-XXXXXX";
    Dir = mkdtemp(tmpl);
  }
  ~CliPairTest() override { std::filesystem::remove_all(Dir); }
  // Starts both; BExtra goes to the second one's command line.
  void Start(const std::vector<std::string>& BExtra = {}) {
    auto args = [&](std::uint32_t UIN) {
      return std::vector<std::string>{
          "--server", "127.0.0.1",         "--port",    std::to_string(Server.Port()),
          "--uin",    std::to_string(UIN), "--timeout", "10"};
    };
    std::vector<std::string> bArgs = args(300002);
    bArgs.insert(bArgs.end(), BExtra.begin(), BExtra.end());
    A = std::make_unique<TCli>(ZV_CLI_PATH, args(300001), "pw");
    B = std::make_unique<TCli>(ZV_CLI_PATH, bArgs, "pw");
    // A failed ASSERT returns from Start only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to end the test as well.
    ASSERT_TRUE(A->WaitLine("Login"));
    ASSERT_TRUE(B->WaitLine("Login"));
    A->Send("add-contact 300002");
    B->Send("add-contact 300001");
    ASSERT_FALSE(A->WaitPrefix("StatusChange UIN=300002").empty());
    ASSERT_FALSE(B->WaitPrefix("StatusChange UIN=300001").empty());
    // Each shows the other its direct-connection port only once both lists hold each other:
    // until then a file goes by OFT, as to a contact that announced none.
    auto announced = [](TCli& C, const std::string& UIN) {
      return WaitFor([&] {
        // An early OnlineInfo line with Port=0 is passed over, and the wait goes on until a later
        // one brings a real port.
        for (const auto& l : C.Lines())
          if (l.rfind("OnlineInfo UIN=" + UIN + " Port=", 0) == 0 &&
              l.find(" Port=0 ") == std::string::npos)
            return true;
        return false;
      });
    };
    ASSERT_TRUE(announced(*A, "300002"));
    ASSERT_TRUE(announced(*B, "300001"));
  }
  TServerRunner Server;
  std::string Dir;
  // Declared after Server, so the clients are destroyed before the server they are signed on to.
  std::unique_ptr<TCli> A, B;
};

TEST_F(CliPairTest, DirectMessagesAndFilesBetweenTwoClients) {
  namespace fs = std::filesystem;
  const std::string dir = Dir;
  fs::create_directory(dir + "/in");
  const std::string file = dir + "/notes.txt";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a client reads it.
  std::ofstream(file) << "direct file contents\n";
  ASSERT_NO_FATAL_FAILURE(Start());
  TCli& a = *A;
  TCli& b = *B;

  a.Send("dmsg 300002 hello directly");
  std::string sent = a.WaitPrefix("DirectSent UIN=300002 ID=");
  ASSERT_FALSE(sent.empty()) << "no direct connection";
  EXPECT_TRUE(b.WaitLine("MessageRecv UIN=300001 Msg=\"hello directly\""));
  // The acknowledgement has to carry the ID of this very message: everything from "ID=" to the end
  // of the DirectSent line is reused in the expected one.
  EXPECT_TRUE(a.WaitLine("DirectPacketAck " + sent.substr(sent.find("ID="))));
  // Any script, directly and through the server.
  a.Send("dmsg 300002 日本 😀");
  EXPECT_TRUE(b.WaitLine("MessageRecv UIN=300001 Msg=\"日本 😀\""));
  b.Send("msg 300001 Ελληνικά 👍");
  EXPECT_TRUE(a.WaitLine("MessageRecv UIN=300002 Msg=\"Ελληνικά 👍\""));
  a.Send("dcontacts 300002 5=Eve 6=Ева😀");
  EXPECT_TRUE(b.WaitLine("ContactListRecv UIN=300001 ContactList=\"5=Eve; 6=Ева😀\""));
  a.Send("daway 300002");
  EXPECT_FALSE(a.WaitPrefix("AutoMsgResponse UIN=300002").empty());

  // An offer answered by hand: declined, then accepted into a folder.
  a.Send("sendfile 300002 notes " + file);
  EXPECT_FALSE(b.WaitPrefix("FTRequest ThroughServer=false").empty());
  b.Send("decline-file 300001 busy");
  // The first decline uses up the offer, so the second finds none and gets the error.
  b.Send("decline-file 300001 again");
  EXPECT_TRUE(b.WaitLine("error: no file offer from 300001"));
  a.Send("sendfile 300002 notes " + file);
  ASSERT_TRUE(WaitFor([&] {
    int n = 0;
    for (const auto& l : b.Lines()) n += l.rfind("FTRequest", 0) == 0;
    return n == 2;
  }));
  b.Send("accept-file 300001 " + dir + "/in");
  // The 21 bytes are the 20 characters of the text and its newline.
  EXPECT_TRUE(b.WaitLine("FileSaved Path=" + dir + "/in/notes.txt Bytes=21"));
  EXPECT_TRUE(a.WaitLine("SendFileFinish UIN=300002 FileName=notes.txt Aborted=false"));
  std::ifstream got(dir + "/in/notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "direct file contents\n");

  a.Send("sendfile 300002 x /no/such/file");
  EXPECT_TRUE(a.WaitLine("error: cannot offer the files (missing, too large, or no connection)"));
  a.Send("quit");
  b.Send("quit");
  EXPECT_TRUE(WaitFor([&] { return a.Exited() && b.Exited(); }));
}

TEST_F(CliPairTest, AcceptFilesOptionTakesEveryOffer) {
  namespace fs = std::filesystem;
  const std::string dir = Dir;
  // The offered file lies in the folder that B saves into, so its own name is taken there too.
  // With "a (1).bin" also present, the first free name is "a (2).bin".
  const std::string file = dir + "/a.bin";
  std::ofstream(file) << std::string(20000, 'z');
  std::ofstream(dir + "/a (1).bin") << "x";  // taken: the file comes in as "a (2).bin"
  std::ofstream(dir + "/a.bin.part") << "x";
  ASSERT_NO_FATAL_FAILURE(Start({"--accept-files", dir}));
  TCli& a = *A;
  TCli& b = *B;
  a.Send("sendfile 300002 - " + file);
  // The sender's own copy and the existing names stay; progress comes as bytes so far.
  EXPECT_TRUE(b.WaitLine("FileSaved Path=\"" + dir + "/a (2).bin\" Bytes=20000"));
  EXPECT_TRUE(b.WaitLine("FTFileData UIN=300001 Received=8191 FileSize=20000 LastPacket=false"));
  EXPECT_TRUE(a.WaitLine("SendFileData UIN=300002 Sent=20000 FileSize=20000"));
  EXPECT_EQ(fs::file_size(file), 20000u);
  EXPECT_EQ(fs::file_size(dir + "/a (1).bin"), 1u);
  EXPECT_EQ(fs::file_size(dir + "/a (2).bin"), 20000u);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// Files as today's clients send them (OFT), by the user's pick: offered, declined, then accepted
// into a folder.
class CliOFTTest : public CliPairTest {};

TEST_F(CliOFTTest, AnOfferDeclinedThenAccepted) {
  namespace fs = std::filesystem;
  const std::string dir = Dir;
  fs::create_directory(dir + "/in");
  const std::string file = dir + "/report.pdf";
  std::ofstream(file) << std::string(50000, 'r');
  ASSERT_NO_FATAL_FAILURE(Start());
  TCli& a = *A;
  TCli& b = *B;
  a.Send("sendfile-oft 300002 " + file);
  EXPECT_TRUE(a.WaitLine("FileOffered UIN=300002 Kind=oft"));
  EXPECT_TRUE(b.WaitLine("OFTOffer UIN=300001 FileName=report.pdf TotalSize=50000 FileCount=1"));
  b.Send("decline-file 300001");
  // A refusal reaches the sender as a finished transfer with Completed=false, not as an error
  // line.
  EXPECT_TRUE(a.WaitLine("OFTFinish UIN=300002 Sending=true Completed=false Detail=declined"));
  a.Send("sendfile-oft 300002 " + file);
  // The declined offer left one such line, so the second has to be counted before accepting.
  ASSERT_TRUE(WaitFor([&] {
    int n = 0;
    for (const auto& l : b.Lines()) n += l.rfind("OFTOffer", 0) == 0;
    return n == 2;
  }));
  b.Send("accept-file 300001 " + dir + "/in");
  // Detail differs by side: the receiver gets the path of the saved file, the sender an empty
  // value.
  EXPECT_TRUE(b.WaitLine("OFTFinish UIN=300001 Sending=false Completed=true Detail=" + dir +
                         "/in/report.pdf"));
  EXPECT_TRUE(a.WaitLine("OFTFinish UIN=300002 Sending=true Completed=true Detail=\"\""));
  EXPECT_EQ(fs::file_size(dir + "/in/report.pdf"), 50000u);
  // Both sides have reported the end by now, so there is no transfer left to cancel and the
  // command has to say so.
  a.Send("cancel-file 300002");
  EXPECT_TRUE(a.WaitLine("error: no file transfer with 300002"));
}

}  // namespace
}  // namespace zv
