/*
 * Drives the engine's sign-on against local servers, from the login service over the redirect to
 * the session server, and checks both the frames sent and the events reported. The fixture's mode
 * decides how the login service answers: redirect, refusal, a scripted reply or silence. Each test
 * sets mode and client options before it calls Login, then waits for a frame, a line or a timer
 * state before it compares. Other tests end the connection from either side, run out the time
 * limit, go through the HTTP gateway or destroy the engine inside an event.
 */
#include <string>
#include <vector>

#include "protocol/PacketNames.h"
#include "tests/engine/ClientTestSupport.h"
#include "tests/engine/NestedLoopScenario.h"
#include "tests/support/GatewayFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/Probes.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
using namespace std::string_literals;
using TSF = TICQServerFixture;

// The sequence number is big-endian in bytes 2 and 3: 01 2C gives 300. The casts matter where char
// is signed, because a byte such as 0xFF would otherwise spread its sign over the upper half.
std::uint16_t SeqOf(const std::string& Frame) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(Frame[2]) << 8 |
                                    static_cast<unsigned char>(Frame[3]));
}

// Only channel 2 carries SNACs with a family and subtype to look up. Frames of other channels are
// named by their number, such as "channel1".
std::string NameOf(const std::string& Frame) {
  if (Frame[1] != 2) return "channel" + std::to_string(Frame[1]);
  return PacketName(static_cast<std::uint16_t>(static_cast<unsigned char>(Frame[6]) << 8 |
                                               static_cast<unsigned char>(Frame[7])),
                    static_cast<std::uint16_t>(static_cast<unsigned char>(Frame[8]) << 8 |
                                               static_cast<unsigned char>(Frame[9])));
}

TEST_F(ClientTest, WholeSignOnFrameByFrame) {
  Client.ContactList.Add("1001");
  Client.ContactList.Add("1002");
  Client.InvisibleList.Add("2001");
  // Read before the sign-on, this is the number the first frame must carry.
  const std::uint16_t first = Client.FlapSeq();
  SignOn(0x00000001);
  EXPECT_EQ(Lines, (std::vector<std::string>{"Login"}));

  auto login = Service.Login.Frames();
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[0][1], 1);  // the sign-on packet
  EXPECT_NE(login[0].find(TSF::TLV(1, "123456")), std::string::npos);
  EXPECT_NE(login[0].find(TSF::TLV(2, ScramblePassword(TestPassword))), std::string::npos);
  // After the redirect the client closes the login side with an empty channel-4 frame, which takes
  // the second number of the counter.
  EXPECT_EQ(login[1], TFlapServer::Frame(4, static_cast<std::uint16_t>(first + 1), ""));

  auto bos = Service.BOS.Frames();
  // Positions in this list are used below, so a wrong count ends the test here.
  ASSERT_EQ(bos.size(), 17u);
  std::vector<std::string> names;
  for (const auto& f : bos) names.push_back(NameOf(f));
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "channel1", "CLI_FAMILIES", "CLI_RATESREQUEST", "CLI_ACKRATES", "CLI_SETICBM",
                "CLI_REQINFO", "CLI_REQLOCATION", "CLI_REQBUDDY", "CLI_REQICBM", "CLI_REQBOS",
                "CLI_SETUSERINFO", "CLI_ADDCONTACT", "CLI_ADDCONTACT", "CLI_ADDINVISIBLE",
                "CLI_SETSTATUS", "CLI_READY", "CLI_TOICQSRV"}));
  // The session server gets the cookie the login service handed out, in place of UIN and password.
  EXPECT_EQ(bos[0], TFlapServer::Frame(1, SeqOf(bos[0]),
                                       "\x00\x00\x00\x01"s + TSF::TLV(6, Service.Cookie)));
  // Contacts are announced one to a packet here: 1001 in this frame and 1002 in the next.
  EXPECT_EQ(TSF::SnacData(bos[11]),
            "\x04"
            "1001");
  EXPECT_EQ(TSF::SnacData(bos[13]),
            "\x04"
            "2001");
  // The status packet carries the status and the direct-connection address: the server
  // connection's own end and the listening port.
  EXPECT_EQ(TSF::SnacData(bos[14]).substr(0, 8), TSF::TLV(6, TSF::BE32(1)));
  ASSERT_NE(Client.DirectControl(), nullptr);
  EXPECT_EQ(TSF::SnacData(bos[14]).substr(18, 8),
            "\x7F\x00\x00\x01"s + TSF::BE32(Client.DirectControl()->ListenPort));
  // The offline-message request: the first meta request, sequence 2, request id 0x00010002.
  EXPECT_EQ(bos[16].substr(12, 4), TSF::BE32(0x00010002));
  // The leading 8 is the length of the rest: 4 for the UIN, 2 for the command and 2 for the
  // sequence.
  EXPECT_EQ(TSF::SnacData(bos[16]),
            TSF::TLV(1, TSF::LE16(8) + TSF::LE32(TestUIN) + TSF::LE16(0x3C) + TSF::LE16(2)));
  // One counter numbers every frame, on both connections.
  std::uint16_t expect = first;
  // Both the expected number and the frame's are 16 bits wide, so the comparison still holds when
  // the counter passes 65535 and returns to 0.
  for (const auto& f : login) EXPECT_EQ(SeqOf(f), expect++);
  for (const auto& f : bos) EXPECT_EQ(SeqOf(f), expect++);
  // The counter holds the next number to be used, not the last one sent; the meta counter below
  // works alike, with 2 spent and 3 to come.
  EXPECT_EQ(Client.FlapSeq(), expect);
  EXPECT_EQ(Client.MetaSeq(), 3);
}

TEST_F(ClientTest, SecondSignOnContinuesTheCounterAndRestartsTheMetaSequence) {
  SignOn();
  Client.RequestInfo(42);
  // The offline-message request of the sign-on is the first of the two, this information request
  // the second.
  ASSERT_TRUE(WaitSent(0x15, 0x02, 2));
  Client.Disconnect();
  // Taken after the disconnect, so that anything sent while closing is already counted.
  const std::uint16_t next = Client.FlapSeq();
  SignOn();
  // Connections are numbered from 0 on each server, so 1 is the second sign-on.
  auto login = Service.Login.Frames(1);
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(SeqOf(login[0]), next);
  auto meta = Sent(0x15, 0x02, 1);
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].substr(12, 4), TSF::BE32(0x00010002));
  // Offset 12 is the meta sequence, behind 4 bytes of TLV header, 2 of length, 4 of UIN and 2 of
  // command. It is 2 again, although the first session had gone further.
  EXPECT_EQ(TSF::SnacData(meta[0]).substr(12, 2), TSF::LE16(2));
}

TEST_F(ClientTest, InvisibleStatusAnnouncesTheVisibleList) {
  Client.VisibleList.Add("3001");
  SignOn(S_INVISIBLE);
  // Exactly one of the two privacy lists is sent, chosen by the status: the visible list for an
  // invisible client.
  EXPECT_EQ(Sent(0x09, 0x05).size(), 1u);
  EXPECT_EQ(Sent(0x09, 0x07).size(), 0u);
  EXPECT_EQ(Sent(0x03, 0x04).size(), 0u);  // no contacts: no add-contact packet
}

struct TRefusal {
  TICQServerFixture::TLoginMode Mode;
  const char* Error;  // the Error line
  bool StaysUp;       // the connection is left for the server to close
};

TEST_F(ClientTest, RefusedSignOns) {
  const TRefusal cases[] = {
      {TICQServerFixture::TLoginMode::BadPassword, "Error ErrorType=6 ErrorMsg=\"Bad password\"",
       true},
      {TICQServerFixture::TLoginMode::TooOften, "Error ErrorType=6 ErrorMsg=\"Too often logins\"",
       true},
      {TICQServerFixture::TLoginMode::Malformed,
       "Error ErrorType=4 ErrorMsg=\"Received malformed login packet\"", false},
      {TICQServerFixture::TLoginMode::NoPort,
       "Error ErrorType=4 ErrorMsg=\"Received malformed login packet\"", false},
  };
  // Each Login opens a new connection to the login service, so the index of the case is also the
  // index of its connection.
  int conn = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    Lines.clear();
    Service.Mode = c.Mode;
    Client.Login(0);
    ASSERT_TRUE(WaitLine("ConnectionFailed")) << Dump();
    EXPECT_EQ(Lines, (std::vector<std::string>{c.Error, "ConnectionFailed"}));
    EXPECT_FALSE(Client.LoggedIn());
    if (c.StaysUp) {
      // The client still reads the connection: a frame the service sends now is parsed.
      bool parsed = false;
      // The handler is installed only after the failure was reported, so the flag can be raised
      // only by a frame read afterwards. Outgoing frames do not count.
      Client.OnPktParse = [&](TObject*, const void*, Cardinal, bool In) { parsed = parsed || In; };
      Service.Login.SendFrame(5, "", conn);
      EXPECT_TRUE(WaitFor([&] { return parsed; }));
      // The handler refers to a local variable of this block and must be gone before the block
      // ends.
      Client.OnPktParse = nullptr;
      EXPECT_TRUE(Service.Login.Open(conn));
    } else {
      // A malformed reply is treated differently from a refusal: the client itself closes the
      // connection.
      EXPECT_TRUE(WaitFor([&] { return !Service.Login.Open(conn); }));
    }
    EXPECT_EQ(Service.BOS.Connections(), 0);
    ++conn;
  }
}

TEST_F(ClientTest, ServerCloseIsSilentDuringSignOnAndReportedOnline) {
  Service.Mode = TICQServerFixture::TLoginMode::Silent;
  Client.ConnectionTimeout = 60;  // the close stops the sign-on timer: that is how we see it
  Client.Login(0);
  // The client's answer to the hello has arrived, so the close below falls in the middle of a
  // sign-on.
  ASSERT_TRUE(WaitFor([&] { return Service.Login.Frames().size() == 1; }));
  // Without this check the wait for a stopped timer would also pass if the timer had never run.
  ASSERT_TRUE(TICQClientProbe::SignOnTimerRunning(Client));
  Service.Login.Close();
  ASSERT_TRUE(WaitFor([&] { return !TICQClientProbe::SignOnTimerRunning(Client); }));
  EXPECT_TRUE(Lines.empty()) << Dump();

  Service.Mode = TICQServerFixture::TLoginMode::Redirect;
  SignOn();
  Service.BOS.Close();
  ASSERT_TRUE(WaitLine("ConnectionFailed"));
  EXPECT_FALSE(Client.LoggedIn());
  // Still one in total: the close during the sign-on added none.
  EXPECT_EQ(Count("ConnectionFailed"), 1);
}

TEST_F(ClientTest, ServerSignsTheClientOff) {
  SignOn();
  // A channel-4 frame while online ends the session from the server's side. The client reports it
  // and then closes its own end.
  Service.BOS.SendFrame(4, TSF::TLV(9, TSF::BE16(1)));
  ASSERT_TRUE(WaitLine("ConnectionFailed"));
  EXPECT_FALSE(Client.LoggedIn());
  EXPECT_TRUE(WaitFor([&] { return !Service.BOS.Open(); }));
  ProcessMessages();  // the connection was dropped: nothing of it can come any more
  EXPECT_EQ(Count("ConnectionFailed"), 1);
}

TEST_F(ClientTest, DisconnectWhileOnlineReportsTwiceAndLogOffSaysGoodbye) {
  SignOn();
  Client.Disconnect();
  // Closing an online session by hand gives two reports, where a close by the server gives one.
  // LogOff shows the same pair before its own line.
  EXPECT_EQ(Count("ConnectionFailed"), 2);
  SignOn();
  Lines.clear();
  Client.LogOff();
  EXPECT_EQ(Lines, (std::vector<std::string>{"ConnectionFailed", "ConnectionFailed", "LogOff"}));
  // The goodbye is an empty channel-1 frame, the last one of the second session. Its sequence
  // number is taken from the frame itself, because only channel and emptiness are being checked.
  ASSERT_TRUE(WaitFor([&] {
    return !Service.BOS.Frames(1).empty() &&
           Service.BOS.Frames(1).back() ==
               TFlapServer::Frame(1, SeqOf(Service.BOS.Frames(1).back()), "");
  }));
}

TEST_F(ClientTest, SignOnTimeout) {
  Service.Mode = TICQServerFixture::TLoginMode::Silent;
  Client.ConnectionTimeout = 0;  // never
  Client.Login(0);
  ASSERT_TRUE(WaitFor([&] { return Service.Login.Frames().size() == 1; }));
  // A limit of 0 means that no timer is started at all.
  EXPECT_FALSE(TICQClientProbe::SignOnTimerRunning(Client));
  EXPECT_TRUE(Lines.empty()) << Dump();
  Client.Disconnect();
  // Cleared after the disconnect, so that whatever it reported does not mix with the lines of the
  // timed attempt.
  Lines.clear();
  Client.ConnectionTimeout = 1;
  Client.Login(0);
  ASSERT_TRUE(WaitLine("ConnectionFailed")) << Dump();
  EXPECT_EQ(Lines, (std::vector<std::string>{"Error ErrorType=5 ErrorMsg=\"Connection timed out\"",
                                             "ConnectionFailed"}));
}

// The sign-on's time limit covers the session hop: a session server that says nothing after
// the redirect ends the sign-on in time.
TEST_F(ClientTest, TheSignOnLimitRunsAcrossTheRedirect) {
  TFlapServer silent(false);
  Service.Mode = TICQServerFixture::TLoginMode::Scripted;
  // A redirect made by hand: TLV 5 holds host and port in one string, TLV 6 the cookie. It points
  // at the server that stays silent.
  Service.SetScriptedReply(TSF::TLV(1, std::to_string(TestUIN)) +
                           TSF::TLV(5, "127.0.0.1:" + std::to_string(silent.Port())) +
                           TSF::TLV(6, "cookie"));
  Client.ConnectionTimeout = 1;
  Client.Login(0);
  // Seeing the second connection first proves that the time ran out after the redirect and not at
  // the login service.
  ASSERT_TRUE(WaitFor([&] { return silent.Connections() == 1; }));
  ASSERT_TRUE(WaitLine("ConnectionFailed")) << Dump();
  EXPECT_EQ(Lines, (std::vector<std::string>{"Error ErrorType=5 ErrorMsg=\"Connection timed out\"",
                                             "ConnectionFailed"}));
}

// A session server that redirects again is not followed: one redirect a sign-on.
TEST_F(ClientTest, OneRedirectASignOn) {
  TFlapServer loop;
  loop.SetOnFrame([&loop](int Conn, const std::string& Frame) {
    if (Frame.size() > 6 && Frame[1] == 1)  // the cookie: sent on to the same place again
      loop.SendRaw(TFlapServer::Frame(4, 1,
                                      TSF::TLV(1, "1") +
                                          TSF::TLV(5, "127.0.0.1:" + std::to_string(loop.Port())) +
                                          TSF::TLV(6, "again")),
                   Conn);
  });
  Service.Mode = TICQServerFixture::TLoginMode::Scripted;
  Service.SetScriptedReply(TSF::TLV(1, std::to_string(TestUIN)) +
                           TSF::TLV(5, "127.0.0.1:" + std::to_string(loop.Port())) +
                           TSF::TLV(6, "cookie"));
  // Long enough that the failure comes from the second redirect: an expired limit would be
  // reported with error type 5, not 4.
  Client.ConnectionTimeout = 10;
  Client.Login(0);
  ASSERT_TRUE(WaitLine("ConnectionFailed")) << Dump();
  EXPECT_EQ(Lines.front(), "Error ErrorType=4 ErrorMsg=\"Received malformed login packet\"");
  // The second redirect names the same port, so following it would have shown as another
  // connection here.
  EXPECT_EQ(loop.Connections(), 1);
}

// TLS and the HTTP gateway exclude each other: the sign-on is refused with a word, and nothing
// is sent anywhere in the clear.
TEST_F(ClientTest, TLSThroughTheGatewayIsRefused) {
  TGatewayFixture gateway;
  Client.ProxyType = P_HTTP;
  Client.ProxyHost = "127.0.0.1";
  Client.ProxyPort = gateway.Port();
  Client.UseTLS = true;
  Client.Login(0);
  ASSERT_TRUE(WaitLine("ConnectionFailed"));
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the line and leaves the rest of the message free.
  EXPECT_EQ(Lines.front().rfind("Error ErrorType=3 ErrorMsg=\"TLS cannot be used through the HTTP "
                                "gateway",
                                0),
            0u)
      << Dump();
  EXPECT_EQ(gateway.Sessions(), 0);
  EXPECT_FALSE(Client.LoggedIn());
}

TEST_F(ClientTest, ServerHelloOfAnotherLengthIsNotAnswered) {
  Service.Mode = TICQServerFixture::TLoginMode::Silent;
  TFlapServer odd(false);
  Client.ICQPort = odd.Port();
  Client.Login(0);
  ASSERT_TRUE(WaitFor([&] { return odd.Connections() == 1; }));
  // Five bytes of payload instead of the four of a proper hello.
  odd.SendFrame(1, "\x00\x00\x00\x01\x00"s);
  // A proper hello after it is answered, and with the cookie packet: the odd one was taken
  // (it ended the first-connect state) and left unanswered.
  odd.SendFrame(1, "\x00\x00\x00\x01"s);
  ASSERT_TRUE(WaitFor([&] { return !odd.Frames().empty(); }));
  // One answer to two hellos. If the odd one had been answered too, there would be more.
  ASSERT_EQ(odd.Frames().size(), 1u);
  EXPECT_EQ(odd.Frames()[0].substr(0, 2), "\x2a\x01");
  EXPECT_EQ(odd.Frames()[0].substr(6), "\x00\x00\x00\x01"s + TSF::TLV(6, ""));  // no cookie yet
}

TEST_F(ClientTest, KeepAliveOnlyWhileOnline) {
  // Sent before any sign-on, this must have no effect, not even a delayed one; the count below is
  // taken after the sign-on.
  Client.SendKeepAlive();
  SignOn();
  size_t before = Service.BOS.Frames().size();
  Client.SendKeepAlive();
  ASSERT_TRUE(WaitFor([&] { return Service.BOS.Frames().size() == before + 1; }));
  EXPECT_EQ(Service.BOS.Frames().back().substr(0, 2), "\x2a\x05");
  EXPECT_EQ(Service.BOS.Frames().back().size(), 6u);
}

TEST_F(ClientTest, SignOnThroughTheGateway) {
  TGatewayFixture gateway;
  Client.ProxyType = P_HTTP;
  Client.ProxyHost = "127.0.0.1";
  Client.ProxyPort = gateway.Port();
  // The accessor returns a reference, and the assignment directs the gateway sessions to the local
  // servers.
  Client.GatewayServiceHost() = "127.0.0.1";
  SignOn();
  EXPECT_EQ(gateway.Sessions(), 2);  // one for the login service, one for the session server
  Client.SendMessage(42, "over HTTP");
  ASSERT_TRUE(WaitSent(0x04, 0x06));
}

// Destroying the engine inside one of its own events would leave the caller running inside
// freed memory: it is refused, with a message that says what to do instead.
TEST(EngineLifetime, DestroyedInsideItsOwnEventIsRefused) {
  // In this style the child process runs the test binary afresh up to this point instead of going
  // on from a fork, which matters when the process already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto client = std::make_unique<TICQClient>();
        bool failed = false;
        client->OnConnectionFailed = [&](TObject*) {
          // Set before the destruction so that an engine which allowed it would let the wait below
          // end. The child would then exit without the message and the test would fail.
          failed = true;
          client.reset();
        };
        client->ICQServer = "127.0.0.1";
        client->ICQPort = UnusedPort();
        client->Login(0);
        WaitFor([&] { return failed; });
      },
      "engine was destroyed inside one of its own events");
}

// The scenario is shared between main-loop backends; this runs it on the one this test program is
// built with.
TEST(NestedLoops, KeepAliveLeavesWhileAHandlerRunsANestedLoop) {
  test::KeepAliveLeavesWhileAHandlerRunsANestedLoop();
}

}  // namespace
}  // namespace zv
