// zorvik-server's rendezvous proxy with hand-made proxy clients that speak the frames of today's
// clients: two parties of a relayed rendezvous meet and move bytes both ways; everyone else, and
// everything out of turn, is refused; every wait ends.

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "protocol/FileRendezvous.h"
#include "protocol/Wire.h"
#include "tests/support/Loopback.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/Wait.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// A proposes the file, B receives the proposal, and C is signed on but has no part in it.
constexpr std::uint32_t A = 100001, B = 100002, C = 100003;
// Eight characters, like the other cookies below, so a refusal cannot come from a different
// length.
const std::string Cookie = "rvcookie";

// A proxy client that waits for its answers. Next and Bytes both take from the front of
// Peer->Received: Next removes one frame, Bytes removes everything, so all expected frames must be
// read before raw bytes are asked for.
class TProxyClient {
 public:
  explicit TProxyClient(std::uint16_t Port)
      : Peer(std::make_unique<TPeer>(ConnectLoopback(Port))) {}
  bool Send(const TProxyFrame& F) { return Peer->Send(BuildProxyFrame(F)); }
  bool SendBytes(const std::string& Bytes) { return Peer->Send(Bytes); }
  // The next frame; none when the proxy closes first or nothing comes in time.
  std::optional<TProxyFrame> Next() {
    std::optional<TProxyFrame> out;
    WaitOffLoop(
        [&] {
          // Received bytes are looked at before the close, so a frame sent just before the
          // connection ends is still returned.
          Peer->Poll();
          const std::size_t length = ProxyFrameLength(Peer->Received, 1 << 16);
          if (length && Peer->Received.size() >= length) {
            TProxyFrame f;
            // A complete frame that does not parse is removed as well and ends the wait with an
            // empty result.
            if (ParseProxyFrame(Peer->Received.substr(0, length), f)) out = f;
            Peer->Received.erase(0, length);
            return true;
          }
          return Peer->Closed();
        },
        5s);
    return out;
  }
  // Waits for Count bytes past the frames (or the close).
  std::string Bytes(std::size_t Count) {
    WaitOffLoop(
        [&] {
          Peer->Poll();
          return Peer->Received.size() >= Count || Peer->Closed();
        },
        10s);
    // Hands over all that has arrived, which may be more than Count, or less after a close or ten
    // seconds; callers have to check the size.
    return std::exchange(Peer->Received, {});
  }
  // Poll has to run for the close to be noticed. The result is false if the connection is still
  // open after five seconds.
  bool ClosedSoon() {
    return WaitOffLoop(
        [&] {
          Peer->Poll();
          return Peer->Closed();
        },
        5s);
  }
  TPeer& Socket() { return *Peer; }

 private:
  std::unique_ptr<TPeer> Peer;
};

// Pin stays 0 when creating, because the proxy picks one and returns it; a join has to repeat that
// number.
TProxyFrame Request(TProxyCommand Command, std::uint32_t UIN, const std::string& RvCookie,
                    std::uint16_t Pin = 0) {
  TProxyFrame f;
  f.Command = Command;
  f.ScreenName = std::to_string(UIN);
  f.Cookie = RvCookie;
  f.Capability = std::string(SendFileCapability);
  f.Pin = Pin;
  return f;
}

class RendezvousProxy : public ::testing::Test {
 protected:
  RendezvousProxy()
      : Server([](server::TServerOptions& O) {
          // Port 0 lets the system choose a free port, which is why the tests ask
          // Server.ProxyPort() for it.
          O.ProxyListen = "127.0.0.1:0";
          NoMessageRate(O.Limits);
          // One pair for each user makes a second session easy to refuse. The time limits of one
          // and two seconds stay below the five seconds the clients wait, so every timeout is seen
          // by the test.
          O.Limits.ProxyPairsPerUser = 1;
          O.Limits.ProxyRequestSeconds = 1;
          O.Limits.ProxyAcceptSeconds = 1;
          O.Limits.ProxyIdleSeconds = 2;
        }) {
    for (std::uint32_t u : {A, B, C}) Server.AddUser(u, "pw");
    Server.Start();
  }

  // A signed on, B and C too, and a file proposal with Cookie relayed from A to B.
  void SignOnAndPropose() {
    for (std::uint32_t u : {A, B, C}) {
      // The sessions are kept in the fixture so that the users remain signed on while the proxy is
      // used; the index follows the order A, B, C.
      Sessions.push_back(RawSession(Server.Port(), u, "pw"));
      ASSERT_NE(Sessions.back(), nullptr);
    }
    TRendezvous r;
    r.Cookie = Cookie;
    r.Capability = std::string(SendFileCapability);
    r.RequestNumber = RQ_PROXY;
    r.ViaProxy = true;
    Sessions[0]->SendSnac(0x04, 0x06, BuildRendezvousMessage(std::to_string(B), r));
    // Once B has the message, the server has relayed the proposal, so proxy requests sent after
    // this cannot arrive ahead of it.
    ASSERT_TRUE(Sessions[1]->WaitFrame(2, 0x04, 0x07));
  }

  TServerRunner Server;
  std::vector<std::unique_ptr<TRawClient>> Sessions;
};

TEST_F(RendezvousProxy, ThePartiesMeetAndMoveBytesBothWays) {
  SignOnAndPropose();
  TProxyClient creator(Server.ProxyPort()), joiner(Server.ProxyPort());
  ASSERT_TRUE(creator.Send(Request(PXY_CREATE, A, Cookie)));
  auto created = creator.Next();
  ASSERT_TRUE(created);
  ASSERT_EQ(created->Command, PXY_CREATED);
  EXPECT_NE(created->Pin, 0);
  EXPECT_EQ(created->IP, 0x7F000001u);  // the address the creator reached
  ASSERT_TRUE(joiner.Send(Request(PXY_JOIN, B, Cookie, created->Pin)));
  // Both sides must take their ready frame here, or it would be counted among the file's bytes
  // later.
  for (TProxyClient* side : {&creator, &joiner}) {
    auto ready = side->Next();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->Command, PXY_READY);
  }
  std::string file(3 << 20, '\0');
  // i * 7 repeats every 256 bytes; adding i / 4096 shifts the pattern from one 4096-byte block to
  // the next, so neighbouring blocks that were swapped or lost would show.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 4096);
  // Sent from its own thread, because sending 3 MiB may block until the joiner reads, which
  // happens on this one.
  std::thread send([&] { creator.SendBytes(file); });
  const std::string got = joiner.Bytes(file.size());
  send.join();
  EXPECT_TRUE(got == file);
  // The other direction: a default OFT frame is 256 bytes long, and the creator must receive
  // exactly that many.
  ASSERT_TRUE(joiner.SendBytes(BuildOFTFrame(TOFTFrame{})));
  EXPECT_EQ(creator.Bytes(256).size(), 256u);
  // One side ends: the other hears the end once everything has gone over.
  creator.Socket().Close();
  EXPECT_TRUE(joiner.ClosedSoon());
  EXPECT_EQ(Server.Proxy()->PairsJoined(), 1u);
  // The counter covers both directions, so the file and the 256 bytes sent back are added up.
  EXPECT_GE(Server.Proxy()->BytesMoved(), file.size() + 256);
}

TEST_F(RendezvousProxy, OnlyThePartiesOfARelayedRendezvousMeet) {
  SignOnAndPropose();
  TProxyClient creator(Server.ProxyPort());
  ASSERT_TRUE(creator.Send(Request(PXY_CREATE, A, Cookie)));
  auto created = creator.Next();
  ASSERT_TRUE(created && created->Command == PXY_CREATED);
  const std::uint16_t pin = created->Pin;
  std::string wrongVersion = BuildProxyFrame(Request(PXY_CREATE, B, "other-ck"));
  // Changes one byte of an otherwise well-formed request, so the frame keeps its length and
  // differs only there.
  wrongVersion[3] = 0x4B;
  // The first four cases change the cookie, the pin or the user of the join that would succeed.
  // The second session of A is over the limit of one, as its first is still waiting.
  const struct {
    const char* What;
    std::string Bytes;
  } refused[] = {
      {"a join with another cookie", BuildProxyFrame(Request(PXY_JOIN, B, "other-ck", pin))},
      {"a join with another pin",
       BuildProxyFrame(Request(PXY_JOIN, B, Cookie, static_cast<std::uint16_t>(pin + 1)))},
      {"a join by one who is no party", BuildProxyFrame(Request(PXY_JOIN, C, Cookie, pin))},
      {"a join by the creator itself", BuildProxyFrame(Request(PXY_JOIN, A, Cookie, pin))},
      {"a second session of one user", BuildProxyFrame(Request(PXY_CREATE, A, "other-ck"))},
      {"a session for one not signed on", BuildProxyFrame(Request(PXY_CREATE, 100009, "x-cookie"))},
      {"another frame version", wrongVersion},
      {"a request with data after it",
       BuildProxyFrame(Request(PXY_CREATE, C, "third-ck")) + "OFT2"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.What);
    // Each case needs a new connection, because the proxy closes it after the error.
    TProxyClient other(Server.ProxyPort());
    ASSERT_TRUE(other.SendBytes(c.Bytes));
    auto answer = other.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Command, PXY_ERROR);
    EXPECT_EQ(answer->ErrorCode, PXY_BAD_REQUEST);
    EXPECT_TRUE(other.ClosedSoon());
  }
  // The creator still waits and is met by the right party.
  TProxyClient joiner(Server.ProxyPort());
  // The refused joins must not have used up the session or its pin.
  ASSERT_TRUE(joiner.Send(Request(PXY_JOIN, B, Cookie, pin)));
  auto ready = joiner.Next();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->Command, PXY_READY);
}

TEST_F(RendezvousProxy, EveryWaitEnds) {
  SignOnAndPropose();
  // No request: refused as late.
  TProxyClient silent(Server.ProxyPort());
  // Nothing is sent, so the one-second request limit has to produce this frame.
  auto late = silent.Next();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->ErrorCode, PXY_REQUEST_TIMEOUT);
  EXPECT_TRUE(silent.ClosedSoon());
  // Nobody joins: the creator hears the accept period is over.
  TProxyClient alone(Server.ProxyPort());
  ASSERT_TRUE(alone.Send(Request(PXY_CREATE, A, Cookie)));
  // Takes the answer to the request first; the next frame is then the one about the accept period.
  ASSERT_TRUE(alone.Next());
  auto over = alone.Next();
  ASSERT_TRUE(over);
  EXPECT_EQ(over->ErrorCode, PXY_ACCEPT_TIMEOUT);
  EXPECT_TRUE(alone.ClosedSoon());
  // A joined pair that moves nothing is closed.
  TProxyClient creator(Server.ProxyPort()), joiner(Server.ProxyPort());
  // A may hold only one pair, so this also shows that the session which timed out no longer
  // counts.
  ASSERT_TRUE(creator.Send(Request(PXY_CREATE, A, Cookie)));
  auto created = creator.Next();
  ASSERT_TRUE(created && created->Command == PXY_CREATED);
  ASSERT_TRUE(joiner.Send(Request(PXY_JOIN, B, Cookie, created->Pin)));
  // The ready frames are taken off first; after them neither side sends, and the two-second idle
  // limit must close both.
  ASSERT_TRUE(creator.Next());
  ASSERT_TRUE(joiner.Next());
  EXPECT_TRUE(creator.ClosedSoon());
  EXPECT_TRUE(joiner.ClosedSoon());
}

}  // namespace
}  // namespace zv::test
