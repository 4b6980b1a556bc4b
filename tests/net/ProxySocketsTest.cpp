#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "net/ICQSock.h"
#include "tests/support/Hex.h"
#include "tests/support/Loopback.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using test::Bytes;
using test::Hex;
using test::WaitFor;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A proxy socket against a scripted proxy: the test reads what the socket sends and answers
// with exactly the bytes it wants, in the reads it wants.
class ProxySocketTest : public ::testing::Test {
 protected:
  template <class T>
  T& Make() {
    auto s = std::make_unique<T>();
    T& ref = *s;
    Socket = std::move(s);
    Socket->Host = "127.0.0.1";
    Socket->Port = Listener.Port();
    Socket->DestHost = "10.1.2.3";  // resolved locally, never reached
    Socket->DestPort = 5190;
    Socket->OnConnect = [this](TObject*) { Events.push_back("connect"); };
    Socket->OnError = [this](TObject*, TErrorType, const std::string& M) {
      Events.push_back("error");
      Error = M;
    };
    Socket->OnConnectError = [this](TObject*) { Events.push_back("connecterror"); };
    Socket->OnDisconnect = [this](TObject*) { Events.push_back("disconnect"); };
    Socket->OnDataAvailable = [this](TObject*, const void* B, size_t N) {
      Events.push_back("data");
      Data.push_back(std::string(static_cast<const char*>(B), N));
    };
    return ref;
  }

  // Connects and waits until the proxy has received Count bytes of request.
  std::string Expect(size_t Count) {
    if (!Socket->Active) Socket->Connect();
    EXPECT_TRUE(WaitFor([&] {
      if (!Peer) Peer = Listener.Accept();
      if (Peer) Peer->Poll();
      return Peer && Peer->Received.size() >= Taken + Count;
    })) << "proxy got "
        << (Peer ? Hex(Peer->Received) : "no connection");
    if (!Peer) return {};
    std::string got = Peer->Received.substr(Taken, Count);
    Taken += Count;
    return got;
  }

  void Answer(const std::string& Bytes) { ASSERT_TRUE(Peer->Send(Bytes)); }

  // Waits until the socket has read what was answered and handled it, so that the next answer
  // arrives in a read of its own.
  void WaitConsumed() {
    ASSERT_TRUE(WaitFor([&] {
      int unread = 0;
      return ioctl(Socket->Handle, FIONREAD, &unread) == 0 && unread == 0 &&
             PendingHandOffs(Socket.get()) == 0;
    }));
  }

  bool WaitEvent(const std::string& E) {
    return WaitFor([&] {
      for (const auto& x : Events)
        if (x == E) return true;
      return false;
    });
  }

  void ExpectNothingMoreFromSocket() {
    // Whatever the handler queued with the request has left once the queue is empty.
    ASSERT_TRUE(WaitFor([&] { return Socket->QueuedBytes() == 0; }));
    Peer->Poll();
    EXPECT_EQ(Peer->Received.size(), Taken) << Hex(Peer->Received.substr(Taken));
  }

  test::TLoopbackListener Listener;
  std::unique_ptr<test::TPeer> Peer;
  std::unique_ptr<TEventSocket> Socket;
  size_t Taken = 0;
  std::vector<std::string> Events;
  std::vector<std::string> Data;
  std::string Error;
};

TEST_F(ProxySocketTest, Socks4RequestsAndReplySplitOverTwoReads) {
  auto& s = Make<TSOCKS4Socket>();
  s.ProxyUser = "bob";  // not sent: authentication is off
  EXPECT_EQ(Hex(Expect(9)), test::Norm("04 01 14 46 0a 01 02 03 00"));
  ExpectNothingMoreFromSocket();
  Answer("\x00\x5A\x00"s);
  WaitConsumed();
  Answer("\x00\x00\x00\x00\x00"s + "\x2a\x01\x00\x01\x00\x00"s);
  ASSERT_TRUE(WaitFor([&] { return Data.size() == 1; }));
  EXPECT_EQ(Events, (std::vector<std::string>{"connect", "data"}));
  EXPECT_EQ(Hex(Data[0]), test::Norm("2a 01 00 01 00 00"));  // no byte of the reply
}

TEST_F(ProxySocketTest, Socks4aWithUserSendsTheNameForTheProxyToResolve) {
  auto& s = Make<TSOCKS4Socket>();
  s.ProxyAuth = true;
  s.ProxyUser = "bob";
  s.ProxyResolve = true;
  s.DestHost = "login.example";
  EXPECT_EQ(Expect(12),
            "\x04\x01\x14\x46\x00\x00\x00\x01"
            "bob\x00"s);
  EXPECT_EQ(Expect(14), "login.example\x00"s);
  Answer("\x00\x5A\x00\x00\x00\x00\x00\x00"s);
  EXPECT_TRUE(WaitEvent("connect"));
}

TEST_F(ProxySocketTest, Socks4RefusalAndOverlongUser) {
  {
    auto& s = Make<TSOCKS4Socket>();
    s.ErrorLanguage = LANG_EN;
    Expect(9);
    Answer(
        "\x00\x5B\x00\x00\x00\x00\x00\x00"
        "more"s);
    ASSERT_TRUE(WaitEvent("connecterror"));
    EXPECT_EQ(Events, (std::vector<std::string>{"connecterror"}));
    EXPECT_EQ(s.ErrorMsg, "SOCKS4 server cannot connect to remote server");
    EXPECT_EQ(s.LastError, 0);
  }
  Events.clear();
  Peer.reset();
  Taken = 0;
  auto& s = Make<TSOCKS4Socket>();
  s.ProxyAuth = true;
  s.ProxyUser = std::string(248, 'u');
  s.Connect();
  ASSERT_TRUE(WaitEvent("connecterror"));
  ASSERT_TRUE(WaitFor([&] { return (Peer = Listener.Accept()) != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return !Peer->Poll(); }));  // closed...
  EXPECT_EQ(Peer->Received, "");                        // ...before anything was written
}

TEST_F(ProxySocketTest, Socks5WithoutAuthAndReplyFollowedByServerBytes) {
  Make<TSOCKS5Socket>();
  EXPECT_EQ(Hex(Expect(3)), test::Norm("05 01 00"));
  Answer("\x05\x00"s);
  EXPECT_EQ(Hex(Expect(10)), test::Norm("05 01 00 01 0a 01 02 03 14 46"));
  Answer(
      "\x05\x00\x00\x01\x7f\x00\x00\x01\x30\x39"
      "\x2a\x01\x00\x07\x00\x04\x00\x00\x00\x01"s);
  ASSERT_TRUE(WaitFor([&] { return Data.size() == 1; }));
  EXPECT_EQ(Events, (std::vector<std::string>{"connect", "data"}));
  EXPECT_EQ(Hex(Data[0]), test::Norm("2a 01 00 07 00 04 00 00 00 01"));
}

TEST_F(ProxySocketTest, Socks5LoginAndDomainNameBoundAddress) {
  auto& s = Make<TSOCKS5Socket>();
  s.ProxyAuth = true;
  s.ProxyUser = "bob";
  s.ProxyPass = "secret12";
  s.ProxyResolve = true;
  s.DestHost = "login.example";
  EXPECT_EQ(Hex(Expect(3)), test::Norm("05 01 02"));
  Answer("\x05\x02"s);
  EXPECT_EQ(Expect(14),
            "\x01\x03"
            "bob\x08"
            "secret12"s);
  Answer("\x01\x00"s);
  EXPECT_EQ(Expect(20),
            "\x05\x01\x00\x03\x0d"
            "login.example\x14\x46"s);
  // A bound address given as a name (18 bytes in all), then the server's first bytes.
  Answer(
      "\x05\x00\x00\x03\x0b"
      "proxy.local"
      "\x00\x00"
      "SERVER"s);
  ASSERT_TRUE(WaitFor([&] { return Data.size() == 1; }));
  EXPECT_EQ(Data[0], "SERVER");
}

TEST_F(ProxySocketTest, Socks5OfferedLoginButNoneAskedAndIPv6Bound) {
  auto& s = Make<TSOCKS5Socket>();
  s.ProxyAuth = true;
  s.ProxyUser = "bob";
  EXPECT_EQ(Hex(Expect(3)), test::Norm("05 01 02"));
  Answer("\x05\x00"s);  // no login wanted: the connect request follows directly
  EXPECT_EQ(Expect(10)[0], '\x05');
  Answer("\x05\x00\x00\x04"s + std::string(16, '\x01') +
         "\x00\x50"
         "X"s);
  ASSERT_TRUE(WaitFor([&] { return Data.size() == 1; }));
  EXPECT_EQ(Data[0], "X");
}

struct TSocks5Failure {
  const char* Name;
  bool Auth;
  std::string Answers[2];  // to the offer, then to the login or connect request
  const char* Text;
};

TEST_F(ProxySocketTest, Socks5Refusals) {
  const TSocks5Failure cases[] = {
      {"no acceptable method",
       false,
       {"\x05\xFF"s, ""},
       "Auth methods are not supported by SOCKS5 server"},
      {"login refused", true, {"\x05\x02"s, "\x01\x01"s}, "SOCKS5 server cannot authenticate"},
      {"connect refused",
       false,
       {"\x05\x00"s, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s},
       "SOCKS5 server cannot connect to remote server"},
      {"wrong version",
       false,
       {"\x05\x00"s, "\x04\x00\x00\x01\x00\x00\x00\x00\x00\x00"s},
       "SOCKS5 server cannot connect to remote server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Events.clear();
    Peer.reset();
    Taken = 0;
    auto& s = Make<TSOCKS5Socket>();
    s.ProxyAuth = c.Auth;
    s.ProxyUser = "u";
    s.ProxyPass = "p";
    Expect(3);
    Answer(c.Answers[0]);
    if (!c.Answers[1].empty()) {
      Expect(c.Auth ? 5 : 10);
      Answer(c.Answers[1]);
    }
    ASSERT_TRUE(WaitEvent("connecterror"));
    EXPECT_EQ(Events, (std::vector<std::string>{"connecterror"}));
    EXPECT_EQ(s.ErrorMsg, c.Text);
    EXPECT_FALSE(s.Active);
  }
}

TEST_F(ProxySocketTest, Socks5OverlongLoginIsRefusedWithoutWriting) {
  auto& s = Make<TSOCKS5Socket>();
  s.ProxyAuth = true;
  s.ProxyUser = std::string(200, 'u');
  s.ProxyPass = std::string(54, 'p');
  Expect(3);
  Answer("\x05\x02"s);
  ASSERT_TRUE(WaitEvent("connecterror"));
  EXPECT_EQ(s.ErrorMsg, "SOCKS5 server cannot authenticate");
  ExpectNothingMoreFromSocket();
}

TEST_F(ProxySocketTest, HttpsConnectRequestAndTunnel) {
  for (bool auth : {false, true}) {
    SCOPED_TRACE(auth);
    Events.clear();
    Data.clear();
    Peer.reset();
    Taken = 0;
    auto& s = Make<THTTPSSocket>();
    s.ProxyAuth = auth;
    s.ProxyUser = "Aladdin";
    s.ProxyPass = "open sesame";
    std::string expected =
        "CONNECT 10.1.2.3:5190 HTTP/1.0\r\nUser-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"s +
        (auth ? "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" : "") + "\r\n";
    EXPECT_EQ(Expect(expected.size()), expected);
    Answer(
        "HTTP/1.1 200 CONNECTION established\r\nVia: x\r\n\r\n"
        "\x2a\x01"s);
    ASSERT_TRUE(WaitFor([&] { return Data.size() == 1; }));
    EXPECT_EQ(Data[0], "\x2a\x01");
  }
}

TEST_F(ProxySocketTest, HttpsRefusedStatusAndOversizedHead) {
  auto& s = Make<THTTPSSocket>();
  s.ProxyResolve = true;
  s.DestHost = "login.example";
  std::string line = "CONNECT login.example:5190 HTTP/1.0\r\n";
  EXPECT_EQ(Expect(line.size()), line);
  Answer("HTTP/1.0 403 Forbidden\r\n\r\n");
  ASSERT_TRUE(WaitEvent("error"));
  EXPECT_EQ(Error, "Http proxy returned invalid status: 403 forbidden");
  EXPECT_EQ(Events, (std::vector<std::string>{"error"}));

  Events.clear();
  Peer.reset();
  Taken = 0;
  Make<THTTPSSocket>();
  Expect(10);
  Answer("HTTP/1.0 200 Connection established\r\nX: " + std::string(9000, 'a'));
  ASSERT_TRUE(WaitEvent("error"));
  EXPECT_EQ(Error, "Http proxy buffer overflow");
}

TEST_F(ProxySocketTest, HttpGatewayResponseBodyArrivesWholeInOneEvent) {
  auto& s = Make<THTTPSocket>();
  s.Connect();
  ASSERT_TRUE(WaitEvent("connect"));  // at once, before any handshake
  ASSERT_TRUE(WaitFor([&] { return (Peer = Listener.Accept()) != nullptr; }));
  Answer("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234");
  WaitConsumed();
  Answer("56789 and what follows");
  ASSERT_TRUE(WaitFor([&] { return !Data.empty(); }));
  EXPECT_EQ(Data, (std::vector<std::string>{"0123456789"}));
}

struct THttpCase {
  const char* Response;
  const char* Error;  // empty: the body comes
  const char* Body;
};

TEST_F(ProxySocketTest, HttpGatewayResponseChecks) {
  const THttpCase cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "", ""},
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", "", ""},
      {"HTTP/1.0 200 Ok\r\nContent-Length: 0\r\n\r\n", "Http proxy returned invalid status: 200 Ok",
       ""},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
       "Http proxy returned invalid status: 407 Proxy Authentication Required", ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", "Http proxy buffer overflow", ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 65500\r\n\r\n", "Http proxy buffer overflow", ""},
      {"HTTP/1.0 200 OK\r\ncontent-length: 3\r\n\r\nabc", "", ""},  // case matters: no length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Response);
    Events.clear();
    Data.clear();
    Peer.reset();
    Make<THTTPSocket>().Connect();
    ASSERT_TRUE(WaitFor([&] { return (Peer = Listener.Accept()) != nullptr; }));
    Answer(c.Response);
    if (*c.Error) {
      ASSERT_TRUE(WaitEvent("error"));
      EXPECT_EQ(Error, c.Error);
      EXPECT_TRUE(Data.empty());
    } else {
      ASSERT_TRUE(WaitFor([&] { return !Data.empty(); }));
      EXPECT_EQ(Data, (std::vector<std::string>{c.Body}));
    }
  }
}

TEST(ProxyHelpers, Base64AndStatusText) {
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", ""},      {"f", "Zg=="},           {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {":", "Og=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.In), c.Out) << c.In;
  EXPECT_EQ(StatusText({"HTTP/1.0 200 OK"}), "200 OK");
  EXPECT_EQ(StatusText({"HTTP/1.0 200  Spaced  out", "X: y"}), "200  Spaced  out");
  EXPECT_EQ(StatusText({}), "");
  EXPECT_EQ(StatusText({"NOBLANK"}), "");
}

}  // namespace
}  // namespace zv
