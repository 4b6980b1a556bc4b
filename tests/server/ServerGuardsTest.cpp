// zorvik-server against clients it cannot trust: raw OSCAR and HTTP clients on loopback that
// pipeline, flood, never read or hold on, while real engines on the same server go on.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol/RawPacket.h"
#include "server/ServerPackets.h"
#include "server/Storage.h"
#include "tests/server/ServerTestUser.h"
#include "tests/support/Hex.h"
#include "tests/support/Loopback.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace server;
using namespace std::chrono_literals;
using TFrame = TRawClient::TFrame;

constexpr std::uint32_t A = 100001, B = 100002, C = 100003;

// The server's log lines (it runs on a thread of its own).
struct TLog {
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& L) {
      std::lock_guard<std::mutex> lock(Mutex);
      Lines.push_back(L);
    };
  }
  std::vector<std::string> With(const std::string& Part) {
    std::lock_guard<std::mutex> lock(Mutex);
    std::vector<std::string> out;
    for (const auto& l : Lines)
      if (l.find(Part) != std::string::npos) out.push_back(l);
    return out;
  }
  std::mutex Mutex;
  std::vector<std::string> Lines;
};

// Message rates as fast as a test sends: never refused.
void NoRates(TServerLimits& L) { NoMessageRate(L); }

// The code of a SNAC error reply (family, 0x01).
std::uint16_t ErrorCode(const TFrame& F) {
  return F.Data.size() >= 12
             ? static_cast<std::uint16_t>(static_cast<unsigned char>(F.Data[10]) << 8 |
                                          static_cast<unsigned char>(F.Data[11]))
             : 0;
}

// A channel-1 message to To, with an acknowledgement asked for, kept offline when Store.
std::string Channel1(std::uint32_t To, const std::string& Text, bool Store) {
  std::string body = TLV(0x0501, "\x01") + TLV(0x0101, std::string(4, '\0') + Text);
  return std::string(8, 'k') + BE16(1) + Text8(std::to_string(To)) + TLV(2, body) + TLV(3, "") +
         (Store ? TLV(6, "") : "");
}

// A channel-2 rendezvous to To (never kept offline).
std::string Channel2(std::uint32_t To) {
  return std::string(8, 'r') + BE16(2) + Text8(std::to_string(To)) +
         TLV(5, BE16(0) + std::string(8, 'r') + std::string(16, '\0')) + TLV(3, "");
}

// A meta request (SNAC 15,02 data).
std::string Meta(std::uint32_t UIN, std::uint16_t Command, std::uint16_t Seq,
                 const std::string& Rest = "") {
  std::string inner = LE32(UIN) + LE16(Command) + LE16(Seq) + Rest;
  return TLV(1, LE16(static_cast<unsigned>(inner.size())) + inner);
}

// The meta command of a meta reply (SNAC 15,03), 0 for anything else.
std::uint16_t MetaCommand(const TFrame& F) {
  if (F.Channel != 2 || F.Family() != 0x15 || F.SubType() != 0x03 || F.Data.size() < 22) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(F.Data[20]) |
                                    static_cast<unsigned char>(F.Data[21]) << 8);
}

// One HTTP request on a connection of its own: the whole answer.
std::string Http(std::uint16_t Port, const std::string& Request, const char* From = nullptr) {
  int fd = ConnectLoopback(Port, 0, From);
  if (fd < 0) return "(no connection)";
  TPeer p(fd);
  p.Send(Request);
  WaitFor([&] { return !p.Poll(); });
  return p.Received;
}

std::string Body(const std::string& Answer) {
  std::size_t at = Answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : Answer.substr(at + 4);
}

std::string Post(const std::string& Path, const std::string& Content) {
  return "POST " + Path + " HTTP/1.0\r\nContent-Length: " + std::to_string(Content.size()) +
         "\r\n\r\n" + Content;
}

// Through the gateway: a session is opened, and the FLAP frames go in gateway packets.
struct TGatewayClient {
  TGatewayClient(std::uint16_t Port, const char* From = nullptr) : Port(Port), From(From) {
    std::string hello = Body(Http(Port, "GET /hello HTTP/1.0\r\n\r\n", From));
    if (hello.size() < 30) return;
    for (int i = 0; i < 16; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(hello[12 + i]));
      Sid += hex;
    }
  }
  // Opens the connection behind the session and sends it Frames.
  std::string Data(const std::string& Packets) {
    return Http(Port, Post("/data?sid=" + Sid + "&seq=" + std::to_string(++DataSeq), Packets),
                From);
  }
  std::string Monitor() {
    return Body(Http(Port, "GET /monitor?sid=" + Sid + " HTTP/1.0\r\n\r\n", From));
  }
  std::uint16_t Port;
  const char* From;
  std::string Sid;
  int DataSeq = 0;
  std::uint16_t Seq = 1;
  std::string Frame(std::uint8_t Channel, const std::string& Data) {
    return GatewayPacket(5, server::Frame(Channel, Seq++, Data));
  }
};

// ---------------------------------------------------------------------------------------------

// A watcher that takes nothing, on a socket it never reads or through a gateway session it
// never polls: a storm of status changes fills what waits for it past the bound while presence
// goes out to every watcher; it is dropped, and nobody else notices (the gateway watcher was
// freed under the broadcast's loop).
TEST(ServerGuards, AWatcherThatTakesNothingIsDroppedInAStatusStorm) {
  for (bool gateway : {false, true}) {
    SCOPED_TRACE(gateway ? "through the gateway, never polled" : "on a socket, never read");
    TServerRunner server([](TServerOptions& O) {
      O.GatewayListen = "127.0.0.1:0";
      O.Limits.Output = 64 << 10;
      NoRates(O.Limits);
    });
    for (std::uint32_t u : {A, B, C}) server.AddUser(u, "pw");
    TUser a(A, server.Port()), b(B, server.Port());
    b.Client.ContactList.Add(std::to_string(A));
    ASSERT_TRUE(a.SignOn());
    ASSERT_TRUE(b.SignOn());
    std::unique_ptr<TRawClient> socket;
    TGatewayClient g(server.GatewayPort());
    if (gateway) {
      std::string cookie = TRawClient(server.Port()).SignOn(C, "pw");
      ASSERT_FALSE(cookie.empty());
      ASSERT_EQ(g.Sid.size(), 32u);
      g.Data(GatewayPacket(3, "") + g.Frame(1, BE32(1) + TLV(6, cookie)) +
             g.Frame(2, Snac(0x03, 0x04, Text8(std::to_string(A)))) +
             g.Frame(2, Snac(0x01, 0x02, "")));
    } else {
      socket = RawSession(server.Port(), C, "pw", {A}, nullptr, 4096);
      ASSERT_NE(socket, nullptr);
    }
    ASSERT_TRUE(b.Sync());
    // In rounds that B (on this thread too) reads before the next: only the watcher lags.
    int seen = b.Count("StatusChange UIN=100001");
    for (int i = 0; i < 6000; ++i) {
      a.Client.SetStatus(i % 2 ? S_AWAY : S_NA);
      if (i % 200 == 199) {
        ASSERT_TRUE(WaitFor([&] { return b.Count("StatusChange UIN=100001") >= seen + i + 1; }));
      }
    }
    a.Client.SetStatus(S_FFC);
    EXPECT_TRUE(WaitFor([&] { return b.Count("StatusChange UIN=100001 Status=32 ") > 0; }, 60s));
    a.Client.SendMessage(B, "after the storm");
    EXPECT_EQ(b.Wait("MessageRecv"), "MessageRecv UIN=100001 Msg=\"after the storm\"");
    EXPECT_EQ(b.Count("ConnectionFailed") + a.Count("ConnectionFailed"), 0);
    if (gateway) {
      // The session ended: the next poll is told so (a gateway packet of type 7).
      std::string polled = g.Monitor();
      EXPECT_NE(polled.find(std::string("\x04\x43\x00\x07", 4)), std::string::npos) << Hex(polled);
    } else {
      EXPECT_TRUE(socket->WaitReset());
    }
  }
}

// Guessing passwords is bounded however the guesses come; meanwhile another address signs on
// at once.
TEST(ServerGuards, PasswordGuessingIsBoundedAndCostsOthersNothing) {
  TServerRunner server([](TServerOptions& O) { O.AllowMD5Login = true; });
  server.AddUser(A, "pw");
  server.AddUser(B, "pw");
  const char* attacker = "127.0.0.2";
  auto classic = [](TRawClient& R, const std::string& Password) {
    return R.Frame(1, BE32(1) + TLV(1, std::to_string(A)) + TLV(2, ScramblePassword(Password)));
  };
  auto md5 = [](TRawClient& R, const std::string& Key, const std::string& Password) {
    std::string hash = MD5(Key + MD5(Password) + "AOL Instant Messenger (SM)");
    return R.SnacFrame(0x17, 0x02, TLV(1, std::to_string(A)) + TLV(0x25, hash) + TLV(0x4C, ""));
  };
  // What a connection got: the codes of its refusals, and whether a cookie came.
  struct TOutcome {
    std::vector<std::uint16_t> Codes;
    bool Cookie = false;
  };
  auto outcome = [](TRawClient& R) {
    TOutcome o;
    while (auto f = R.Next(5s)) {
      std::string tlvs = f->Channel == 4 ? f->Data
                         : f->Channel == 2 && f->Family() == 0x17 && f->SubType() == 0x03
                             ? f->Data.substr(10)
                             : std::string();
      bool found = false;
      std::string code = TLVValue(tlvs, 0, 8, &found);
      if (found && code.size() == 2)
        o.Codes.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(code[0]) << 8 |
                                                     static_cast<unsigned char>(code[1])));
      TLVValue(tlvs, 0, 6, &found);
      o.Cookie |= found;
    }
    return o;
  };
  {
    SCOPED_TRACE("classic sign-ons, 200 wrong and the right one, in one send");
    TRawClient r(server.Port(), attacker);
    ASSERT_TRUE(r.WaitFrame(1));
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += classic(r, "guess" + std::to_string(i));
    r.SendBytes(burst + classic(r, "pw"));
    // Another address signs on while the guesses are answered.
    TUser other(B, server.Port());
    EXPECT_TRUE(other.SignOn());
    // One guess a connection: the first is answered, the connection closes, the rest are
    // never looked at.
    TOutcome o = outcome(r);
    EXPECT_FALSE(o.Cookie);
    EXPECT_EQ(o.Codes, std::vector<std::uint16_t>{0x05});
  }
  {
    SCOPED_TRACE("MD5 sign-ons, 200 wrong and the right one, in one send");
    TRawClient r(server.Port(), attacker);
    ASSERT_TRUE(r.WaitFrame(1));
    r.Send(1, BE32(1));
    r.SendSnac(0x17, 0x06, TLV(1, std::to_string(A)));
    auto key = r.WaitFrame(2, 0x17, 0x07);
    ASSERT_TRUE(key);
    std::string k = key->Data.substr(12);
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += md5(r, k, "guess" + std::to_string(i));
    r.SendBytes(burst + md5(r, k, "pw"));
    TOutcome o = outcome(r);
    EXPECT_FALSE(o.Cookie);
    EXPECT_EQ(o.Codes, std::vector<std::uint16_t>{0x05});
  }
  {
    SCOPED_TRACE("one guess a connection, then the right password");
    std::uint16_t code = 0;
    int tries = 0;
    while (code != 0x18 && tries < 20) {
      ++tries;
      EXPECT_EQ(TRawClient(server.Port(), attacker).SignOn(A, "guess", &code), "");
    }
    EXPECT_LE(tries, 10);  // the first two counted above, with the guesses still in flight
    EXPECT_EQ(TRawClient(server.Port(), attacker).SignOn(A, "pw", &code), "");
    EXPECT_EQ(code, 0x18);
  }
  // Another address is not held back by that one.
  EXPECT_FALSE(TRawClient(server.Port(), "127.0.0.3").SignOn(A, "pw").empty());
}

// Failures spread over many addresses put the account in a backoff: each address that failed
// on it gets no more tries for a while, but one that never failed (its owner's) signs on.
TEST(ServerGuards, AnAccountUnderAttackStillLetsItsOwnerIn) {
  TServerRunner server;
  server.AddUser(A, "pw");
  const char* attackers[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  for (const char* from : attackers)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(TRawClient(server.Port(), from).SignOn(A, "guess"), "");
  std::uint16_t code = 0;
  EXPECT_EQ(TRawClient(server.Port(), attackers[0]).SignOn(A, "pw", &code), "");
  EXPECT_EQ(code, 0x18);
  EXPECT_FALSE(TRawClient(server.Port(), "127.0.0.20").SignOn(A, "pw").empty());
}

// What a connection may take or hold before it has signed on, and from one address.
TEST(ServerGuards, ConnectionsAreBoundedInTimeNumberAndOutput) {
  // Time-outs on a server of their own: the other cases hold connections for a while.
  TServerRunner hurried([](TServerOptions& O) {
    O.GatewayListen = "127.0.0.1:0";
    O.Limits.SignOnSeconds = 1;
    O.Limits.HttpRequestSeconds = 1;
  });
  TServerRunner server([](TServerOptions& O) {
    O.GatewayListen = "127.0.0.1:0";
    O.Limits.OutputBeforeSignOn = 16 << 10;
    O.Limits.ConnectionsPerAddress = 4;
    O.Limits.GatewaySessionsPerAddress = 3;
  });
  server.AddUser(A, "pw");
  {
    SCOPED_TRACE("a connection that never signs on");
    TRawClient idle(hurried.Port(), "127.0.0.5");
    EXPECT_TRUE(idle.WaitClosed(5s));
  }
  {
    SCOPED_TRACE("an HTTP request that never ends");
    int fd = ConnectLoopback(hurried.GatewayPort(), 0, "127.0.0.5");
    TPeer p(fd);
    p.Send("GET /hello HTTP/1.0\r\n");
    EXPECT_TRUE(WaitFor([&] { return !p.Poll(); }, 5s));
  }
  {
    SCOPED_TRACE("a client that asks and never reads");
    TRawClient r(server.Port(), "127.0.0.6", 4096);
    std::string burst;
    for (int i = 0; i < 20000; ++i) burst += r.SnacFrame(0x17, 0x06, TLV(1, "100001"));
    r.SendBytes(burst);
    EXPECT_TRUE(r.WaitReset(5s));
  }
  {
    SCOPED_TRACE("connections from one address");
    std::vector<std::unique_ptr<TRawClient>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<TRawClient>(server.Port(), "127.0.0.7"));
      EXPECT_TRUE(held.back()->WaitFrame(1)) << i;  // greeted
    }
    TRawClient fifth(server.Port(), "127.0.0.7");
    EXPECT_FALSE(fifth.WaitFrame(1, 0, 0, 2s));
    EXPECT_TRUE(fifth.WaitClosed(2s));
  }
  {
    SCOPED_TRACE("gateway sessions from one address");
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(TGatewayClient(server.GatewayPort(), "127.0.0.8").Sid.size(), 32u);
    std::string refused = Http(server.GatewayPort(), "GET /hello HTTP/1.0\r\n\r\n", "127.0.0.8");
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.0 503");
  }
  // Others are served all along.
  EXPECT_NE(RawSession(server.Port(), A, "pw"), nullptr);
}

// The server as a process with few descriptors: connections past them are refused without the
// loop spinning, and it serves again once they are gone.
TEST(ServerGuards, OutOfDescriptorsTheServerNeitherSpinsNorStops) {
  TServerProcess server(ZV_SERVER_PATH, 48);
  TStorage(server.Database()).AddUser(A, "pw", "");
  server.Start();
  const std::uint16_t port = server.Port();
  const pid_t pid = server.Pid();
  ASSERT_TRUE(WaitFor([&] { return TRawClient(port).WaitFrame(1, 0, 0, 200ms).has_value(); }, 20s));
  auto cpu = [&] {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = stat.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = at + 2; i < stat.size(); ++i) {
      if (stat[i] == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += stat[i];
      }
    }
    // utime and stime, in clock ticks.
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0L;
  };
  std::vector<std::unique_ptr<TRawClient>> flood;
  for (int i = 0; i < 100; ++i)
    flood.push_back(
        std::make_unique<TRawClient>(port, ("127.0.1." + std::to_string(i + 1)).c_str()));
  long before = cpu();
  PumpFor(2s);
  long used = cpu() - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK));  // under a second of the two: no spinning
  flood.clear();
  std::unique_ptr<TRawClient> session;
  EXPECT_TRUE(WaitFor(
      [&] {
        session = RawSession(port, A, "pw");
        return session != nullptr;
      },
      20s));
}

// Offline messages go in pages, each removed when the client has acknowledged it; a full store
// refuses with its error.
TEST(ServerGuards, OfflineMessagesArriveInPagesAndTheStoreIsBounded) {
  TServerRunner server([](TServerOptions& O) { O.Limits.OfflineMessagesPerSender = 3; });
  for (std::uint32_t u : {A, B, C}) server.AddUser(u, "pw");
  const std::string db = server.DataDir() + "/zorvik-server.db";
  const std::string text(8000, 'x');  // 1,200 of 8 KB: about 10 MiB for one user
  server.Stop();
  {
    TStorage s(db);
    s.Begin();
    for (int i = 0; i < 1200; ++i)
      ASSERT_EQ(s.StoreOffline(B, TOfflineMessage{A, 1700000000 + i, 1, text}, TOfflineLimits{}),
                TStoreResult::Stored);
    ASSERT_TRUE(s.Commit());
  }
  server.Start();
  TStorage look(db);
  int delivered = 0;
  {
    SCOPED_TRACE("a page is kept until its acknowledgement");
    auto raw = RawSession(server.Port(), B, "pw");
    ASSERT_NE(raw, nullptr);
    raw->SendSnac(0x15, 0x02, Meta(B, 0x3C, 2));
    int page = 0;
    while (auto f = raw->Next(5s)) {
      std::uint16_t command = MetaCommand(*f);
      if (command == 0x41) ++page;
      if (command == 0x42) break;
    }
    EXPECT_GT(page, 0);
    EXPECT_LT(page, 1200);
    ASSERT_TRUE(raw->Sync());
    EXPECT_EQ(look.Offline(B).size(), 1200u);
    raw->SendSnac(0x15, 0x02, Meta(B, 0x3E, 3));
    auto next = raw->WaitFrame(2, 0x15, 0x03);  // the next page follows
    ASSERT_TRUE(next);
    EXPECT_EQ(look.Offline(B).size(), 1200u - static_cast<std::size_t>(page));
    delivered = page;  // the second page was sent, never acknowledged: it stays
  }
  {
    SCOPED_TRACE("all of them, to the engine");
    TUser b(B, server.Port());
    ASSERT_TRUE(b.SignOn());
    EXPECT_TRUE(WaitFor([&] { return b.Count("OfflineMsgRecv") == 1200 - delivered; }, 60s))
        << b.Count("OfflineMsgRecv");
    EXPECT_TRUE(WaitFor([&] { return look.Offline(B).empty(); }));
  }
  {
    SCOPED_TRACE("past the bound for one sender");
    auto a = RawSession(server.Port(), A, "pw");
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 4; ++i) a->SendSnac(0x04, 0x06, Channel1(C, "later", true), 100 + i);
    std::vector<std::uint16_t> answers;  // 0 for an acknowledgement, else the error's code
    while (answers.size() < 4) {
      auto f = a->Next(5s);
      if (!f) break;
      if (f->Channel != 2 || f->Family() != 0x04) continue;
      if (f->SubType() == 0x0C) answers.push_back(0);
      if (f->SubType() == 0x01) answers.push_back(ErrorCode(*f));
    }
    EXPECT_EQ(answers, (std::vector<std::uint16_t>{0, 0, 0, 0x17}));
  }
}

// To one it hides from, an invisible user is as one who is offline: in the answers to messages,
// in searches and in random searches. A user who asks for authorization shows its presence only
// to those it has authorized.
TEST(ServerGuards, WhoHidesStaysHidden) {
  TServerRunner server;
  for (std::uint32_t u : {A, B, C}) server.AddUser(u, "pw");
  auto hidden = RawSession(server.Port(), B, "pw", {}, nullptr);
  ASSERT_NE(hidden, nullptr);
  hidden->SendSnac(0x01, 0x1E, TLV(6, BE32(S_INVISIBLE)));
  ASSERT_TRUE(hidden->Sync());
  auto a = RawSession(server.Port(), A, "pw");
  ASSERT_NE(a, nullptr);
  // What the sender hears: an acknowledgement (0) or the error's code.
  auto answer = [&](const std::string& Message) {
    a->SendSnac(0x04, 0x06, Message);
    for (;;) {
      auto f = a->Next(5s);
      if (!f) return -1;
      if (f->Channel == 2 && f->Family() == 0x04 && f->SubType() == 0x0C) return 0;
      if (f->Channel == 2 && f->Family() == 0x04 && f->SubType() == 0x01) return int(ErrorCode(*f));
    }
  };
  struct {
    const char* What;
    std::string ToHidden, ToOffline;
  } cases[] = {
      {"a message not to be kept", Channel1(B, "hi", false), Channel1(C, "hi", false)},
      {"a message to be kept", Channel1(B, "hi", true), Channel1(C, "hi", true)},
      {"a rendezvous", Channel2(B), Channel2(C)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(answer(c.ToHidden), answer(c.ToOffline));
  }
  // The message to be kept reached the hidden user at once.
  EXPECT_TRUE(hidden->WaitFrame(2, 0x04, 0x07));
  TUser searcher(A, server.Port());
  a.reset();
  ASSERT_TRUE(searcher.SignOn());
  searcher.Client.SearchByUIN(B);
  EXPECT_NE(searcher.Wait("UserFound").find(" Status=0 "), std::string::npos);
  searcher.Client.SearchRandom(1);
  EXPECT_EQ(searcher.Wait("UserFound", 2).substr(0, 18), "UserFound UIN=1000");
  // Once B lets A see it, A finds it online.
  hidden->SendSnac(0x09, 0x05, Text8(std::to_string(A)));
  ASSERT_TRUE(hidden->Sync());
  searcher.Client.SearchByUIN(B);
  EXPECT_NE(searcher.Wait("UserFound", 3).find(" Status=1 "), std::string::npos);

  // Authorization: C asks for it; A watches C, but sees it only once C has authorized A.
  server.Stop();
  {
    TStorage s(server.DataDir() + "/zorvik-server.db");
    TUserRecord c = *s.User(C);
    c.AuthRequired = true;
    s.SaveUser(c);
  }
  server.Start();
  TUser watcher(A, server.Port());
  watcher.Client.ContactList.Add(std::to_string(C));
  ASSERT_TRUE(watcher.SignOn());
  auto guarded = RawSession(server.Port(), C, "pw");
  ASSERT_NE(guarded, nullptr);
  ASSERT_TRUE(watcher.Sync());
  EXPECT_EQ(watcher.Count("StatusChange UIN=100003"), 0);
  guarded->SendSnac(0x13, 0x1A, Text8(std::to_string(A)) + "\x01" + Text16("") + BE16(0));
  EXPECT_EQ(watcher.Wait("StatusChange UIN=100003"),
            "StatusChange UIN=100003 Status=0 Name=Online");
}

// A file proposal reaches its receiver with the proposer's address as the server sees it (TLV
// 0x0004 inside the rendezvous, in place of one the client wrote); an answer goes as it came.
TEST(ServerGuards, AProposalCarriesTheProposersAddress) {
  TServerRunner server;
  for (std::uint32_t u : {A, B}) server.AddUser(u, "pw");
  auto b = RawSession(server.Port(), B, "pw");
  auto a = RawSession(server.Port(), A, "pw");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::string head = std::string(8, 'f') + std::string(16, 'c');
  const std::string service = TLV(0x2711, BE16(1) + BE16(1) + BE32(5) + std::string("a.txt\0", 6));
  const std::string own = TLV(2, BE32(0x0A000001)) + TLV(5, BE16(5190)) + TLV(0x0A, BE16(1));
  struct {
    const char* What;
    std::string Rendezvous, Expected;
  } cases[] = {
      {"a proposal", BE16(0) + head + own + service,
       BE16(0) + head + own + service + TLV(4, BE32(0x7F000001))},
      {"a proposal naming an address of its own",
       BE16(0) + head + TLV(4, BE32(0x01020304)) + own + service,
       BE16(0) + head + own + service + TLV(4, BE32(0x7F000001))},
      {"a cancel", BE16(1) + head + TLV(0x0B, BE16(1)), BE16(1) + head + TLV(0x0B, BE16(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    a->SendSnac(0x04, 0x06,
                std::string(8, 'f') + BE16(2) + Text8(std::to_string(B)) + TLV(5, c.Rendezvous));
    auto f = b->WaitFrame(2, 0x04, 0x07);
    ASSERT_TRUE(f);
    EXPECT_NE(f->Data.find(TLV(5, c.Expected)), std::string::npos);
  }
}

// Authorizations are kept for accounts alone: granting to made-up numbers stores nothing.
TEST(ServerGuards, AuthorizationsAreKeptForAccountsAlone) {
  TServerRunner server;
  server.AddUser(A, "pw");
  server.AddUser(B, "pw");
  auto a = RawSession(server.Port(), A, "pw");
  ASSERT_NE(a, nullptr);
  for (std::uint32_t to : {B, 900001u, 900002u, 900003u})
    a->SendSnac(0x13, 0x1A, Text8(std::to_string(to)) + "\x01" + Text16("") + BE16(0));
  ASSERT_TRUE(a->Sync());
  EXPECT_TRUE(WaitFor(
      [&] { return TStorage(server.DataDir() + "/zorvik-server.db").Grants(A).size() == 1; }));
  EXPECT_EQ(TStorage(server.DataDir() + "/zorvik-server.db").Grants(A),
            std::vector<std::uint32_t>{B});
}

// The log takes no text from clients as it came, and one line stands for many alike.
TEST(ServerGuards, TheLogCannotBeForgedOrFlooded) {
  TLog log;
  TServerRunner server([&](TServerOptions& O) { O.Log = log.Sink(); });
  server.AddUser(A, "pw");
  const std::string forged = "123\nsigned on 999 from 6.6.6.6\x1b[2J";
  {
    TRawClient r(server.Port());
    ASSERT_TRUE(r.WaitFrame(1));
    r.Send(1, BE32(1) + TLV(1, forged) + TLV(2, "x"));
    ASSERT_TRUE(r.WaitFrame(4));
  }
  auto refused = log.With("refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("\\x0Asigned on 999 from 6.6.6.6\\x1B[2J"), std::string::npos)
      << refused[0];
  for (const auto& l : log.With("")) {
    EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
  }
  // Twenty more refusals from the address: none more for unknown accounts, one for "too often".
  for (int i = 0; i < 20; ++i) TRawClient(server.Port()).SignOn(900000 + i, "x");
  EXPECT_EQ(log.With("refused").size(), 2u);
}

// An account has one session: the newest ends every earlier one, ready or not yet.
TEST(ServerGuards, TheNewestSessionEndsTheEarlierOnes) {
  TServerRunner server;
  server.AddUser(A, "pw");
  std::vector<std::string> cookies;
  for (int i = 0; i < 5; ++i) {
    cookies.push_back(TRawClient(server.Port()).SignOn(A, "pw"));
    ASSERT_FALSE(cookies.back().empty());
  }
  std::vector<std::unique_ptr<TRawClient>> sessions;
  for (const auto& cookie : cookies) {
    sessions.push_back(std::make_unique<TRawClient>(server.Port()));
    ASSERT_TRUE(sessions.back()->WaitFrame(1));
    sessions.back()->Send(1, BE32(1) + TLV(6, cookie));
    ASSERT_TRUE(sessions.back()->WaitFrame(2, 0x01, 0x03));  // set up, not yet ready
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto bye = sessions[static_cast<std::size_t>(i)]->WaitFrame(4);
    ASSERT_TRUE(bye);
    EXPECT_EQ(TLVValue(bye->Data, 0, 9), BE16(1));  // signed on elsewhere
    EXPECT_TRUE(sessions[static_cast<std::size_t>(i)]->WaitClosed());
  }
  sessions[4]->SendSnac(0x01, 0x02, "");
  EXPECT_TRUE(sessions[4]->Sync());
}

// What would not fit a frame once relayed is refused, and nothing cut short reaches anyone.
TEST(ServerGuards, AMessageTooLongToRelayIsRefused) {
  TServerRunner server;
  server.AddUser(A, "pw");
  server.AddUser(B, "pw");
  TUser b(B, server.Port());
  ASSERT_TRUE(b.SignOn());
  auto a = RawSession(server.Port(), A, "pw");
  ASSERT_NE(a, nullptr);
  std::string message = Channel1(B, std::string(8140, 'y'), false);
  ASSERT_LE(message.size() + 10, 8192u);  // it fits the sender's frame, not the relayed one
  a->SendSnac(0x04, 0x06, message, 77);
  auto error = a->WaitFrame(2, 0x04, 0x01);
  ASSERT_TRUE(error);
  EXPECT_EQ(ErrorCode(*error), 0x0B);
  a->SendSnac(0x04, 0x06, Channel1(B, "short", false));
  EXPECT_EQ(b.Wait("MessageRecv"), "MessageRecv UIN=100001 Msg=short");
  EXPECT_EQ(b.Count("MessageRecv"), 1);
}

// A sender past the message rate is warned, then refused, then dropped; the one it floods keeps
// its session, and so does a slow reader that is sent more than it takes.
TEST(ServerGuards, FloodsCostTheSenderNotTheRecipient) {
  TServerRunner server;
  server.AddUser(A, "pw");
  server.AddUser(B, "pw");
  TUser b(B, server.Port());
  ASSERT_TRUE(b.SignOn());
  {
    SCOPED_TRACE("200 messages at once, within the default rates");
    auto a = RawSession(server.Port(), A, "pw");
    ASSERT_NE(a, nullptr);
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += a->SnacFrame(0x04, 0x06, Channel1(B, "flood", false));
    a->SendBytes(burst);
    std::vector<std::uint16_t> notices;
    int refused = 0;
    while (auto f = a->Next(5s)) {
      if (f->Channel == 2 && f->Family() == 0x01 && f->SubType() == 0x0A && f->Data.size() >= 12)
        notices.push_back(static_cast<std::uint16_t>(f->Data[11]));
      if (f->Channel == 2 && f->Family() == 0x04 && f->SubType() == 0x01 && ErrorCode(*f) == 2)
        ++refused;
    }
    EXPECT_EQ(notices, (std::vector<std::uint16_t>{2, 3}));  // warned, then limited
    EXPECT_GT(refused, 0);
    ASSERT_TRUE(b.Sync());
    EXPECT_GT(b.Count("MessageRecv"), 80);
    EXPECT_LT(b.Count("MessageRecv"), 200);
  }
  EXPECT_EQ(b.Count("ConnectionFailed"), 0);

  TServerRunner open([](TServerOptions& O) { NoRates(O.Limits); });
  open.AddUser(A, "pw");
  open.AddUser(B, "pw");
  {
    SCOPED_TRACE("a recipient that does not read for a while");
    auto slow = RawSession(open.Port(), B, "pw", {}, nullptr, 4096);
    auto a = RawSession(open.Port(), A, "pw");
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(a, nullptr);
    bool told = false;
    for (int i = 0; i < 400 && !told; ++i) {
      a->SendSnac(0x04, 0x06, Channel1(B, std::string(8000, 'z'), false));
      while (auto f = a->Next(i % 20 == 19 ? 2s : 0ms))
        told |=
            f->Channel == 2 && f->Family() == 0x04 && f->SubType() == 0x01 && ErrorCode(*f) == 3;
    }
    EXPECT_TRUE(told);  // the sender hears that the recipient takes no more for now
    int got = 0;
    while (auto f = slow->Next(2s)) got += f->Channel == 2 && f->Family() == 0x04;
    EXPECT_GT(got, 0);
    EXPECT_TRUE(slow->Sync());  // and its session stands
  }
}

// Hashes and writes run beside the loop: a flood of them, or a database locked by another
// process, does not hold up anyone else; a write that cannot be made is answered with an error.
TEST(ServerGuards, SlowWorkNeverHoldsUpOthers) {
  TServerRunner server([](TServerOptions& O) { O.AllowRegistration = true; });
  for (std::uint32_t u : {A, B, C}) server.AddUser(u, "pw");
  TUser b(B, server.Port());
  ASSERT_TRUE(b.SignOn());
  // B's round trip to the Echo contact, which touches no database.
  auto echo = [&] {
    int before = b.Count("MessageRecv UIN=1000");
    b.Client.SendMessage(1000, "ping");
    return WaitFor([&] { return b.Count("MessageRecv UIN=1000") > before; }, 3s);
  };
  {
    SCOPED_TRACE("200 account removals with wrong passwords at once");
    auto a = RawSession(server.Port(), A, "pw");
    ASSERT_NE(a, nullptr);
    std::string burst;
    for (int i = 0; i < 200; ++i)
      burst += a->SnacFrame(
          0x15, 0x02,
          Meta(A, 0x07D0, static_cast<std::uint16_t>(i), LE16(0x04C4) + LE32(A) + TextZ("wrong")));
    a->SendBytes(burst);
    EXPECT_TRUE(echo());
  }
  {
    SCOPED_TRACE("300 registrations at once");
    TRawClient r(server.Port());
    ASSERT_TRUE(r.WaitFrame(1));
    std::string burst = r.Frame(1, BE32(1));
    std::string request = std::string(40, '\0') + LE16(3) + "pw" + std::string(1, '\0');
    for (int i = 0; i < 300; ++i) burst += r.SnacFrame(0x17, 0x04, TLV(1, request));
    r.SendBytes(burst);
    EXPECT_TRUE(echo());
    int made = 0, refused = 0;
    while (auto f = r.Next(3s)) {
      made += f->Channel == 2 && f->SubType() == 0x05;
      refused += f->Channel == 2 && f->SubType() == 0x01;
    }
    EXPECT_EQ(made, 3);
    EXPECT_EQ(refused, 297);
  }
  {
    SCOPED_TRACE("the database locked by another process");
    auto a = RawSession(server.Port(), A, "pw");
    ASSERT_NE(a, nullptr);
    TStorage other(server.DataDir() + "/zorvik-server.db");
    other.Begin();  // holds the write lock
    a->SendSnac(0x04, 0x06, Channel1(C, "while locked", true));
    EXPECT_TRUE(echo());
    auto error = a->WaitFrame(2, 0x04, 0x01, 15s);
    ASSERT_TRUE(error);
    EXPECT_EQ(ErrorCode(*error), 0x05);
    other.Rollback();
    a->SendSnac(0x04, 0x06, Channel1(C, "unlocked", true));
    EXPECT_TRUE(a->WaitFrame(2, 0x04, 0x0C));
  }
}

// The gateway takes no request whose end two readers could find in two places.
TEST(ServerGuards, AmbiguousHttpRequestsAreRefused) {
  TServerRunner server([](TServerOptions& O) { O.GatewayListen = "127.0.0.1:0"; });
  const char* requests[] = {
      "POST /data?sid=x HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc",
      "POST /data?sid=x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "POST /data?sid=x HTTP/1.0\r\nContent-Length: 3x\r\n\r\nabc",
      "POST /data?sid=x HTTP/1.0\r\nContent-Length: -1\r\n\r\nabc",
  };
  for (const char* r : requests) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Http(server.GatewayPort(), r).substr(0, 12), "HTTP/1.0 400");
  }
  EXPECT_EQ(Http(server.GatewayPort(), "GET /hello HTTP/1.0\r\n\r\n").substr(0, 12),
            "HTTP/1.0 200");
}

// A head is read once and bounded whole or not; a request longer than a connection may hold is
// answered, not left waiting for room that never comes.
TEST(ServerGuards, GatewayHeadsAreBoundedAndLongBodiesAnswered) {
  TServerRunner server([](TServerOptions& O) { O.GatewayListen = "127.0.0.1:0"; });
  const std::string longHead =
      "GET /hello HTTP/1.0\r\nX-Filler: " + std::string(60000, 'a') + "\r\n\r\n";
  const std::string longBody = Post("/data?sid=x", std::string(100000, 'b'));
  struct {
    const char* What;
    std::string Request;
    std::string Answer;  // the start of the answer ("" when the connection just closes)
  } cases[] = {
      {"a 60 KB head in one write", longHead, ""},
      {"a 100 kB POST", longBody, "HTTP/1.0 413"},
      {"a plain hello", "GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Http(server.GatewayPort(), c.Request).substr(0, 12), c.Answer);
  }
}

// The sign-on table full: the address holding the most of it gives way, the newcomer gets in;
// a connection that sends no first frame goes after a short while, one that did stays.
TEST(ServerGuards, AFewAddressesCannotHoldEverySignOnSlot) {
  TServerRunner server([](TServerOptions& O) {
    O.GatewayListen = "127.0.0.1:0";
    O.Limits.SignOns = 8;
    O.Limits.SignOnsPerAddress = 4;
    O.Limits.GatewaySessions = 4;
    O.Limits.GatewaySessionsPerAddress = 4;
  });
  server.AddUser(A, "pw");
  std::vector<std::unique_ptr<TRawClient>> held;
  for (const char* from : {"127.0.0.31", "127.0.0.32"})
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<TRawClient>(server.Port(), from));
      ASSERT_TRUE(held.back()->WaitFrame(1));  // taken: its hello came
    }
  // A ninth address signs on; its login connection, still open, keeps the table full.
  TRawClient ninth(server.Port(), "127.0.0.33");
  EXPECT_FALSE(ninth.SignOn(A, "pw").empty());
  {
    SCOPED_TRACE("a holder's next connection is refused while the table is full");
    TRawClient more(server.Port(), "127.0.0.31");
    EXPECT_TRUE(more.WaitClosed(2s));
  }
  {
    SCOPED_TRACE("gateway sessions: one address holds them all, another still gets one");
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(TGatewayClient(server.GatewayPort(), "127.0.0.41").Sid.size(), 32u);
    EXPECT_EQ(TGatewayClient(server.GatewayPort(), "127.0.0.42").Sid.size(), 32u);
  }
  TServerRunner hurried([](TServerOptions& O) { O.Limits.FirstFrameSeconds = 1; });
  TRawClient silent(hurried.Port(), "127.0.0.34"), talking(hurried.Port(), "127.0.0.35");
  ASSERT_TRUE(talking.WaitFrame(1));
  talking.Send(1, BE32(1));
  EXPECT_TRUE(silent.WaitClosed(5s));
  EXPECT_FALSE(talking.WaitClosed(1500ms));
}

// An account's sign-ons are bounded a minute, right password or not: one account cannot keep
// the password checks busy; another account signs on meanwhile.
TEST(ServerGuards, OneAccountCannotHoldThePasswordChecks) {
  TServerRunner server([](TServerOptions& O) { O.Limits.SignOnsPerAccount = 2; });
  server.AddUser(A, "pw");
  server.AddUser(B, "pw");
  std::uint16_t code = 0;
  EXPECT_FALSE(TRawClient(server.Port(), "127.0.0.51").SignOn(A, "pw").empty());
  EXPECT_FALSE(TRawClient(server.Port(), "127.0.0.52").SignOn(A, "pw").empty());
  EXPECT_EQ(TRawClient(server.Port(), "127.0.0.53").SignOn(A, "pw", &code), "");
  EXPECT_EQ(code, 0x18);
  EXPECT_FALSE(TRawClient(server.Port(), "127.0.0.53").SignOn(B, "pw").empty());
}

// The status (TLV 6) of a user-online notice, or -1.
long OnlineStatus(const TFrame& F, std::uint32_t UIN) {
  if (F.Channel != 2 || F.Family() != 0x03 || F.SubType() != 0x0B || F.Data.size() < 11) return -1;
  std::size_t len = static_cast<unsigned char>(F.Data[10]);
  if (F.Data.substr(11, len) != std::to_string(UIN)) return -1;
  std::string status = TLVValue(F.Data, 11 + len + 4, 0x06);
  if (status.size() != 4) return -1;
  return static_cast<long>(
      static_cast<unsigned char>(status[0]) << 24 | static_cast<unsigned char>(status[1]) << 16 |
      static_cast<unsigned char>(status[2]) << 8 | static_cast<unsigned char>(status[3]));
}

// Visible-list changes are in the message rate class: a flood of them is refused, and the one
// they are aimed at keeps its session.
TEST(ServerGuards, PresenceSnacsAreRated) {
  TServerRunner server;
  server.AddUser(A, "pw");
  server.AddUser(B, "pw");
  auto victim = RawSession(server.Port(), B, "pw", {A});
  auto flooder = RawSession(server.Port(), A, "pw", {}, nullptr);
  ASSERT_TRUE(victim && flooder);
  flooder->SendSnac(0x01, 0x1E, TLV(0x06, BE32(0x0100)));  // invisible: each change is a notice
  std::string burst;
  for (int i = 0; i < 400; ++i)
    burst += flooder->SnacFrame(0x09, i % 2 ? 0x06 : 0x05, Text8(std::to_string(B)));
  flooder->SendBytes(burst);
  bool refused = false;
  while (auto f = flooder->Next(3s))
    refused |=
        f->Channel == 2 && f->Family() == 0x09 && f->SubType() == 0x01 && ErrorCode(*f) == 0x0002;
  EXPECT_TRUE(refused);
  int notices = 0;
  while (auto f = victim->Next(2s)) notices += f->Channel == 2 && f->Family() == 0x03;
  EXPECT_LT(notices, 200);
  EXPECT_TRUE(victim->Sync());
}

// A viewer that takes its input slowly is sent the latest presence once it has room, not every
// change that happened meanwhile, and keeps its session.
TEST(ServerGuards, PresenceToASlowViewerIsCoalesced) {
  TServerRunner server([](TServerOptions& O) {
    NoRates(O.Limits);
    O.Limits.RelayRoom = 16 << 10;  // presence waits once 4 KiB wait for the viewer
  });
  for (std::uint32_t u : {A, B}) server.AddUser(u, "pw");
  TUser a(A, server.Port());
  ASSERT_TRUE(a.SignOn());
  auto viewer = RawSession(server.Port(), B, "pw", {A}, nullptr, 4096);
  ASSERT_NE(viewer, nullptr);
  // More changes than the kernel's buffers on both sides hold as notices.
  const int changes = 20000;
  for (int i = 0; i < changes; ++i) a.Client.SetStatus(i % 2 ? S_AWAY : S_NA);
  a.Client.SetStatus(S_FFC);
  ASSERT_TRUE(a.Sync());
  int notices = 0;
  long last = -1;
  while (auto f = viewer->Next(2s))
    if (long st = OnlineStatus(*f, A); st >= 0) {
      ++notices;
      last = st;
    }
  EXPECT_EQ(last & 0xFFFF, 0x20);
  EXPECT_LT(notices, changes / 2);
  EXPECT_TRUE(viewer->Sync());
}

// An engine with many contacts sends one contact SNAC each before its session is ready: those
// are not counted against it.
TEST(ServerGuards, ManyContactsAtSignOnAreNotAFlood) {
  TServerRunner server;
  server.AddUser(A, "pw");
  TUser a(A, server.Port());
  for (int i = 0; i < 400; ++i) a.Client.ContactList.Add(std::to_string(200000 + i));
  ASSERT_TRUE(a.SignOn());
  EXPECT_EQ(a.Count("ConnectionFailed"), 0);
}

// Whom the directory shows an e-mail address: its owner, or everyone when it is published;
// a search by e-mail finds published addresses alone.
TEST(ServerGuards, SearchesShowOnlyPublishedAddresses) {
  TServerRunner server;
  server.AddUser(A, "pw", "published");
  server.AddUser(B, "pw", "hidden");
  server.Stop();
  {
    TStorage s(server.DataDir() + "/zorvik-server.db");
    for (auto [uin, mail, publish] :
         {std::tuple{A, "a@example.org", true}, std::tuple{B, "b@example.org", false}}) {
      auto u = s.User(uin);
      ASSERT_TRUE(u);
      u->General.Email = mail;
      u->General.PublishEmail = publish;
      ASSERT_TRUE(s.SaveUser(*u));
    }
  }
  server.Start();
  auto asker = RawSession(server.Port(), A, "pw");
  ASSERT_NE(asker, nullptr);
  auto searchMail = [](const std::string& Mail) {
    return LE16(0x015E) + LE16(static_cast<unsigned>(Mail.size() + 3)) +
           LE16(static_cast<unsigned>(Mail.size() + 1)) + Mail + std::string(1, '\0');
  };
  struct {
    const char* What;
    std::string Request;
    bool Found;
    std::string Mail;  // what the result shows
  } cases[] = {
      {"by UIN, published", LE16(0) + LE16(0) + LE32(A), true, "a@example.org"},
      {"by UIN, not published", LE16(0) + LE16(0) + LE32(B), true, ""},
      {"by e-mail, published", searchMail("A@Example.org"), true, "a@example.org"},
      {"by e-mail, not published", searchMail("b@example.org"), false, ""},
  };
  std::uint16_t seq = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::uint16_t sub = c.Request.size() == 8 ? 0x0569 : 0x0573;
    asker->SendSnac(0x15, 0x02, Meta(A, 0x07D0, ++seq, LE16(sub) + c.Request));
    auto reply = asker->WaitFrame(2, 0x15, 0x03);
    ASSERT_TRUE(reply);
    // After the meta header: the subtype, the result, then (found) the record's texts.
    const std::string& d = reply->Data;
    ASSERT_GT(d.size(), 26u);
    bool found = d[26] == 0x0A;
    EXPECT_EQ(found, c.Found);
    if (!found) continue;
    std::size_t pos = 27 + 2 + 4;  // the length of the record and the UIN
    auto le16 = [&](std::size_t At) {
      return static_cast<std::size_t>(static_cast<unsigned char>(d[At]) |
                                      static_cast<unsigned char>(d[At + 1]) << 8);
    };
    for (int text = 0; text < 3; ++text) pos += 2 + le16(pos);
    ASSERT_LT(pos + 2, d.size());
    std::size_t len = le16(pos);
    EXPECT_EQ(d.substr(pos + 2, len ? len - 1 : 0), c.Mail);
  }
}

// One who is ignored learns nothing from the answer: it is the one an offline recipient gives.
TEST(ServerGuards, AnIgnoredSenderHearsWhatAnOfflineRecipientGives) {
  TServerRunner server([](TServerOptions& O) { NoRates(O.Limits); });
  for (std::uint32_t u : {A, B, C}) server.AddUser(u, "pw");
  server.Stop();
  {
    TStorage s(server.DataDir() + "/zorvik-server.db");
    ASSERT_EQ(s.AddItem(B, TListItem{std::to_string(A), 0, 7, 14, ""}), 0);
  }
  server.Start();
  auto b = RawSession(server.Port(), B, "pw");
  auto a = RawSession(server.Port(), A, "pw");
  ASSERT_TRUE(a && b);
  // What A hears for a message to To: the server's acknowledgement, or the error code.
  auto answer = [&](std::uint32_t To, bool Store) -> std::string {
    a->SendSnac(0x04, 0x06, Channel1(To, "hi", Store));
    while (auto f = a->Next(5s)) {
      if (f->Channel != 2 || f->Family() != 0x04) continue;
      if (f->SubType() == 0x0C) return "ack";
      if (f->SubType() == 0x01) return "error " + std::to_string(ErrorCode(*f));
    }
    return "nothing";
  };
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "kept when offline" : "not kept");
    EXPECT_EQ(answer(B, store), answer(C, store));
  }
  EXPECT_FALSE(b->Next(1s).has_value());  // nothing reached B
}

// A user's addresses go to those it lists; a stranger who adds it sees the status alone. A
// contact SNAC is read up to its bound.
TEST(ServerGuards, AddressesGoToContactsAloneAndContactSnacsAreBounded) {
  TServerRunner server;
  for (std::uint32_t u : {A, B, C}) server.AddUser(u, "pw");
  auto owner = RawSession(server.Port(), A, "pw", {B});
  ASSERT_NE(owner, nullptr);
  auto notice = [&](std::uint32_t Viewer, std::vector<std::uint32_t> Contacts) {
    auto v = RawSession(server.Port(), Viewer, "pw", Contacts);
    if (!v) return std::optional<TFrame>();
    for (const TFrame& f : v->Skipped)  // it may have come during the session's set-up
      if (f.Channel == 2 && f.Family() == 0x03 && f.SubType() == 0x0B) return std::optional(f);
    return v->WaitFrame(2, 0x03, 0x0B, 3s);
  };
  auto contact = notice(B, {A});
  ASSERT_TRUE(contact);
  bool has = false;
  TLVValue(contact->Data, 11 + 6 + 4, 0x0A, &has);
  EXPECT_TRUE(has) << Hex(contact->Data);
  auto stranger = notice(C, {A});
  ASSERT_TRUE(stranger);
  TLVValue(stranger->Data, 11 + 6 + 4, 0x0A, &has);
  EXPECT_FALSE(has) << Hex(stranger->Data);
  TLVValue(stranger->Data, 11 + 6 + 4, 0x0C, &has);
  EXPECT_FALSE(has) << Hex(stranger->Data);
  // 150 UINs in one SNAC, A last: past the bound, never looked at.
  auto c = RawSession(server.Port(), C, "pw");
  ASSERT_NE(c, nullptr);
  std::string many;
  for (int i = 0; i < 149; ++i) many += Text8(std::to_string(300000 + i));
  c->SendSnac(0x03, 0x04, many + Text8(std::to_string(A)));
  ASSERT_TRUE(c->Sync());
  for (const TFrame& f : c->Skipped)
    EXPECT_FALSE(f.Channel == 2 && f.Family() == 0x03) << Hex(f.Data);
  c->SendSnac(0x03, 0x04, Text8(std::to_string(A)));
  EXPECT_TRUE(c->WaitFrame(2, 0x03, 0x0B, 3s));
}

// A limit is a number in digits alone, within its range; anything else is refused by name.
TEST(ServerGuards, LimitsTakeDigitsWithinTheirRange) {
  struct {
    const char* Name;
    const char* Value;
    bool Ok;
  } cases[] = {
      {"connections", "100", true},
      {"connections", " -1", false},
      {"connections", "+5", false},
      {"connections", "0", false},
      {"connections", "18446744073709551615", false},
      {"connections", "4294967296", false},
      {"connections", "0x10", false},
      {"connections", "", false},
      {"rate-alert", "0", true},
      {"output", "100", false},
      {"sign-on-seconds", "3601", false},
      {"no-such-limit", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
    TServerLimits limits;
    std::string error;
    EXPECT_EQ(SetLimit(limits, c.Name, c.Value, error), c.Ok) << error;
    EXPECT_EQ(error.empty(), c.Ok);
    if (!c.Ok) {
      EXPECT_EQ(limits.Connections, TServerLimits{}.Connections);
    }
  }
}

// The redirect to the session names the server's public name when one is set.
TEST(ServerGuards, TheRedirectNamesThePublicName) {
  TServerRunner server([](TServerOptions& O) { O.PublicHost = "icq.zorvik.test"; });
  server.AddUser(A, "pw");
  TRawClient r(server.Port());
  ASSERT_TRUE(r.WaitFrame(1));
  r.Send(1, BE32(1) + TLV(1, std::to_string(A)) + TLV(2, ScramblePassword("pw")));
  auto redirect = r.WaitFrame(4);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(TLVValue(redirect->Data, 0, 5), "icq.zorvik.test:" + std::to_string(server.Port()));
}

// Run as root, the server says why it does not start, unless told that this is meant.
TEST(ServerGuards, RootIsRefusedUnlessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only as root";
  std::string out;
  FILE* p = popen((std::string(ZV_SERVER_PATH) + " --data /tmp/zorvik-never 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(out.find("refusing to run as root"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists("/tmp/zorvik-never"));
}

}  // namespace
}  // namespace zv
