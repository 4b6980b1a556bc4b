// Sign-ons and sessions over TLS between engines and zorvik-server on loopback: certificates
// vouched for by an authority, trusted on first use, changed, made out to another name; a plain
// client on the TLS port; a handshake that stops half way.

#include "tools/EventPrinter.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/ICQClient.h"
#include "net/ICQSock.h"
#include "net/TLS.h"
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
  const std::string cert = Dir + "/self.pem", key = Dir + "/self-key.pem";
  ASSERT_EQ(WriteSelfSigned(cert, key, "localhost"), "");
  Serve(cert, key);
  TRawClient plain(Server->TLSPort());
  ASSERT_TRUE(plain.Connected());
  plain.Send(1, std::string("\x00\x00\x00\x01", 4));  // a sign-on frame where TLS is due
  EXPECT_TRUE(plain.WaitClosed());
  auto a = User(A);
  EXPECT_TRUE(SignOn(*a)) << a->Dump();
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
