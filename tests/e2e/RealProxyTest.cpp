// The server connection through real proxy servers from the system's packages (microsocks,
// dante, tinyproxy) and, for SOCKS4a, a fixture proxy. Runs inside a private network namespace
// with only loopback, so nothing can leave the machine.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ICQClient.h"
#include "engine/ICQNet.h"
#include "net/ICQSock.h"
#include "net/TLS.h"
#include "tests/support/FlapServer.h"
#include "tests/support/GatewayFixture.h"
#include "tests/support/ICQServerFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/Socks4aFixtureProxy.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using test::TFlapServer;
using test::TProxyProcess;
using test::WaitFor;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Drives the client's proxy support against running proxies, from single sockets up to a complete
// engine. A test picks a port, starts a proxy there and waits until it listens before any client
// connects. Exchange then shows that data passes both ways, and Refusal that a rejected connection
// gives one event and the right text; the engine tests set up the client with ThroughProxy and
// sign on. Handlers write to local lists and flags, which WaitFor polls. Tests whose proxy program
// is not installed are skipped.
struct TProxySetting {
  // The constructor is not explicit, so calls can pass a short brace list such as {P_SOCKS5, port}
  // and leave the login empty and name resolving off.
  TProxySetting(TProxyType T, std::uint16_t P, bool A = false, std::string U = "",
                std::string W = "", bool R = false)
      : Type(T), Port(P), Auth(A), User(std::move(U)), Pass(std::move(W)), Resolve(R) {}
  TProxyType Type;
  std::uint16_t Port;
  bool Auth;
  std::string User, Pass;
  bool Resolve;
};

// The engine (or its server connection) set to reach its server through the proxy on
// 127.0.0.1:Port, as "bob".
template <class TUser>
void ThroughProxy(TUser& Client, TProxyType Type, std::uint16_t Port) {
  // A template because the engine and its server connection share these member names without
  // sharing a type here.
  Client.ProxyType = Type;
  Client.ProxyHost = "127.0.0.1";
  Client.ProxyPort = Port;
  Client.ProxyAuth = true;
  // This login must match the one the proxies are started with: the BasicAuth line in Tinyproxy,
  // and the arguments given to Microsocks.
  Client.ProxyUserID = "bob";
  Client.ProxyPass = "s3cr3t";
}

class RealProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so outside the private namespace no
    // proxy is started and no connection is tried.
    if (!test::OnlyLoopback())
      GTEST_SKIP() << "not inside a private network namespace with only loopback";
  }

  std::unique_ptr<TProxyProcess> Start(const std::string& Program, std::vector<std::string> Args,
                                       std::uint16_t Port) {
    // Null means the program is not installed. The tests ask Installed themselves first and skip,
    // so they do not go on with a null pointer.
    if (!TProxyProcess::Installed(Program)) return nullptr;
    auto p = std::make_unique<TProxyProcess>(Program, std::move(Args));
    // A proxy that does not come up is recorded as a failure, but the object is still returned: a
    // fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(p->WaitListening(Port)) << Program << " did not come up";
    return p;
  }

  std::unique_ptr<TProxyProcess> Microsocks(std::uint16_t Port, const std::string& User = "",
                                            const std::string& Pass = "") {
    std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(Port)};
    // Without a user name the proxy runs open; with one it demands this login from its clients.
    if (!User.empty()) args.insert(args.end(), {"-u", User, "-P", Pass});
    return Start("microsocks", args, Port);
  }

  std::unique_ptr<TProxyProcess> Dante(std::uint16_t Port) {
    // The port is part of the file name, so instances on different ports do not share a
    // configuration.
    std::string conf = TProxyProcess::WriteConfig(
        "danted-" + std::to_string(Port) + ".conf",
        "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(Port) +
            "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
            "user.privileged: root\nuser.unprivileged: nobody\n"
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
            "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    // Dante checks two sets of rules: "client pass" admits the connection to the proxy and "socks
    // pass" the request made over it. Both are needed, and both admit loopback clients alone. With
    // the methods set to none it asks for no login.
    return Start("danted", {"-f", conf}, Port);
  }

  std::unique_ptr<TProxyProcess> Tinyproxy(std::uint16_t Port) {
    std::string conf = TProxyProcess::WriteConfig(
        "tinyproxy-" + std::to_string(Port) + ".conf",
        "Port " + std::to_string(Port) +
            "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nAllow 127.0.0.1\n"
            "DisableViaHeader Yes\nLogLevel Critical\nBasicAuth bob s3cr3t\n");
    // The -d option keeps tinyproxy in the foreground, so the process started here is the proxy
    // itself. The configuration has no ConnectPort line, which leaves CONNECT open to any port, as
    // the test servers listen on varying ones.
    return Start("tinyproxy", {"-d", "-c", conf}, Port);
  }

  // A FLAP exchange with the fixture server through the proxy: its hello arrives, a frame
  // goes there, another comes back.
  void Exchange(const TProxySetting& P) {
    TFlapServer server;
    TICQNet net;
    std::vector<std::string> frames, errors;
    int lost = 0;
    net.OnHandlePkt = [&](const TFlapHeader& H, const std::uint8_t* D) {
      // The header and data are put back together as a whole frame, so that one comparison covers
      // channel, sequence number and content.
      frames.push_back(TFlapServer::Frame(
          H.ChID, H.Seq, std::string(reinterpret_cast<const char*>(D), H.DataLen)));
    };
    net.OnError = [&](TObject*, TErrorType, const std::string& M) { errors.push_back(M); };
    net.OnConnectionLost = [&](TObject*) { ++lost; };
    // Host and Port name the final server; the proxy has its own pair of fields below.
    net.Host = "127.0.0.1";
    net.Port = server.Port();
    net.ProxyType = P.Type;
    net.ProxyHost = "127.0.0.1";
    net.ProxyPort = P.Port;
    net.ProxyAuth = P.Auth;
    net.ProxyUserID = P.User;
    net.ProxyPass = P.Pass;
    net.ProxyResolve = P.Resolve;
    net.Connect();
    // A lost connection ends the wait too, so a refusal shows up at once with its error text and
    // not as a timeout.
    ASSERT_TRUE(WaitFor([&] { return frames.size() == 1 || lost > 0; }))
        << "no hello through the proxy";
    // A connection can be lost without an error having been reported, hence the check before the
    // first entry is read.
    ASSERT_EQ(lost, 0) << (errors.empty() ? "" : errors[0]);
    // The server's first frame is on channel 1 with sequence 0x2000. The s suffix keeps the zero
    // bytes: as a plain C string the data would end before its first byte.
    EXPECT_EQ(frames[0], TFlapServer::Frame(1, 0x2000, "\x00\x00\x00\x01"s));
    const std::string out = TFlapServer::Frame(2, 0x0444, "\x00\x01\x00\x17 to the server"s);
    // SendData gets a complete frame, header included, and the server must receive exactly these
    // bytes.
    net.SendData(out.data(), out.size());
    ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 1; }));
    EXPECT_EQ(server.Frames()[0], out);
    server.SendFrame(2, "\x00\x01\x00\x03 from the server"s);
    ASSERT_TRUE(WaitFor([&] { return frames.size() == 2; }));
    // The second frame from the server carries the next sequence number, 0x2001.
    EXPECT_EQ(frames[1], TFlapServer::Frame(2, 0x2001, "\x00\x01\x00\x03 from the server"s));
    EXPECT_TRUE(errors.empty());
  }

  // A proxy socket that the proxy refuses: the event it gives and the socket's error text.
  template <class T>
  void Refusal(std::uint16_t ProxyPort, const TProxySetting& P, const std::string& Dest,
               std::uint16_t DestPort, const std::string& Event, const std::string& Text) {
    T s;
    std::vector<std::string> events;
    std::string error;
    // Every handler notes its event, including those that should not come, so that a stray "data"
    // or "disconnect" spoils the comparison at the end.
    s.OnConnect = [&](TObject*) { events.push_back("connect"); };
    s.OnConnectError = [&](TObject*) { events.push_back("connecterror"); };
    s.OnError = [&](TObject*, TErrorType, const std::string& M) {
      events.push_back("error");
      error = M;
    };
    s.OnDataAvailable = [&](TObject*, const void*, size_t) { events.push_back("data"); };
    s.OnDisconnect = [&](TObject*) { events.push_back("disconnect"); };
    // For these sockets Host and Port are the proxy, and DestHost and DestPort the target. The
    // proxy port comes as its own argument; P.Type and P.Port are not read, which is why callers
    // pass 0 as the port there.
    s.Host = "127.0.0.1";
    s.Port = ProxyPort;
    s.DestHost = Dest;
    s.DestPort = DestPort;
    s.ProxyAuth = P.Auth;
    s.ProxyUser = P.User;
    s.ProxyPass = P.Pass;
    s.ProxyResolve = P.Resolve;
    s.Connect();
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }, 20s));
    // The failure closed the socket: once its worker is gone, all it reported has come.
    ASSERT_TRUE(WaitFor([&] { return !s.Running(); }));
    // Handles what may still be queued after the last wait, so that a late extra event is counted
    // as well.
    ProcessMessages();
    // The whole list is compared: exactly one event, so a refusal reported twice fails just as a
    // missing one does.
    EXPECT_EQ(events, (std::vector<std::string>{Event}));
    // An "error" event brings its text as an argument; for the other events the text is read from
    // the socket's ErrorMsg.
    EXPECT_EQ(Event == "error" ? error : s.ErrorMsg, Text);
    // The proxy answered and said no, so no socket error code may be left behind.
    EXPECT_EQ(s.LastError, 0);
  }
};

TEST_F(RealProxyTest, Socks5ThroughMicrosocks) {
  if (!TProxyProcess::Installed("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  std::uint16_t open = TProxyProcess::FreePort();
  auto plain = Microsocks(open);
  Exchange({P_SOCKS5, open});
  Exchange({P_SOCKS5, open, false, "", "", true});  // the proxy resolves the name

  // A second instance with a login runs beside the open one, on a port of its own.
  std::uint16_t guarded = TProxyProcess::FreePort();
  auto withLogin = Microsocks(guarded, "bob", "s3cr3t");
  Exchange({P_SOCKS5, guarded, true, "bob", "s3cr3t"});
  // The three refusals stop at different steps of the SOCKS5 handshake: a wrong password at the
  // login, no login offered at the choice of method, and an unused port at the connect request.
  // The first two end before the target matters, so port 1 will do.
  Refusal<TSOCKS5Socket>(guarded, {P_SOCKS5, 0, true, "bob", "wrong"}, "127.0.0.1", 1,
                         "connecterror", "SOCKS5 server cannot authenticate");
  Refusal<TSOCKS5Socket>(guarded, {P_SOCKS5, 0, false}, "127.0.0.1", 1, "connecterror",
                         "Auth methods are not supported by SOCKS5 server");
  Refusal<TSOCKS5Socket>(open, {P_SOCKS5, 0, false}, "127.0.0.1", test::UnusedPort(),
                         "connecterror", "SOCKS5 server cannot connect to remote server");
}

TEST_F(RealProxyTest, WholeSignOnThroughSocks5) {
  if (!TProxyProcess::Installed("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  std::uint16_t port = TProxyProcess::FreePort();
  auto proxy = Microsocks(port, "bob", "s3cr3t");
  test::TICQServerFixture service;
  service.AddAccount(123456, "pw");
  TICQClient client;
  bool loggedIn = false, failed = false;
  client.OnLogin = [&](TObject*) { loggedIn = true; };
  // Noting the failure ends the wait early, and the check for loggedIn then reports it.
  client.OnConnectionFailed = [&](TObject*) { failed = true; };
  client.UIN = 123456;
  client.Password = "pw";
  client.ICQServer = "127.0.0.1";
  // The client is given the login server alone; it learns the session server's address during the
  // sign-on.
  client.ICQPort = service.Login.Port();
  ThroughProxy(client, P_SOCKS5, port);
  client.Login(0);
  ASSERT_TRUE(WaitFor([&] { return loggedIn || failed; }, 20s));
  EXPECT_TRUE(loggedIn);
  // One connection at the session server shows that the sign-on went past the login server and did
  // not need a second try.
  EXPECT_EQ(service.BOS.Connections(), 1);
}

TEST_F(RealProxyTest, Socks4AndSocks5ThroughDante) {
  if (!TProxyProcess::Installed("danted")) GTEST_SKIP() << "dante-server is not installed";
  std::uint16_t port = TProxyProcess::FreePort();
  auto dante = Dante(port);
  // Dante serves both SOCKS versions on the same port, so one process is enough for both
  // exchanges.
  Exchange({P_SOCKS4, port});
  Exchange({P_SOCKS5, port});
  // Nothing listens on the target port, so the proxy accepts the request and then fails to
  // connect.
  Refusal<TSOCKS4Socket>(port, {P_SOCKS4, 0, false}, "127.0.0.1", test::UnusedPort(),
                         "connecterror", "SOCKS4 server cannot connect to remote server");
  // A name it cannot resolve: dante answers with the name as bound address (18 bytes), and
  // not one of them reaches the owner.
  Refusal<TSOCKS5Socket>(port, {P_SOCKS5, 0, false, "", "", true}, "no.such.name.test", 5190,
                         "connecterror", "SOCKS5 server cannot connect to remote server");
}

TEST_F(RealProxyTest, Socks4aThroughTheFixtureProxy) {
  test::TSocks4aFixtureProxy proxy;
  // SOCKS4 has a user ID but no password, so the password stays empty. Resolving by the proxy is
  // what turns the request into SOCKS4a.
  Exchange({P_SOCKS4, proxy.Port(), true, "bob", "", true});
  // The proxy must have been handed the host as a name, exactly once, even though the text looks
  // like an address.
  EXPECT_EQ(proxy.Names(), (std::vector<std::string>{"127.0.0.1"}));
}

TEST_F(RealProxyTest, HttpsConnectThroughTinyproxy) {
  if (!TProxyProcess::Installed("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  std::uint16_t port = TProxyProcess::FreePort();
  auto tiny = Tinyproxy(port);
  Exchange({P_HTTPS, port, true, "bob", "s3cr3t"});
  // HTTP proxy refusals come as "error" and not "connecterror". A wrong login gives 401 and a
  // missing one 407, and the status text is expected in lower case. Port 5190 is not reached in
  // either case.
  Refusal<THTTPSSocket>(port, {P_HTTPS, 0, true, "bob", "wrong"}, "127.0.0.1", 5190, "error",
                        "Http proxy returned invalid status: 401 unauthorized");
  Refusal<THTTPSSocket>(port, {P_HTTPS, 0, false}, "127.0.0.1", 5190, "error",
                        "Http proxy returned invalid status: 407 proxy authentication required");
}

// TLS inside the tunnel: the proxy's handshake in the clear, then TLS to zorvik-server's TLS
// port, for the sign-on and the session after the redirect.
TEST_F(RealProxyTest, TLSThroughSocks5AndHttpsProxies) {
  if (!TProxyProcess::Installed("microsocks") || !TProxyProcess::Installed("tinyproxy"))
    GTEST_SKIP() << "microsocks or tinyproxy is not installed";
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/zv-proxy-tls-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  // An empty string means success; otherwise the text tells what went wrong. The files are written
  // before the server is set up to use them.
  ASSERT_EQ(WriteSelfSigned(cert, key, "localhost"), "");
  test::TServerRunner server([&](server::TServerOptions& O) {
    // Port 0 lets the system choose a free port, which TLSPort() gives later.
    O.TLSListen = "127.0.0.1:0";
    O.TLSCert = cert;
    O.TLSKey = key;
  });
  server.AddUser(100001, "pw");
  server.Start();
  std::uint16_t socksPort = TProxyProcess::FreePort();
  auto socks = Microsocks(socksPort, "bob", "s3cr3t");
  std::uint16_t httpsPort = TProxyProcess::FreePort();
  auto tiny = Tinyproxy(httpsPort);
  // Each proxy gets a new client with fresh flags, while the server and its account serve both
  // rounds.
  for (auto [type, port] : {std::pair{P_SOCKS5, socksPort}, std::pair{P_HTTPS, httpsPort}}) {
    SCOPED_TRACE(type == P_SOCKS5 ? "SOCKS5" : "HTTPS");
    TICQClient client;
    bool in = false;
    std::string echoed, fingerprint, error;
    client.OnLogin = [&](TObject*) { in = true; };
    client.OnError = [&](TObject*, TErrorType, const std::string& M) { error = M; };
    client.OnTLSFirstUse = [&](TObject*, const std::string&, const std::string& F) {
      fingerprint = F;
    };
    // The answer counts only when it comes from contact 1000, the one the message is sent to.
    client.OnMessageRecv = [&](TObject*, const std::string& M, const std::string& U) {
      if (U == "1000") echoed = M;
    };
    client.UIN = 100001;
    client.Password = "pw";
    client.ICQServer = "127.0.0.1";
    client.ICQPort = server.TLSPort();
    client.UseTLS = true;
    ThroughProxy(client, type, port);
    client.Login(0);
    ASSERT_TRUE(WaitFor([&] { return in || !error.empty(); }, 30s));
    ASSERT_TRUE(in) << error;
    // The fingerprint the client saw equals that of the server's own certificate file, so TLS runs
    // through the tunnel to the server and does not end at the proxy.
    EXPECT_EQ(fingerprint, FileFingerprint(cert));
    client.SendMessage(1000, "через туннель");
    // The text is not ASCII, so its encoding must also survive the way there and back.
    EXPECT_TRUE(WaitFor([&] { return echoed == "через туннель"; }, 30s));
    // The next round signs on with the same account, so this session is ended first.
    client.LogOff();
  }
  std::filesystem::remove_all(dir);
}

TEST_F(RealProxyTest, GatewayThroughTinyproxy) {
  if (!TProxyProcess::Installed("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  std::uint16_t port = TProxyProcess::FreePort();
  auto tiny = Tinyproxy(port);
  // The gateway is reached on port 80, as the service publishes it.
  std::unique_ptr<test::TGatewayFixture> gateway;
  try {
    // The constructor throws when the port cannot be had, for example without the right to bind
    // ports below 1024. The pointer is declared outside the try block so that the gateway lives on
    // after it.
    gateway = std::make_unique<test::TGatewayFixture>(80);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 80 cannot be bound here";
  }

  TFlapServer server;
  TICQNet net;
  std::vector<std::string> frames, errors;
  net.OnHandlePkt = [&](const TFlapHeader& H, const std::uint8_t* D) {
    frames.push_back(TFlapServer::Frame(H.ChID, H.Seq,
                                        std::string(reinterpret_cast<const char*>(D), H.DataLen)));
  };
  net.OnError = [&](TObject*, TErrorType, const std::string& M) { errors.push_back(M); };
  ThroughProxy(net, P_HTTP, port);
  // Points the client at the local gateway; Host and Port below still name the server to be
  // reached behind it.
  net.GatewayServiceHost = "127.0.0.1";
  net.Host = "127.0.0.1";
  net.Port = server.Port();
  net.Connect();
  ASSERT_TRUE(WaitFor([&] { return frames.size() == 1 || !errors.empty(); }, 20s));
  // The message is evaluated only when the assertion fails, that is, when errors has a first
  // entry.
  ASSERT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(net.GatewayPort(), 80);
  ASSERT_FALSE(gateway->PostSeqs().empty());
  EXPECT_EQ(gateway->PostSeqs()[0], 1);
  // The two bytes at offset 4 tell the kind of packet; the s suffix is needed as the first of them
  // is zero.
  EXPECT_EQ(gateway->PostedPackets()[0].substr(4, 2), "\x00\x03"s);  // the login packet

  const std::string out = TFlapServer::Frame(2, 0x0100, "through the gateway");
  net.SendData(out.data(), out.size());
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 1; }, 20s));
  EXPECT_EQ(server.Frames()[0], out);
  server.SendFrame(2, "and back");
  ASSERT_TRUE(WaitFor([&] { return frames.size() == 2; }, 20s));
  EXPECT_EQ(frames[1], TFlapServer::Frame(2, 0x2001, "and back"));

  // The test sends nothing after this: the refusal has to be met by a request the connection makes
  // on its own.
  gateway->RefuseNext();
  ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 20s));
  EXPECT_EQ(errors[0], "Could not initialize connection through HTTP proxy, please retry");
  net.CloseSockets();
}

// A whole engine through tinyproxy and zorvik-server's own gateway (on port 80, where the
// engine looks for it): sign-on, then a message to the Echo contact and its answer.
TEST_F(RealProxyTest, EngineThroughTinyproxyAndTheServersGateway) {
  if (!TProxyProcess::Installed("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  std::uint16_t port = TProxyProcess::FreePort();
  auto tiny = Tinyproxy(port);
  std::unique_ptr<test::TServerRunner> server;
  try {
    // No Start() follows with this constructor: the server is already up when it returns, and a
    // port 80 that cannot be bound shows as an exception here.
    server = std::make_unique<test::TServerRunner>(false, true, 80);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 80 cannot be bound here";
  }
  server->AddUser(100001, "pw");
  TICQClient client;
  bool in = false;
  std::string echoed;
  client.OnLogin = [&](TObject*) { in = true; };
  client.OnMessageRecv = [&](TObject*, const std::string& M, const std::string& U) {
    if (U == "1000") echoed = M;
  };
  client.UIN = 100001;
  client.Password = "pw";
  client.ICQServer = "127.0.0.1";
  client.ICQPort = server->Port();
  ThroughProxy(client, P_HTTP, port);
  // The engine hands out its connection's setting by reference, so it is assigned through the
  // call. It must be set before Login, which is when the gateway is looked up.
  client.GatewayServiceHost() = "127.0.0.1";
  client.Login(0);
  ASSERT_TRUE(WaitFor([&] { return in; }, 30s));
  client.SendMessage(1000, "over the gateway");
  // The echo proves both directions, since the text must pass the proxy and the gateway on its way
  // out and again on its way back.
  EXPECT_TRUE(WaitFor([&] { return echoed == "over the gateway"; }, 30s));
}

}  // namespace
}  // namespace zv
