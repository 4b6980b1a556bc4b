// Two real engines through zorvik-server on loopback, talking and sending files over direct
// connections.

#include "tools/EventPrinter.h"
#include "tools/FileAgent.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "direct/PeerPackets.h"
#include "engine/ICQClient.h"
#include "tests/support/EventLines.h"
#include "tests/support/Hex.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptTexts.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr Cardinal A = 200001, B = 200002;

struct TUser : TEventLines {
  TUser(Cardinal Uin, Cardinal Other, std::uint16_t Port) {
    BindEventPrinter(Client, [this](const std::string& L) { Lines.push_back(L); });
    Agent = std::make_unique<TFileAgent>(Client, [this](const std::string& L) {
      if (L.rfind("FTFileData", 0) == 0 || L.rfind("SendFileData", 0) == 0) {
        ++Progress;
        if (OnProgress) OnProgress(L);
        return;
      }
      Lines.push_back(L);
    });
    Client.UIN = Uin;
    Client.Password = "pw";
    Client.ICQServer = "127.0.0.1";
    Client.ICQPort = Port;
    Client.ConnectionTimeout = 10;
    Client.ContactList.Add(std::to_string(Other));
    Client.AutoAwayMessage = "out for lunch";
  }
  ~TUser() { Agent.reset(); }
  bool SignOn() {
    Client.Login(0);
    return WaitFor([&] { return Client.LoggedIn(); });
  }
  // Opens the message connection to Uin. The engine waits 100 ms for the TCP connection and
  // about 3 s for the handshake; a loaded machine may need longer, and the attempt goes on.
  bool Open(Cardinal Uin) {
    if (Client.DirectConnectionEstablished(Uin)) return true;
    return WaitFor([&] { return Rec(Uin) && Rec(Uin)->Established; }, 20s);
  }
  TDCUserRec* Rec(Cardinal Uin) {
    return Client.DirectControl() ? Client.DirectControl()->FindContactInfo(Uin) : nullptr;
  }
  TICQClient Client;
  std::unique_ptr<TFileAgent> Agent;
  int Progress = 0;
  std::function<void(const std::string&)> OnProgress;
};

class DirectTest : public ::testing::Test {
 protected:
  DirectTest() {
    Server.AddUser(A, "pw", "Alice");
    Server.AddUser(B, "pw", "Bob");
    char tmpl[] = "/tmp/zv-direct-XXXXXX";
    Dir = mkdtemp(tmpl);
    fs::create_directory(Dir + "/in");
    fs::create_directory(Dir + "/out");
  }
  ~DirectTest() override { fs::remove_all(Dir); }

  // Both signed on, each knowing how to reach the other.
  void SignOnBoth() {
    ASSERT_TRUE(a->SignOn());
    ASSERT_TRUE(b->SignOn());
    ASSERT_TRUE(WaitFor([&] { return a->Rec(B) && b->Rec(A); })) << a->Dump() << b->Dump();
  }
  void Connect() {
    SignOnBoth();
    ASSERT_TRUE(a->Open(B)) << a->Dump();
    ASSERT_TRUE(WaitFor([&] { return b->Rec(A)->Established; }));
  }
  std::string MakeFile(const std::string& Name, std::size_t Size, unsigned Seed = 1) {
    std::string data(Size, '\0');
    std::mt19937 gen(Seed);
    for (auto& c : data) c = static_cast<char>(gen());
    std::string path = Dir + "/out/" + Name;
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(Size));
    return path;
  }
  static std::string Read(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  TServerRunner Server;
  std::string Dir;
  std::unique_ptr<TUser> a = std::make_unique<TUser>(A, B, Server.Port());
  std::unique_ptr<TUser> b = std::make_unique<TUser>(B, A, Server.Port());
};

TEST_F(DirectTest, HandshakeThenEveryKindOfMessageBothWaysWithAcks) {
  SignOnBoth();
  // Nothing goes out before the connection stands.
  EXPECT_EQ(a->Client.SendMessageDirect(B, "too early"), 0);
  ASSERT_TRUE(a->Open(B)) << a->Dump() << b->Dump();
  ASSERT_TRUE(WaitFor([&] { return b->Rec(A)->Established; }));

  Word id = a->Client.SendMessageDirect(B, "hello over the wire");
  ASSERT_NE(id, 0);
  EXPECT_EQ(b->Wait("MessageRecv"), "MessageRecv UIN=200001 Msg=\"hello over the wire\"");
  EXPECT_EQ(a->Wait("DirectPacketAck"), "DirectPacketAck ID=" + std::to_string(id));

  TStringList list;
  list.Add("300001=Carol");
  list.Add("300002=Dave");
  Word id2 = a->Client.SendContactsDC(B, list);
  EXPECT_EQ(id2, static_cast<Word>(id + 1 == 0 ? 1 : id + 1));
  EXPECT_EQ(b->Wait("ContactListRecv"),
            "ContactListRecv UIN=200001 ContactList=\"300001=Carol; 300002=Dave\"");
  EXPECT_EQ(a->Wait("DirectPacketAck", 2), "DirectPacketAck ID=" + std::to_string(id2));

  Word id3 = a->Client.RequestContactsDC(B, "your friends");
  EXPECT_EQ(b->Wait("ContactListRequest"), "ContactListRequest UIN=200001 Reason=\"your friends\"");
  EXPECT_EQ(a->Wait("DirectPacketAck", 3), "DirectPacketAck ID=" + std::to_string(id3));

  // An away-message request is answered with the text alone: one acknowledgement.
  Word id4 = a->Client.RequestAwayMsgDirect(B, M_GET_AWAY);
  ASSERT_NE(id4, 0);
  std::string reply = a->Wait("AutoMsgResponse");
  EXPECT_NE(reply.find("ID=" + std::to_string(id4)), std::string::npos) << reply;
  EXPECT_NE(reply.find("out for lunch"), std::string::npos) << reply;
  PumpFor(100ms);
  EXPECT_EQ(a->Count("DirectPacketAck"), 4);

  // The other way over the same connection.
  Word back = b->Client.SendMessageDirect(A, "and back");
  ASSERT_NE(back, 0);
  EXPECT_EQ(a->Wait("MessageRecv"), "MessageRecv UIN=200002 Msg=\"and back\"");
  EXPECT_EQ(b->Wait("DirectPacketAck"), "DirectPacketAck ID=" + std::to_string(back));
  EXPECT_EQ(a->Count("Error"), 0) << a->Dump();
  EXPECT_EQ(b->Count("Error"), 0) << b->Dump();
}

TEST_F(DirectTest, EveryScriptBothWaysWithTheUTF8GUIDWhereTheCodePageFallsShort) {
  // A's direct frames as they leave, unscrambled.
  std::vector<std::string> sent;
  a->Client.OnPktDirectParse = [&](TObject*, const void* Data, Cardinal Len, bool In, Cardinal) {
    std::string f(static_cast<const char*>(Data), Len);
    if (In || Len < 3 || f[2] != PEER_MSG) return;
    if (UnscramblePeerPacket(reinterpret_cast<std::uint8_t*>(f.data() + 2), Len - 2, 8))
      sent.push_back(f.substr(2));
  };
  Connect();
  int n = 0;
  for (const TScriptText& t : ScriptTexts()) {
    SCOPED_TRACE(t.Name);
    ++n;
    for (auto [from, to, fromUIN] : {std::tuple{a.get(), b.get(), A}, {b.get(), a.get(), B}}) {
      ASSERT_NE(from->Client.SendMessageDirect(to == a.get() ? A : B, t.Sent), 0);
      EXPECT_EQ(to->Wait("MessageRecv", n),
                "MessageRecv UIN=" + std::to_string(fromUIN) + " " + Pair("Msg", t.Received));
    }
    TStringList list;
    list.Add("300001=" + t.Sent);
    ASSERT_NE(a->Client.SendContactsDC(B, list), 0);
    EXPECT_EQ(b->Wait("ContactListRecv", n),
              "ContactListRecv UIN=200001 " + Pair("ContactList", "300001=" + t.Received));
    ASSERT_NE(a->Client.RequestContactsDC(B, t.Sent), 0);
    EXPECT_EQ(b->Wait("ContactListRequest", n),
              "ContactListRequest UIN=200001 " + Pair("Reason", t.Received));
    b->Client.AutoAwayMessage = t.Sent;
    Word id = a->Client.RequestAwayMsgDirect(B, M_GET_AWAY);
    ASSERT_NE(id, 0);
    EXPECT_EQ(a->Wait("AutoMsgResponse", n), "AutoMsgResponse UIN=200002 ID=" + std::to_string(id) +
                                                 " RespStatus=0 " + Pair("Msg", t.Received));
  }
  // What the code page holds goes in it with nothing after the colours; what it does not goes
  // in UTF-8 named by its GUID, to a peer that said it reads it.
  const std::string colours = Bytes("00 00 00 00 ff ff ff 00");
  const std::string cyrillic = Bytes("0c 00 cf f0 e8 e2 e5 f2 2c 20 ec e8 f0 00") + colours;
  const std::string emoji = Bytes("0c 00 6f 6b 20 f0 9f 98 80 f0 9f 91 8d 00") + colours +
                            Bytes("26 00 00 00") + "{0946134E-4C7F-11D1-8222-444553540000}";
  auto ending = [&](const std::string& Tail) {
    for (const std::string& f : sent)
      if (f.size() >= Tail.size() && f.compare(f.size() - Tail.size(), Tail.size(), Tail) == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(ending(cyrillic));
  EXPECT_TRUE(ending(emoji));
}

// A window may start the connection and go on: it is reported once up, on both sides.
TEST_F(DirectTest, AConnectionStartedWithoutWaitingIsReportedOnBothSides) {
  SignOnBoth();
  std::vector<Cardinal> upA, upB;
  a->Client.OnDirectConnected = [&](TObject*, Cardinal U) { upA.push_back(U); };
  b->Client.OnDirectConnected = [&](TObject*, Cardinal U) { upB.push_back(U); };
  EXPECT_FALSE(a->Client.DirectConnectionOpen(B));
  ASSERT_TRUE(a->Client.ConnectDirect(B));
  EXPECT_FALSE(a->Client.DirectConnectionOpen(B));  // returned before the handshake
  TicqBaseDC* first = a->Rec(B)->MessageConn;
  ASSERT_TRUE(a->Client.ConnectDirect(B));  // one in progress is not started again
  EXPECT_EQ(a->Rec(B)->MessageConn, first);
  ASSERT_TRUE(WaitFor(
      [&] { return a->Client.DirectConnectionOpen(B) && b->Client.DirectConnectionOpen(A); }, 20s))
      << a->Dump() << b->Dump();
  EXPECT_EQ(upA, std::vector<Cardinal>{B});
  EXPECT_EQ(upB, std::vector<Cardinal>{A});
  EXPECT_NE(a->Client.SendMessageDirect(B, "after the report"), 0);
  // Nowhere to connect to: said at once.
  EXPECT_FALSE(a->Client.ConnectDirect(999999));
}

TEST_F(DirectTest, WithoutAManagerEveryOperationFails) {
  a->Client.DisableDirectConnections = true;
  ASSERT_TRUE(a->SignOn());
  ASSERT_TRUE(b->SignOn());
  ASSERT_TRUE(WaitFor([&] { return a->Count("StatusChange") > 0; }));
  EXPECT_EQ(a->Client.DirectControl(), nullptr);
  EXPECT_FALSE(a->Client.DirectConnectionEstablished(B));
  EXPECT_EQ(a->Client.SendMessageDirect(B, "x"), 0);
  EXPECT_EQ(a->Client.SendFileDirect(B, MakeFile("f", 10), "d"), 0);
  EXPECT_FALSE(a->Client.AnswerFTRequest(TFTRequestRec{}, true, ""));
}

TEST_F(DirectTest, AnIdleConnectionIsReleasedAndAStatusChangeDropsIt) {
  SignOnBoth();
  // No connection, no idle check: an idle client does not wake for it.
  EXPECT_FALSE(a->Client.DirectControl()->IdleTimer->Enabled());
  ASSERT_TRUE(a->Open(B)) << a->Dump();
  ASSERT_TRUE(WaitFor([&] { return b->Rec(A)->Established; }));
  EXPECT_TRUE(a->Client.DirectControl()->IdleTimer->Enabled());
  // Idle for longer than the limit: the next idle check releases it on A; B sees it close.
  a->Rec(B)->LastActivity -= DirectIdleMs + 1;
  b->Rec(A)->LastActivity = b->Rec(A)->LastActivity;  // B's own clock is not touched
  ASSERT_TRUE(WaitFor([&] { return a->Rec(B)->MessageConn == nullptr; }, 5s));
  EXPECT_FALSE(a->Rec(B)->Established);
  ASSERT_TRUE(WaitFor([&] { return b->Rec(A)->MessageConn == nullptr; }));
  // Opened again on demand.
  ASSERT_TRUE(a->Open(B));
  ASSERT_TRUE(WaitFor([&] { return b->Rec(A)->Established; }));
  // New online information of B (a status change) drops A's connections to B.
  b->Client.SetStatus(S_AWAY);
  ASSERT_TRUE(WaitFor([&] { return a->Rec(B)->MessageConn == nullptr; }));
  EXPECT_TRUE(a->Client.LoggedIn());
  // The last connection gone, the next check stops the timer.
  EXPECT_TRUE(WaitFor([&] { return !a->Client.DirectControl()->IdleTimer->Enabled(); }, 5s));
}

TEST_F(DirectTest, SigningOffInsideADirectEventIsSafeAndSigningOnAgainWorks) {
  Connect();
  int got = 0;
  b->Client.OnMessageRecv = [&](TObject*, const std::string&, const std::string&) {
    ++got;
    b->Client.LogOff();  // the manager is inside its own event here
  };
  ASSERT_NE(a->Client.SendMessageDirect(B, "bye"), 0);
  ASSERT_TRUE(WaitFor([&] { return got == 1 && !b->Client.LoggedIn(); }));
  EXPECT_EQ(b->Client.DirectControl(), nullptr);
  // A sees the connection go.
  ASSERT_TRUE(WaitFor([&] { return a->Rec(B)->MessageConn == nullptr; }));
  PumpFor(50ms);
  b->Client.OnMessageRecv = nullptr;
  const Cardinal oldCookie = a->Rec(B)->Cookie;
  ASSERT_TRUE(b->SignOn());
  // A must hear of B's new session (a new cookie and listener) before it connects.
  ASSERT_TRUE(WaitFor([&] { return b->Rec(A) != nullptr && a->Rec(B)->Cookie != oldCookie; }));
  ASSERT_TRUE(a->Open(B));
  EXPECT_NE(a->Client.SendMessageDirect(B, "hello again"), 0);
  ASSERT_TRUE(WaitFor([&] { return a->Count("DirectPacketAck") >= 1; }));
}

// A hand-made peer that connects to A's listener as B.
class RawPeerTest : public DirectTest {
 protected:
  std::string Init(Cardinal Receiver, Cardinal Sender, std::uint32_t Port1, std::uint32_t Port2,
                   Cardinal Cookie, std::uint16_t Version = 8, std::uint8_t Flag = 4) {
    TPeerInit init;
    init.Version = Version;
    init.ReceiverUIN = Receiver;
    init.SenderUIN = Sender;
    init.Port = Port1;
    init.Port2 = Port2;
    init.Cookie = Cookie;
    init.TCPFlag = Flag;
    init.ExternalIP = init.InternalIP = 0x0100007F;
    TRawPacket p;
    BuildPeerInit(p, init);
    return Frame(std::string(reinterpret_cast<char*>(p.Data), p.Len));
  }
  static std::string Frame(const std::string& Body) {
    std::string f;
    f += static_cast<char>(Body.size() & 0xFF);
    f += static_cast<char>(Body.size() >> 8);
    return f + Body;
  }
};

TEST_F(RawPeerTest, EachFailedHandshakeEndsThatConnectionOnly) {
  SignOnBoth();
  // The connecting side sends its own cookie: B's, as the server told A of it.
  const Cardinal cookie = a->Rec(B)->Cookie;
  const std::uint16_t port = a->Client.DirectControl()->ListenPort;
  const std::string security = "Can not estabilish direct connection due to security issues.";
  struct {
    const char* Name;
    std::string Bytes;
    std::string Error;  // empty: closed without a report
    bool InitAck;       // the PEER_INITACK comes before the end
  } cases[] = {
      {"stranger", Init(A, 777, 5000, 5000, cookie), "", false},
      {"wrong receiver", Init(A + 5, B, 5000, 5000, cookie), security, true},
      {"wrong cookie", Init(A, B, 5000, 5000, cookie + 1), security, true},
      {"ports differ", Init(A, B, 5000, 5001, cookie), security, true},
      {"proxy flag", Init(A, B, 5000, 5000, cookie, 8, 3),
       "Can not estabilish direct connection due to client using an unsupported proxy type.", true},
      {"message first", Frame(std::string("\x02", 1) + std::string(40, 'x')),
       "Can not estabilish direct connection due to Packet Error.", false},
      {"init2 first", Frame(std::string("\x03", 1) + std::string(32, '\0')),
       "Can not estabilish direct connection due to Packet Error.", false},
      {"short init", Frame(std::string("\xFF\x08\x00", 3)),
       "Can not estabilish direct connection due to Packet Error.", false},
      {"overrun", std::string("\x01\x20", 2) + std::string(100, 'z'), "Buffer Overrun Error",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int errors = a->Count("Error");
    TPeer peer(ConnectLoopback(port));
    ASSERT_TRUE(peer.Send(c.Bytes));
    ASSERT_TRUE(WaitFor([&] { return !peer.Poll(); })) << "the connection stays open";
    if (c.Error.empty()) {
      EXPECT_EQ(a->Count("Error"), errors);
    } else {
      ASSERT_EQ(a->Count("Error"), errors + 1) << a->Dump();
      EXPECT_NE(a->Lines.back().find(c.Error), std::string::npos) << a->Lines.back();
    }
    EXPECT_EQ(peer.Received.rfind(Frame(std::string("\x01\0\0\0", 4)), 0) == 0, c.InitAck)
        << peer.Received.size();
  }
  // The server connection did not notice.
  EXPECT_TRUE(a->Client.LoggedIn());
  a->Client.SendMessage(B, "still here");
  EXPECT_NE(b->Wait("MessageRecv").find("still here"), std::string::npos);
  // And a real connection still comes up.
  ASSERT_TRUE(b->Open(A));
}

TEST_F(RawPeerTest, AFalseClaimDoesNotPushOutAWorkingConnection) {
  Connect();
  TicqBaseDC* working = a->Rec(B)->MessageConn;
  TPeer peer(ConnectLoopback(a->Client.DirectControl()->ListenPort));
  ASSERT_TRUE(peer.Send(Init(A, B, 5000, 5000, a->Rec(B)->Cookie + 1)));
  ASSERT_TRUE(WaitFor([&] { return !peer.Poll(); }));
  EXPECT_EQ(a->Rec(B)->MessageConn, working);
  EXPECT_TRUE(a->Rec(B)->Established);
  EXPECT_NE(a->Client.SendMessageDirect(B, "still direct"), 0);
  EXPECT_NE(b->Wait("MessageRecv").find("still direct"), std::string::npos);
}

TEST_F(RawPeerTest, ASilentIncomingConnectionIsClosed) {
  SignOnBoth();
  a->Client.DirectControl()->HandshakeTimeoutMs = 300;
  TPeer peer(ConnectLoopback(a->Client.DirectControl()->ListenPort));
  ASSERT_TRUE(WaitFor([&] { return a->Client.DirectControl()->Connections.size() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !peer.Poll(); }, 5s));
  EXPECT_TRUE(a->Client.DirectControl()->Connections.empty());
  EXPECT_EQ(a->Count("Error"), 0);
}

TEST_F(RawPeerTest, AnOldVersionIsReportedButTheHandshakeGoesOn) {
  SignOnBoth();
  TPeer peer(ConnectLoopback(a->Client.DirectControl()->ListenPort));
  ASSERT_TRUE(peer.Send(Init(A, B, 5000, 5000, a->Rec(B)->Cookie, 6)));
  std::string error = a->Wait("Error");
  EXPECT_NE(error.find("unsupported protocol version"), std::string::npos) << error;
  // INITACK (6 bytes) and A's own PEER_INIT (2 + 48) follow.
  ASSERT_TRUE(WaitFor([&] { return peer.Poll() && peer.Received.size() >= 56; }));
  EXPECT_EQ(static_cast<std::uint8_t>(peer.Received[8]), PEER_INIT);
  EXPECT_TRUE(a->Rec(B)->MessageConn != nullptr);
}

// ---- Files ----------------------------------------------------------------------------------

class FileTest : public DirectTest {
 protected:
  void SetUp() override {
    b->Agent->AcceptDir = Dir + "/in";
    Connect();
  }
};

TEST_F(FileTest, SingleFilesOfEverySizeArriveIntact) {
  const std::size_t sizes[] = {0, 1, 8191, 8192, 10u << 20};
  int n = 0;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    ++n;
    std::string name = "file" + std::to_string(size) + ".bin";
    std::string path = MakeFile(name, size, static_cast<unsigned>(size));
    ASSERT_TRUE(a->Open(B));
    Word id = a->Client.SendFileDirect(B, path, "take this");
    ASSERT_NE(id, 0) << a->Dump();
    ASSERT_EQ(b->Wait("FileSaved", n).find("FileSaved"), 0u) << b->Dump() << a->Dump();
    EXPECT_TRUE(Read(Dir + "/in/" + name) == Read(path)) << "content differs";
    std::string finish = a->Wait("SendFileFinish", n);
    EXPECT_NE(finish.find("Aborted=false"), std::string::npos) << finish;
    std::string request = b->Wait("FTRequest", n);
    EXPECT_NE(request.find("FileName=" + name), std::string::npos) << request;
    EXPECT_NE(request.find("FileSize=" + std::to_string(size)), std::string::npos);
    // The receiver closes after the single file: both slots empty again.
    ASSERT_TRUE(WaitFor([&] { return !b->Rec(A)->ReceiveConn && !a->Rec(B)->SendConn; }));
  }
  EXPECT_EQ(b->Count("FTAbort"), 0) << b->Dump();
  EXPECT_EQ(a->Count("Error") + b->Count("Error"), 0) << a->Dump() << b->Dump();
}

TEST_F(FileTest, ThreeFilesInOneOfferAndNoFileIsOverwritten) {
  // A name the code page cannot hold travels in UTF-8.
  std::string p1 = MakeFile("one.txt", 5000, 1), p2 = MakeFile("два 😀.txt", 20000, 2),
              p3 = MakeFile("three", 1, 3);
  // A file of that name is there already: it stays, the new one gets another name.
  std::ofstream(Dir + "/in/one.txt") << "mine";
  ASSERT_NE(a->Client.SendFileDirect(B, p1 + "\n" + p2 + "\n" + p3 + "\n", "три 📁"), 0);
  EXPECT_NE(b->Wait("FTRequest").find("Description=\"три 📁\""), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return b->Count("FileSaved") == 3; })) << b->Dump() << a->Dump();
  std::string init = b->Wait("FTInit");
  EXPECT_NE(init.find("FileCount=3"), std::string::npos) << init;
  EXPECT_NE(init.find("TotalBytes=25001"), std::string::npos) << init;  // the whole offer
  EXPECT_EQ(Read(Dir + "/in/one.txt"), "mine");
  EXPECT_TRUE(Read(Dir + "/in/one (1).txt") == Read(p1));
  EXPECT_TRUE(Read(Dir + "/in/два 😀.txt") == Read(p2));
  EXPECT_TRUE(Read(Dir + "/in/three") == Read(p3));
  ASSERT_TRUE(WaitFor([&] { return a->Count("SendFileFinish") == 3; }));
  EXPECT_EQ(a->Count("SendFileFinish UIN=200002 FileName=three Aborted=false"), 1) << a->Dump();
  // The sender closes after the last file.
  ASSERT_TRUE(WaitFor([&] { return !a->Rec(B)->SendConn && !b->Rec(A)->ReceiveConn; }));
}

TEST_F(FileTest, ARefusalIsReportedWithItsReasonAndLeavesNoConnection) {
  b->Agent->AcceptDir.clear();
  Word id = a->Client.SendFileDirect(B, MakeFile("no.bin", 100), "want it?");
  ASSERT_NE(id, 0);
  b->Wait("FTRequest");
  ASSERT_TRUE(b->Agent->Decline(A, "not now"));
  EXPECT_EQ(a->Wait("FTRefused"), "FTRefused UIN=200002 Reason=\"not now\"");
  EXPECT_EQ(a->Wait("DirectPacketAck"), "DirectPacketAck ID=" + std::to_string(id));
  // Nothing waits for a transfer that will not come, on either side.
  EXPECT_EQ(a->Rec(B)->SendConn, nullptr);
  EXPECT_EQ(b->Rec(A)->ReceiveConn, nullptr);
  EXPECT_EQ(a->Count("SendFileStart"), 0) << a->Dump();
  EXPECT_FALSE(fs::exists(Dir + "/in/no.bin"));
  // The next message has a number of its own.
  Word next = a->Client.SendMessageDirect(B, "ok");
  EXPECT_NE(next, id);
  EXPECT_EQ(a->Wait("DirectPacketAck", 2), "DirectPacketAck ID=" + std::to_string(next));
}

TEST_F(FileTest, AbortsMidFileAreReportedOnTheOtherSide) {
  std::string path = MakeFile("big.bin", 10u << 20);
  enum { BySender, ByReceiver, Vanishes };
  for (int how : {BySender, ByReceiver, Vanishes}) {
    SCOPED_TRACE(how);
    int aborts = b->Count("FTAbort"), finishes = a->Count("SendFileFinish");
    bool done = false;
    auto* watch = how == BySender ? a.get() : b.get();
    watch->Progress = 0;
    watch->OnProgress = [&](const std::string&) {
      if (done || watch->Progress < 100) return;
      done = true;
      if (how == BySender) {
        a->Client.StopFileSend(B);
      } else if (how == ByReceiver) {
        b->Client.CancelFileReceive(A);
      } else {  // the network goes: the receiving socket is cut under the engine
        shutdown(b->Rec(A)->ReceiveConn->Socket->SocketHandle(), SHUT_RDWR);
      }
    };
    ASSERT_TRUE(a->Open(B));
    ASSERT_NE(a->Client.SendFileDirect(B, path, "big"), 0);
    if (how == BySender) {
      // The receiver sees its sender go mid-file and keeps what it has as a part file.
      std::string abort = b->Wait("FTAbort", aborts + 1);
      EXPECT_NE(abort.find("FileName=big.bin"), std::string::npos) << abort;
      EXPECT_NE(abort.find(".part"), std::string::npos) << abort;
      EXPECT_EQ(a->Count("SendFileFinish"), finishes);  // a local stop is no finish
    } else {
      std::string finish = a->Wait("SendFileFinish", finishes + 1);
      EXPECT_NE(finish.find("Aborted=true"), std::string::npos) << finish << a->Dump();
    }
    watch->OnProgress = nullptr;
    ASSERT_TRUE(WaitFor([&] { return !a->Rec(B)->SendConn && !b->Rec(A)->ReceiveConn; }));
    EXPECT_TRUE(done);
  }
  EXPECT_FALSE(fs::exists(Dir + "/in/big.bin"));
  EXPECT_TRUE(a->Client.LoggedIn() && b->Client.LoggedIn());
}

TEST(FileAgentNames, OnlyTheLastComponentOfAnAcceptableName) {
  struct {
    const char* In;
    const char* Out;
  } cases[] = {{"a.txt", "a.txt"},
               {"../../etc/passwd", "passwd"},
               {"C:\\x\\y.doc", "y.doc"},
               {"dir/", ""},
               {"..", ""},
               {".", ""},
               {"", ""},
               {".bash_login", "_bash_login"},
               {"-rf", "_rf"},
               {"a\x1B]0;x\x07"
                "b",
                "a_]0;x_b"},
               {"a\xC2\x9B"
                "31mb",
                "a_31mb"},  // C1 CSI as UTF-8
               {"gpj.\xE2\x80\xAE"
                "exe",
                "gpj._exe"},  // right-to-left override
               {"\xD0\xBF\xD1\x80\xD0\xB8.txt", "\xD0\xBF\xD1\x80\xD0\xB8.txt"}};
  for (auto& c : cases) EXPECT_EQ(TFileAgent::SafeFileName(c.In), c.Out) << c.In;
  // A long name is cut to 240 bytes on a character boundary, its extension kept.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "\xD1\x8F";  // 400 bytes of Cyrillic
  std::string cut = TFileAgent::SafeFileName(longName + ".jpg");
  EXPECT_LE(cut.size(), 240u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".jpg");
  EXPECT_EQ((cut.size() - 4) % 2, 0u) << "a character was cut in two";
}

}  // namespace
}  // namespace zv
