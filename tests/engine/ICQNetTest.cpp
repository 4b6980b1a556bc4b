#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ICQNet.h"
#include "platform/CodePage.h"
#include "tests/support/FlapServer.h"
#include "tests/support/GatewayFixture.h"
#include "tests/support/Hex.h"
#include "tests/support/Loopback.h"
#include "tests/support/Probes.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using test::Hex;
using test::TFlapServer;
using test::WaitFor;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Writes down everything a TICQNet reports.
struct TNetRecorder {
  std::vector<std::string> Events;
  std::vector<std::string> Frames;  // OnHandlePkt: header and data, re-assembled
  std::vector<std::string> ParsedIn, ParsedOut;
  std::string Error;
  int ErrorType = -1;

  void Bind(TICQNet& N) {
    N.OnError = [this](TObject*, TErrorType T, const std::string& M) {
      Events.push_back("error");
      ErrorType = T;
      Error = M;
    };
    N.OnHandlePkt = [this](const TFlapHeader& H, const std::uint8_t* D) {
      Events.push_back("pkt");
      Frames.push_back(TFlapServer::Frame(
          H.ChID, H.Seq, std::string(reinterpret_cast<const char*>(D), H.DataLen)));
    };
    N.OnClosed = [this](TObject*) { Events.push_back("closed"); };
    N.OnConnectionLost = [this](TObject*) { Events.push_back("lost"); };
    N.OnPktParse = [this](TObject*, const void* B, Cardinal L, bool In) {
      (In ? ParsedIn : ParsedOut).push_back(std::string(static_cast<const char*>(B), L));
    };
  }
  int Count(const std::string& E) const {
    int n = 0;
    for (const auto& e : Events) n += e == E;
    return n;
  }
};

const std::string HelloFrame = TFlapServer::Frame(1, 0x2000, "\x00\x00\x00\x01"s);

class ICQNetTest : public ::testing::Test {
 protected:
  void ConnectDirect() {
    Rec.Bind(Net);
    Net.Host = "127.0.0.1";
    Net.Port = Server.Port();
    Net.Connect();
    ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 1; }));
    EXPECT_EQ(Rec.Frames[0], HelloFrame);
  }

  TFlapServer Server;
  TICQNet Net;
  TNetRecorder Rec;
};

TEST_F(ICQNetTest, FramesSplitOverReadsAndPackedInOneReadComeOneByOne) {
  ConnectDirect();
  const std::string a = TFlapServer::Frame(2, 1, "abcdefghij");
  const std::string b = TFlapServer::Frame(5, 2, "");  // complete right after its header
  const std::string c = TFlapServer::Frame(2, 3, std::string(8192, 'x'));
  for (size_t i = 0; i < a.size(); i += 4) {
    Server.SendRaw(a.substr(i, 4));
    test::PumpFor(3ms);
  }
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 2; }));
  Server.SendRaw(b + c + a);
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 5; }));
  EXPECT_EQ(Rec.Frames, (std::vector<std::string>{HelloFrame, a, b, c, a}));
  EXPECT_EQ(Rec.ParsedIn, Rec.Frames);  // every incoming frame whole, header included
  EXPECT_EQ(Rec.Count("error"), 0);
}

TEST_F(ICQNetTest, OversizedFrameIsRefusedAtItsHeader) {
  ConnectDirect();
  Server.SendRaw("\x2a\x02\x00\x01\x20\x01"s + "partial");  // 8193 data bytes announced
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("error") == 1; }));
  EXPECT_EQ(Rec.ErrorType, E_PROTOCOL);
  EXPECT_EQ(Rec.Error, "Length of incoming packet exceeds maximum supported by protocol");
  EXPECT_FALSE(Net.Connected());
  EXPECT_TRUE(WaitFor([&] { return !Server.Open(); }));
  ProcessMessages();  // the sockets were dropped: nothing of them can come any more
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"pkt", "error"}));  // nothing after the error
}

TEST_F(ICQNetTest, BadStartByteIsRefusedOnlyWhenTheFrameIsComplete) {
  Net.ErrorLanguage = LANG_RU;
  ConnectDirect();
  // Straight into the reassembly, so that the two parts are surely two reads.
  const std::string first = "\x2b\x02\x00\x01\x00\x04"s + "ab";
  TICQNetProbe::Reassemble(Net, reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  EXPECT_EQ(Rec.Count("error"), 0);
  TICQNetProbe::Reassemble(Net, reinterpret_cast<const std::uint8_t*>("cd"), 2);
  EXPECT_EQ(Rec.Count("error"), 1);
  EXPECT_EQ(Rec.Error, "Получен неверно сформированный сетевой пакет");
  EXPECT_FALSE(Net.Connected());
}

TEST_F(ICQNetTest, SendingReportsTheFrameAndReachesTheServer) {
  ConnectDirect();
  const std::string frame = TFlapServer::Frame(2, 0x0101, "\x00\x01\x00\x17"s);
  Net.SendData(frame.data(), frame.size());
  ASSERT_TRUE(WaitFor([&] { return Server.Frames().size() == 1; }));
  EXPECT_EQ(Server.Frames()[0], frame);
  EXPECT_EQ(Rec.ParsedOut, (std::vector<std::string>{frame}));

  Net.CloseSockets();  // no connection: dropped silently
  Net.SendData(frame.data(), frame.size());
  EXPECT_EQ(Rec.ParsedOut.size(), 1u);
  ProcessMessages();  // the sockets were dropped: nothing of them can come any more
  EXPECT_EQ(Rec.Events, (std::vector<std::string>{"pkt"}));  // CloseSockets reports nothing
}

TEST_F(ICQNetTest, EndingsOfTheConnection) {
  ConnectDirect();
  Server.Close();
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("closed") == 1; }));

  Net.Connect();  // a second connection to the same server
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 2; }));
  Net.Disconnect();
  EXPECT_EQ(Rec.Count("closed"), 2);
  EXPECT_TRUE(WaitFor([&] { return !Server.Open(1); }));

  Net.Port = test::UnusedPort();  // refused: OnConnectionLost only
  Net.Connect();
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("lost") == 1; }));
  EXPECT_EQ(Rec.Count("error"), 0);

  Net.ErrorLanguage = LANG_RU;
  Net.Host = "bad host name";  // the main socket's own texts are English
  Net.Connect();
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("lost") == 2; }));
  EXPECT_EQ(Rec.Error, "Could not resolve host");
  EXPECT_EQ(Rec.ErrorType, E_SOCKET);
}

// The gateway stand-in serves as the HTTP "proxy" itself: requests carry absolute URLs.
class ICQNetGatewayTest : public ICQNetTest {
 protected:
  void ConnectThroughGateway() {
    Rec.Bind(Net);
    Net.ProxyType = P_HTTP;
    Net.ProxyHost = "127.0.0.1";
    Net.ProxyPort = Gateway.Port();
    Net.GatewayServiceHost = "127.0.0.1";
    Net.Host = "127.0.0.1";
    Net.Port = Server.Port();
    Net.ErrorLanguage = LANG_EN;
    Net.Connect();
  }
  int Monitors() const {
    int n = 0;
    for (const auto& r : Gateway.Requests()) n += r.Head.find("/monitor?sid=") != std::string::npos;
    return n;
  }

  test::TGatewayFixture Gateway;
};

TEST_F(ICQNetGatewayTest, FullCycleThroughTheGateway) {
  ConnectThroughGateway();
  const std::string early = TFlapServer::Frame(2, 9, "too early");
  Net.SendData(early.data(), early.size());  // before the session: discarded

  ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 1; }));  // the server's hello
  EXPECT_EQ(Rec.Frames[0], HelloFrame);
  EXPECT_EQ(Net.SessionID().size(), 32u);
  EXPECT_EQ(Net.GatewayHost(), "127.0.0.1");
  EXPECT_EQ(Net.GatewayPort(), Gateway.Port());

  // The hello request, then the first POST: seq 1, the type-3 login naming the server.
  auto requests = Gateway.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].Head,
            "GET http://127.0.0.1/hello HTTP/1.0\r\nuser-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)"
            "\r\ncache-control: no-store, no-cache\r\nhost: 127.0.0.1\r\nconnection: close\r\n"
            "pragma: no-cache");
  ASSERT_FALSE(Gateway.PostSeqs().empty());
  EXPECT_EQ(Gateway.PostSeqs()[0], 1);
  std::string login =
      "\x00\x09"
      "127.0.0.1"s;
  login += static_cast<char>(Server.Port() >> 8);
  login += static_cast<char>(Server.Port() & 0xFF);
  EXPECT_EQ(Hex(Gateway.PostedPackets()[0]), Hex(test::TGatewayFixture::Packet(3, login)));

  // Frames both ways. The proxy's address is kept for the session: the channels opened from
  // now on never look its name up again (this one could not be looked up at all).
  Net.ProxyHost = "not a host name";
  const std::string a = TFlapServer::Frame(2, 1, "first");
  const std::string b = TFlapServer::Frame(2, 2, "second");
  Net.SendData(a.data(), a.size());
  ASSERT_TRUE(WaitFor([&] { return Server.Frames().size() == 1; }));
  Net.SendData(b.data(), b.size());
  ASSERT_TRUE(WaitFor([&] { return Server.Frames().size() == 2; }));
  EXPECT_EQ(Server.Frames(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(Gateway.PostSeqs(), (std::vector<int>{1, 2, 3}));

  const std::string c = TFlapServer::Frame(2, 7, "from server");
  Server.SendRaw(c);
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 2; }));
  EXPECT_EQ(Rec.Frames[1], c);

  // Two type-5 packets in one body, the second carrying a frame and a half.
  const std::string d = TFlapServer::Frame(2, 8, "d");
  const std::string e = TFlapServer::Frame(2, 9, "eeee");
  Gateway.Inject(test::TGatewayFixture::Packet(5, d + e.substr(0, 3)) +
                 test::TGatewayFixture::Packet(5, e.substr(3)));
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 4; }));
  EXPECT_EQ(Rec.Frames[2], d);
  EXPECT_EQ(Rec.Frames[3], e);

  // Dumps never see HTTP or gateway headers.
  EXPECT_EQ(Rec.ParsedIn, Rec.Frames);
  EXPECT_EQ(Rec.ParsedOut, (std::vector<std::string>{early, a, b}));
  // The monitor channel is renewed after every answer.
  int monitors = Monitors();
  EXPECT_GE(monitors, 3);
  EXPECT_TRUE(WaitFor([&] { return Monitors() > monitors; }));
  EXPECT_EQ(Rec.Count("error"), 0);
}

TEST_F(ICQNetGatewayTest, RefusedSessionGivesTheGatewayErrorAndPollingGoesOn) {
  Net.ProxyAuth = true;  // empty user and password: still the header
  ConnectThroughGateway();
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("pkt") == 1; }));
  for (const auto& r : Gateway.Requests())
    EXPECT_NE(r.Head.find("\r\nProxy-Authorization: Basic Og==\r\n"), std::string::npos);
  Net.ErrorLanguage = LANG_RU;  // not the main socket's language: the connection's own
  Gateway.RefuseNext();
  ASSERT_TRUE(WaitFor([&] { return Rec.Count("error") == 1; }));
  EXPECT_EQ(Rec.ErrorType, E_GATEWAY);
  EXPECT_EQ(Rec.Error,
            "Невозможно инициализоваровать подключение через HTTP прокси, "
            "пожалуйста повторите");
  int monitors = Monitors();
  EXPECT_TRUE(WaitFor([&] { return Monitors() > monitors; }));  // a new monitor, old session
  EXPECT_EQ(Rec.Count("lost") + Rec.Count("closed"), 0);
  Net.CloseSockets();
}

}  // namespace
}  // namespace zv
