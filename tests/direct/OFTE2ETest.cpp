// Two real engines through zorvik-server on loopback sending files as today's clients do (OFT):
// straight to the proposer, and through the server's rendezvous proxy when either side asks for
// it; an offer declined.

#include "tools/EventPrinter.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/ICQClient.h"
#include "tests/support/EventLines.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr Cardinal A = 200011, B = 200012;

struct TUser : TEventLines {
  TUser(Cardinal Uin, Cardinal Other, std::uint16_t Port, std::uint16_t ProxyPort) {
    BindEventPrinter(Client, [this](const std::string& L) { Lines.push_back(L); });
    Client.UIN = Uin;
    Client.Password = "pw";
    Client.ICQServer = "127.0.0.1";
    Client.ICQPort = Port;
    Client.ConnectionTimeout = 10;
    Client.OFTProxyHost = "127.0.0.1";
    Client.OFTProxyPort = ProxyPort;
    Client.ContactList.Add(std::to_string(Other));
  }
  bool SignOn() {
    Client.Login(0);
    return WaitFor([&] { return Client.LoggedIn(); });
  }
  TICQClient Client;
};

class OFTE2E : public ::testing::Test {
 protected:
  OFTE2E()
      : Server([](server::TServerOptions& O) {
          O.ProxyListen = "127.0.0.1:0";
          NoMessageRate(O.Limits);
        }) {
    Server.AddUser(A, "pw", "Alice");
    Server.AddUser(B, "pw", "Bob");
    Server.Start();
    Alice = std::make_unique<TUser>(A, B, Server.Port(), Server.ProxyPort());
    Bob = std::make_unique<TUser>(B, A, Server.Port(), Server.ProxyPort());
    Dir = fs::temp_directory_path() / ("zv-oft-e2e-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "in");
  }
  ~OFTE2E() override {
    Alice.reset();
    Bob.reset();
    fs::remove_all(Dir);
  }

  std::string Write(const std::string& Name, std::size_t Size, unsigned Seed) {
    std::mt19937 random(Seed);
    std::string content(Size, '\0');
    for (char& c : content) c = static_cast<char>(random());
    std::ofstream(Dir / Name, std::ios::binary) << content;
    return (Dir / Name).string();
  }
  static std::string Read(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Both signed on, and each has seen the other come online (so the server has both sessions).
  void SignOnBoth() {
    ASSERT_TRUE(Alice->SignOn());
    ASSERT_TRUE(Bob->SignOn());
    ASSERT_TRUE(WaitFor([&] {
      return Alice->Count("StatusChange UIN=200012") > 0 &&
             Bob->Count("StatusChange UIN=200011") > 0;
    })) << Alice->Dump()
        << Bob->Dump();
  }
  // Alice offers two files, Bob accepts them into "in": both ends complete, the files arrive.
  void SendAndReceive() {
    const std::string one = Write("photo.jpg", 3 << 20, 1), two = Write("notes.txt", 1234, 2);
    ASSERT_TRUE(Alice->Client.SendFileOFT(B, {one, two}));
    EXPECT_EQ(Bob->Wait("OFTOffer"), "OFTOffer UIN=200011 FileName=photo.jpg TotalSize=" +
                                         std::to_string((3 << 20) + 1234) + " FileCount=2");
    ASSERT_TRUE(Bob->Client.AcceptFileOFT(A, (Dir / "in").string()));
    EXPECT_EQ(Alice->Wait("OFTFinish"),
              "OFTFinish UIN=200012 Sending=true Completed=true Detail=\"\"")
        << Alice->Dump();
    const std::string done = Bob->Wait("OFTFinish");
    EXPECT_NE(done.find("Sending=false Completed=true"), std::string::npos) << Bob->Dump();
    EXPECT_TRUE(Read(Dir / "in" / "photo.jpg") == Read(one));
    EXPECT_TRUE(Read(Dir / "in" / "notes.txt") == Read(two));
  }

  TServerRunner Server;
  std::unique_ptr<TUser> Alice, Bob;
  fs::path Dir;
};

TEST_F(OFTE2E, StraightToTheProposer) {
  SignOnBoth();
  SendAndReceive();
  EXPECT_EQ(Server.Proxy()->PairsJoined(), 0u);
  EXPECT_EQ(Bob->Count("OFTStep UIN=200011 Sending=false Step=\"photo.jpg: connecting to"), 1)
      << Bob->Dump();
}

TEST_F(OFTE2E, ThroughTheProxyWhenTheReceiverAsks) {
  Bob->Client.OFTAlwaysProxy = true;
  SignOnBoth();
  SendAndReceive();
  EXPECT_EQ(Server.Proxy()->PairsJoined(), 1u);
  EXPECT_EQ(Bob->Count("OFTStep UIN=200011 Sending=false Step=\"photo.jpg: connecting to"), 0);
}

TEST_F(OFTE2E, ThroughTheProxyWhenTheSenderAsks) {
  for (bool both : {false, true}) {
    SCOPED_TRACE(both ? "both ask" : "the sender asks");
    Alice->Client.OFTAlwaysProxy = true;
    Bob->Client.OFTAlwaysProxy = both;
    if (!both) SignOnBoth();
    SendAndReceive();
    EXPECT_EQ(Server.Proxy()->PairsJoined(), both ? 2u : 1u);
    Alice->Lines.clear();
    Bob->Lines.clear();
    fs::remove_all(Dir / "in");
    fs::create_directories(Dir / "in");
  }
}

TEST_F(OFTE2E, ADeclinedOfferIsHeard) {
  SignOnBoth();
  ASSERT_TRUE(Alice->Client.SendFileOFT(B, {Write("a.bin", 10, 3)}));
  Bob->Wait("OFTOffer");
  ASSERT_TRUE(Bob->Client.DeclineFileOFT(A));
  EXPECT_EQ(Alice->Wait("OFTFinish"),
            "OFTFinish UIN=200012 Sending=true Completed=false Detail=declined");
  EXPECT_FALSE(Bob->Client.AcceptFileOFT(A, Dir.string()));  // answered already
  EXPECT_FALSE(Alice->Client.SendFileOFT(B, {(Dir / "missing").string()}));
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The server goes while an offer waits for its answer: the offer ends on both sides (nothing
// can reach the other any more), and says why.
TEST_F(OFTE2E, OffersStillWaitingEndWhenTheServerIsLost) {
  SignOnBoth();
  ASSERT_TRUE(Alice->Client.SendFileOFT(B, {Write("a.bin", 1000, 4)}));
  Bob->Wait("OFTOffer");
  Server.Stop();
  EXPECT_EQ(Alice->Wait("OFTFinish"),
            "OFTFinish UIN=200012 Sending=true Completed=false "
            "Detail=\"the connection to the server was lost\"");
  EXPECT_EQ(Bob->Wait("OFTFinish"),
            "OFTFinish UIN=200011 Sending=false Completed=false "
            "Detail=\"the connection to the server was lost\"");
  EXPECT_FALSE(Bob->Client.AcceptFileOFT(A, Dir.string()));
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// Either side cancels once the two are connected: both ends hear that it did not complete, and
// no file appears under its name.
TEST_F(OFTE2E, EitherSideCancelsARunningTransfer) {
  SignOnBoth();
  const std::string big = (Dir / "big.bin").string();
  fs::resize_file((std::ofstream(big), big), 256u << 20);  // sparse: no disk to speak of
  for (bool senderCancels : {true, false}) {
    SCOPED_TRACE(senderCancels ? "the sender cancels" : "the receiver cancels");
    Alice->Lines.clear();
    Bob->Lines.clear();
    TUser& canceller = senderCancels ? *Alice : *Bob;
    canceller.Client.OnOFTStep = [&](TObject*, Cardinal UIN, bool, const std::string& Step) {
      canceller.Lines.push_back("OFTStep " + Step);
      if (Step.find(": connected") != std::string::npos) canceller.Client.CancelFileOFT(UIN);
    };
    ASSERT_TRUE(Alice->Client.SendFileOFT(B, {big}));
    Bob->Wait("OFTOffer");
    ASSERT_TRUE(Bob->Client.AcceptFileOFT(A, (Dir / "in").string()));
    const std::string sent = Alice->Wait("OFTFinish");
    const std::string got = Bob->Wait("OFTFinish");
    EXPECT_NE(sent.find("Sending=true Completed=false"), std::string::npos) << Alice->Dump();
    EXPECT_NE(got.find("Sending=false Completed=false"), std::string::npos) << Bob->Dump();
    EXPECT_FALSE(fs::exists(Dir / "in" / "big.bin"));
    canceller.Client.OnOFTStep = nullptr;
    BindEventPrinter(canceller.Client, [&](const std::string& L) { canceller.Lines.push_back(L); });
  }
}

}  // namespace
}  // namespace zv
