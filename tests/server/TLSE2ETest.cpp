// Sign-ons and sessions over TLS between engines and zorvik-server on loopback: certificates
// vouched for by an authority, trusted on first use, changed, made out to another name; a plain
// client on the TLS port; a handshake that stops half way.

#include "tools/EventPrinter.h"
#include <gnutls/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/ICQClient.h"
#include "net/ICQSock.h"
#include "net/TLS.h"
#include "protocol/RawPacket.h"
#include "server/ServerPackets.h"
#include "tests/server/ServerTestUser.h"
#include "tests/support/Loopback.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr Cardinal A = 100001, B = 100002;

// One end of a TLS connection of the test's own, stepped from wait predicates on the main
// thread (an engine on the same thread goes on meanwhile): the FLAP frames it receives.
class TTLSEnd {
 public:
  // Connects to 127.0.0.1:Port asking for the name Name; a certificate is taken as it comes.
  bool Connect(std::uint16_t Port, const std::string& Name) {
    Fd = ConnectLoopback(Port);
    if (Fd < 0) return false;
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
    TTLSClientConfig config;
    config.ServerName = Name;
    std::string error;
    Tls = TTLSChannel::Client(Fd, config, error);
    return Tls != nullptr;
  }
  // Serves an accepted connection (its descriptor stays its owner's).
  bool Serve(int Accepted, const TTLSServerCredentials& Credentials) {
    Borrowed = true;
    Fd = Accepted;
    std::string error;
    Tls = TTLSChannel::Server(Fd, Credentials, error);
    return Tls != nullptr;
  }
  ~TTLSEnd() {
    Tls.reset();
    if (Fd >= 0 && !Borrowed) close(Fd);
  }
  // One step: the handshake, or whatever has arrived.
  void Pump() {
    if (Ended) return;
    if (!Ready) {
      TTLSChannel::TStep step = Tls->Handshake();
      Ready = step == TTLSChannel::TStep::Done;
      Ended = step == TTLSChannel::TStep::Failed;
      return;
    }
    char buf[4096];
    for (;;) {
      ssize_t n = Tls->Recv(buf, sizeof buf);
      if (n > 0) {
        In.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      Ended = n == 0 || n == -2;
      return;
    }
  }
  bool Handshake() {
    return WaitFor([&] {
             Pump();
             return Ready || Ended;
           }) &&
           Ready;
  }
  bool Send(const std::string& Bytes) {
    std::size_t at = 0;
    return WaitFor([&] {
             ssize_t n = Tls->Send(Bytes.data() + at, Bytes.size() - at);
             if (n == -2) return true;
             if (n > 0) at += static_cast<std::size_t>(n);
             return at == Bytes.size();
           }) &&
           at == Bytes.size();
  }
  // The next whole frame on Channel (others are passed over); none by the deadline.
  std::optional<std::string> Frame(std::uint8_t Channel) {
    std::optional<std::string> out;
    WaitFor([&] {
      Pump();
      while (In.size() >= 6) {
        std::size_t len =
            static_cast<unsigned char>(In[4]) << 8 | static_cast<unsigned char>(In[5]);
        if (In.size() < 6 + len) break;
        std::string data = In.substr(6, len);
        bool wanted = static_cast<std::uint8_t>(In[1]) == Channel;
        In.erase(0, 6 + len);
        if (wanted) {
          out = data;
          return true;
        }
      }
      return Ended;
    });
    return out;
  }
  bool WaitEnded(std::chrono::milliseconds Deadline) {
    return WaitFor(
        [&] {
          Pump();
          return Ended;
        },
        Deadline);
  }
  int Fd = -1;
  std::unique_ptr<TTLSChannel> Tls;
  std::string In;
  bool Ready = false, Ended = false, Borrowed = false;
};

std::string SignOnFrame(std::uint32_t UIN, const std::string& Password) {
  return server::Frame(1, 1,
                       server::BE32(1) + server::TLV(1, std::to_string(UIN)) +
                           server::TLV(2, ScramblePassword(Password)));
}

class TLSE2ETest : public ::testing::Test {
 protected:
  TLSE2ETest() {
    char pattern[] = "/tmp/zv-tls-XXXXXX";
    Dir = mkdtemp(pattern);
    CA = MakeAuthority(Dir);
  }
  ~TLSE2ETest() override { std::filesystem::remove_all(Dir); }

  // zorvik-server with a TLS listener serving the certificate and key given.
  void Serve(const std::string& Cert, const std::string& Key) {
    Server = std::make_unique<TServerRunner>([Cert, Key](server::TServerOptions& O) {
      O.TLSListen = "127.0.0.1:0";
      O.TLSCert = Cert;
      O.TLSKey = Key;
    });
    Server->AddUser(A, "pw", "Alice");
    Server->AddUser(B, "pw", "Bob");
    Server->Start();
  }
  // zorvik-server with a self-signed certificate of tls-selfsign's making.
  void ServeSelfSigned() {
    const std::string cert = Dir + "/self.pem", key = Dir + "/self-key.pem";
    ASSERT_EQ(WriteSelfSigned(cert, key, "localhost"), "");
    Serve(cert, key);
  }
  // A user who signs on over TLS to Host.
  std::unique_ptr<TUser> User(Cardinal Uin, const std::string& Host = "127.0.0.1") {
    auto u = std::make_unique<TUser>(Uin, Server->TLSPort());
    u->Client.ICQServer = Host;
    u->Client.UseTLS = true;
    return u;
  }
  // Signs on and waits for the outcome: true when signed on and the server has taken the
  // session as ready (so messages to it are delivered, not stored), false on an error.
  static bool SignOn(TUser& U) {
    U.Client.Login(0);
    WaitFor([&] { return U.Count("Login") > 0 || U.Count("Error") > 0; });
    return U.Count("Login") > 0 && U.Sync();
  }

  std::string Dir;
  TTestAuthority CA;
  std::unique_ptr<TServerRunner> Server;
};

TEST_F(TLSE2ETest, ACertificateAnAuthorityVouchesForCarriesTheSessionToo) {
  auto [cert, key] = MakeServerCertificate(Dir, "server", CA, {"localhost"}, {"127.0.0.1"});
  Serve(cert, key);
  auto a = User(A, "localhost"), b = User(B, "localhost");
  a->Client.TLSCAFile = b->Client.TLSCAFile = CA.CertFile;
  // The redirect names the TLS port: the session connection is TLS as well, or it would fail.
  ASSERT_TRUE(SignOn(*a)) << a->Dump();
  ASSERT_TRUE(SignOn(*b)) << b->Dump();
  a->Client.SendMessage(B, "через TLS 😀");
  EXPECT_EQ(b->Wait("MessageRecv"), "MessageRecv UIN=100001 Msg=\"через TLS 😀\"");
  EXPECT_EQ(a->Count("TLSFirstUse"), 0) << a->Dump();
  EXPECT_TRUE(a->Client.TLSPins.Empty());
}

TEST_F(TLSE2ETest, ASelfSignedCertificateIsTrustedOnFirstUseAndAChangedOneRefused) {
  const std::string cert = Dir + "/self.pem", key = Dir + "/self-key.pem";
  ASSERT_EQ(WriteSelfSigned(cert, key, "localhost"), "");
  const std::string fingerprint = FileFingerprint(cert);
  ASSERT_EQ(fingerprint.size(), 95u);  // 32 bytes as "AB:" groups
  Serve(cert, key);
  auto a = User(A);
  ASSERT_TRUE(SignOn(*a)) << a->Dump();
  const std::string server = "127.0.0.1:" + std::to_string(Server->TLSPort());
  EXPECT_EQ(a->Wait("TLSFirstUse"), "TLSFirstUse Server=" + server + " Fingerprint=" + fingerprint);
  EXPECT_EQ(a->Client.TLSPins.Values(server), fingerprint);
  // Kept, it is the one expected: no first use again.
  a->Client.LogOff();
  a->Lines.clear();
  ASSERT_TRUE(SignOn(*a)) << a->Dump();
  EXPECT_EQ(a->Count("TLSFirstUse"), 0) << a->Dump();
  a->Client.LogOff();

  // Another certificate where the kept one was: refused, and nothing goes in the clear.
  ASSERT_EQ(WriteSelfSigned(cert, key, "localhost"), "");
  Serve(cert, key);
  auto again = User(A);
  again->Client.TLSPins.SetValue("*", fingerprint);
  int sent = 0;
  again->Client.OnPktParse = [&](TObject*, const void*, Cardinal, bool In) { sent += !In; };
  EXPECT_FALSE(SignOn(*again));
  const std::string error = again->Wait("Error");
  EXPECT_NE(error.find("certificate has changed"), std::string::npos) << error;
  EXPECT_NE(error.find(FileFingerprint(cert)), std::string::npos) << error;
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(again->Client.LoggedIn());
}

TEST_F(TLSE2ETest, ACertificateForAnotherNameIsRefused) {
  auto [cert, key] = MakeServerCertificate(Dir, "other", CA, {"zorvik.test"}, {});
  Serve(cert, key);
  auto a = User(A, "127.0.0.1");
  a->Client.TLSCAFile = CA.CertFile;
  EXPECT_FALSE(SignOn(*a));
  const std::string error = a->Wait("Error");
  EXPECT_NE(error.find("not valid for 127.0.0.1"), std::string::npos) << error;
}

TEST_F(TLSE2ETest, APlainClientOnTheTLSPortIsClosedAndOthersAreServed) {
  ASSERT_NO_FATAL_FAILURE(ServeSelfSigned());
  TRawClient plain(Server->TLSPort());
  ASSERT_TRUE(plain.Connected());
  plain.Send(1, std::string("\x00\x00\x00\x01", 4));  // a sign-on frame where TLS is due
  EXPECT_TRUE(plain.WaitClosed());
  auto a = User(A);
  EXPECT_TRUE(SignOn(*a)) << a->Dump();
}

// The redirect names the host the client asked for: a certificate made out to that name alone
// (no address) carries the session too.
TEST_F(TLSE2ETest, TheRedirectNamesTheHostTheClientAskedFor) {
  auto [cert, key] = MakeServerCertificate(Dir, "named", CA, {"localhost"}, {});
  Serve(cert, key);
  auto a = User(A, "localhost");
  a->Client.TLSCAFile = CA.CertFile;
  EXPECT_TRUE(SignOn(*a)) << a->Dump();
}

// A cookie issued over TLS opens no session on the plain port.
TEST_F(TLSE2ETest, ACookieIssuedOverTLSIsRefusedInTheClear) {
  ASSERT_NO_FATAL_FAILURE(ServeSelfSigned());
  TTLSEnd login;
  ASSERT_TRUE(login.Connect(Server->TLSPort(), "localhost") && login.Handshake());
  ASSERT_TRUE(login.Frame(1));  // the hello
  ASSERT_TRUE(login.Send(SignOnFrame(A, "pw")));
  auto redirect = login.Frame(4);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(TLVValue(*redirect, 0, 5), "localhost:" + std::to_string(Server->TLSPort()));
  std::string cookie = TLVValue(*redirect, 0, 6);
  ASSERT_FALSE(cookie.empty());
  TRawClient plain(Server->Port());
  ASSERT_TRUE(plain.WaitFrame(1));
  plain.Send(1, server::BE32(1) + server::TLV(6, cookie));
  EXPECT_TRUE(plain.WaitClosed());
  for (const auto& f : plain.Skipped) EXPECT_NE(f.Channel, 2) << "a session was opened";
}

// A record the server cannot read after one it could: the answer to the first cannot be sent,
// and the connection ends (it used to wait for "writable" for ever); others are served.
TEST_F(TLSE2ETest, ABrokenRecordEndsTheConnection) {
  ASSERT_NO_FATAL_FAILURE(ServeSelfSigned());
  TTLSEnd end;
  ASSERT_TRUE(end.Connect(Server->TLSPort(), "localhost") && end.Handshake());
  ASSERT_TRUE(end.Frame(1));
  // Both records in one segment: the server reads them in one go.
  int one = 1, zero = 0;
  setsockopt(end.Fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
  ASSERT_TRUE(end.Send(server::Frame(1, 1, server::BE32(1)) +
                       server::Frame(2, 2, server::Snac(0x17, 0x06, server::TLV(1, "100001")))));
  const std::string broken = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x');
  ASSERT_EQ(send(end.Fd, broken.data(), broken.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(broken.size()));
  setsockopt(end.Fd, IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
  EXPECT_TRUE(end.WaitEnded(5s));
  auto a = User(A);
  EXPECT_TRUE(SignOn(*a)) << a->Dump();
}

// The login server's pin vouches for the session server it redirects to; a certificate nobody
// vouches for there is never taken on first use.
TEST_F(TLSE2ETest, ThePinOfTheLoginServerCoversTheSessionHop) {
  const std::string cert = Dir + "/self.pem", key = Dir + "/self-key.pem";
  const std::string other = Dir + "/other.pem", otherKey = Dir + "/other-key.pem";
  ASSERT_EQ(WriteSelfSigned(cert, key, "localhost"), "");
  ASSERT_EQ(WriteSelfSigned(other, otherKey, "localhost"), "");
  Serve(other, otherKey);  // the session server: another certificate
  TTLSServerCredentials credentials(cert, key);
  ASSERT_EQ(credentials.Error, "");
  TLoopbackListener listener;
  auto a = User(A);
  a->Client.ICQPort = listener.Port();
  a->Client.Login(0);
  std::unique_ptr<TPeer> peer;
  ASSERT_TRUE(WaitFor([&] { return (peer = listener.Accept()) != nullptr; }));
  TTLSEnd login;
  ASSERT_TRUE(login.Serve(peer->Fd(), credentials) && login.Handshake());
  ASSERT_TRUE(login.Send(server::Frame(1, 1, server::BE32(1))));
  ASSERT_TRUE(login.Frame(1));  // the sign-on
  ASSERT_TRUE(login.Send(
      server::Frame(4, 2,
                    server::TLV(1, std::to_string(A)) +
                        server::TLV(5, "127.0.0.1:" + std::to_string(Server->TLSPort())) +
                        server::TLV(6, std::string(32, 'c')))));
  const std::string error = a->Wait("Error");
  EXPECT_NE(error.find("certificate has changed"), std::string::npos) << a->Dump();
  const std::string loginKey = "127.0.0.1:" + std::to_string(listener.Port());
  EXPECT_EQ(a->Client.TLSPins.Strings(),
            std::vector<std::string>{loginKey + "=" + FileFingerprint(cert)});
  EXPECT_FALSE(a->Client.LoggedIn());
}

// The self-signed certificate carries no key usage (NSS refuses one whose usage lacks
// keyCertSign without asking its user) and is no authority.
TEST(TLSSelfSigned, MadeAsBrowsersSelfSignedCertificatesAre) {
  char pattern[] = "/tmp/zv-selfsign-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  ASSERT_EQ(WriteSelfSigned(dir + "/c.pem", dir + "/k.pem", "myhost.lan"), "");
  std::ifstream in(dir + "/c.pem");
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  gnutls_x509_crt_t crt;
  ASSERT_GE(gnutls_x509_crt_init(&crt), 0);
  gnutls_datum_t d{reinterpret_cast<unsigned char*>(pem.data()), static_cast<unsigned>(pem.size())};
  ASSERT_GE(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_PEM), 0);
  unsigned usage = 0, critical = 0;
  EXPECT_EQ(gnutls_x509_crt_get_key_usage(crt, &usage, &critical),
            GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
  EXPECT_EQ(gnutls_x509_crt_get_ca_status(crt, &critical), 0);
  gnutls_x509_crt_deinit(crt);
}

// A socket whose server accepts and then says nothing: the handshake ends with an error in time.
TEST(TLSSocket, AHandshakeThatStopsHalfWayTimesOut) {
  TLoopbackListener silent;
  TEventSocket s;
  s.Host = "127.0.0.1";
  s.Port = silent.Port();
  s.HandshakeDone = true;
  s.TLS = std::make_unique<TTLSClientConfig>();
  s.TLSHandshakeTimeoutMs = 300;
  std::string error;
  bool connected = false;
  s.OnConnect = [&](TObject*) { connected = true; };
  s.OnError = [&](TObject*, TErrorType, const std::string& Msg) { error = Msg; };
  s.Connect();
  std::unique_ptr<TPeer> peer;
  ASSERT_TRUE(
      WaitFor([&] { return (peer = peer ? std::move(peer) : silent.Accept()) != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return !error.empty(); }, 5s));
  EXPECT_EQ(error, "TLS: the server did not finish the handshake in time");
  EXPECT_FALSE(connected);
}

}  // namespace
}  // namespace zv
