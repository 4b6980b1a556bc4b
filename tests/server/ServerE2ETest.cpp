// Two real engines through zorvik-server on loopback.

#include "tools/EventPrinter.h"
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/ICQClient.h"
#include "platform/CodePage.h"
#include "server/ServerPackets.h"
#include "server/Storage.h"
#include "tests/server/ServerTestUser.h"
#include "tests/support/EventLines.h"
#include "tests/support/Hex.h"
#include "tests/support/Loopback.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/ServerRunner.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Drives client engines through a running server and compares the event lines they record with
// exact expected text. Wait(prefix, n) yields the nth line with that prefix, so an added or
// dropped event shifts the later ordinals in a test. Most tests share a fixture that starts a
// server with two accounts; the sign-on and process tests at the end build their own. The account
// numbers are also spelled out in the expected strings, so changing A or B means changing those
// too.
constexpr Cardinal A = 100001, B = 100002;

// GoogleTest builds a new fixture for each TEST_F, so a password change or removed account in one
// test does not carry over to the next.
class ServerE2ETest : public ::testing::Test {
 protected:
  ServerE2ETest() {
    // The password matches the one a TUser signs on with when its constructor is given none.
    Server.AddUser(A, "pw", "Alice");
    Server.AddUser(B, "pw", "Bob");
  }
  // The flag allows registration: RegistrationWhenAllowed gets a new UIN here and a refusal from a
  // runner built with false.
  TServerRunner Server{true};
};

TEST_F(ServerE2ETest, MessagesOfEveryKindBothWaysWithAcknowledgements) {
  TUser a(A, Server.Port()), b(B, Server.Port());
  ASSERT_TRUE(a.SignOn());
  ASSERT_TRUE(b.SignOn());
  a.Client.SendMessage(B, "Привет, Боб");
  EXPECT_EQ(b.Wait("MessageRecv"), "MessageRecv UIN=100001 Msg=\"Привет, Боб\"");
  b.Client.SendMessage(A, "hi Alice");
  EXPECT_EQ(a.Wait("MessageRecv"), "MessageRecv UIN=100002 Msg=\"hi Alice\"");
  a.Client.SendURL(B, "http://x.example", "a site");
  EXPECT_EQ(b.Wait("URLRecv"), "URLRecv UIN=100001 Description=\"a site\" URL=http://x.example");
  TStringList contacts;
  contacts.Add("100003=Carol");
  // The 77 is the caller's own message ID. It comes back in B's AdvancedMsgAck, which ties that
  // acknowledgement to this message.
  ASSERT_TRUE(b.Client.SendContacts(A, contacts, 77));
  EXPECT_EQ(a.Wait("ContactListRecv"), "ContactListRecv UIN=100002 ContactList=100003=Carol");
  EXPECT_EQ(b.Wait("AdvancedMsgAck"),
            "AdvancedMsgAck UIN=100001 ID=77 AcceptType=0 AcceptMsg=\"\"");
  // The server's acknowledgement, asked for by TLV 3; the engine reads its ID from cookie
  // bytes 6 and 7, which this message leaves zero.
  EXPECT_EQ(b.Wait("MsgAck"), "MsgAck UIN=100001 ID=0");
  ASSERT_TRUE(a.Client.RequestContacts(B, "send yours", 78));
  EXPECT_EQ(b.Wait("ContactListRequest"), "ContactListRequest UIN=100001 Reason=\"send yours\"");
  // Set before A asks, because the reply is made from the text B's engine holds when the request
  // arrives.
  b.Client.AutoAwayMessage = "ушёл";
  // 0xE8 is the kind of auto-message asked for; it returns in decimal as RespStatus=232, next to
  // the request ID 79.
  a.Client.RequestAwayMsg(B, 79, 0xE8);
  EXPECT_EQ(a.Wait("AutoMsgResponse"), "AutoMsgResponse UIN=100002 ID=79 RespStatus=232 Msg=ушёл");
}

TEST_F(ServerE2ETest, TheEchoContactAnswersAndGrants) {
  TUser a(A, Server.Port());
  // The contact has to be listed before sign-on for its presence to arrive without any further
  // request.
  a.Client.ContactList.Add("1000");
  ASSERT_TRUE(a.SignOn());
  EXPECT_EQ(a.Wait("StatusChange"), "StatusChange UIN=1000 Status=0 Name=Online");
  a.Client.SendMessage(1000, "эхо?");
  EXPECT_EQ(a.Wait("MessageRecv"), "MessageRecv UIN=1000 Msg=эхо?");
  a.Client.SendAuthRequest(1000, "please");
  EXPECT_EQ(a.Wait("AuthResponse"), "AuthResponse UIN=1000 Granted=true Reason=\"\"");
}

TEST_F(ServerE2ETest, OfflineMessagesSurviveARestart) {
  TUser a(A, Server.Port());
  ASSERT_TRUE(a.SignOn());
  a.Client.SendMessage(B, "пока тебя не было");
  a.Client.SendURL(B, "http://later", "later");
  a.Sync();  // stored before the server answered anything after them
  a.Client.LogOff();
  Server.Restart();
  // B signs on for the first time after the restart, so what it receives can only have come from
  // the stored data, not from the earlier server's memory.
  TUser b(B, Server.Port());
  ASSERT_TRUE(b.SignOn());
  EXPECT_EQ(b.Wait("OfflineMsgRecv"), "OfflineMsgRecv UIN=100001 Msg=\"пока тебя не было\"");
  EXPECT_EQ(b.Wait("OfflineURLRecv"),
            "OfflineURLRecv UIN=100001 Description=later URL=http://later");
  // Acknowledged, they are gone: the next sign-on has none.
  b.Sync();
  // Sync comes first so that the acknowledgement of the offline messages has been handled before
  // the session ends; otherwise they could be delivered again and the count below would not be 0.
  b.Client.LogOff();
  TUser again(B, Server.Port());
  ASSERT_TRUE(again.SignOn());
  again.Sync();
  // The prefix "Offline" covers both OfflineMsgRecv and OfflineURLRecv, so neither kind may
  // reappear.
  EXPECT_EQ(again.Count("Offline"), 0) << again.Dump();
}

TEST_F(ServerE2ETest, PresenceFollowsTheVisibilityRules) {
  TUser a(A, Server.Port()), b(B, Server.Port());
  b.Client.ContactList.Add(std::to_string(A));
  a.Client.ContactList.Add(std::to_string(B));  // A's contacts learn its address
  // B signs on first, so it is already watching when A appears.
  ASSERT_TRUE(b.SignOn());
  ASSERT_TRUE(a.SignOn());
  EXPECT_EQ(b.Wait("StatusChange"), "StatusChange UIN=100001 Status=0 Name=Online");
  EXPECT_NE(b.Wait("OnlineInfo").find("ExternalIP=127.0.0.1"), std::string::npos);
  a.Client.SetStatus(S_AWAY);
  // The ordinal counts from the start of the test: Online was StatusChange 1, Away is 2.
  EXPECT_EQ(b.Wait("StatusChange", 2), "StatusChange UIN=100001 Status=1 Name=Away");
  a.Client.SetStatus(S_INVISIBLE);  // B is not on the visible list: A goes away for B
  EXPECT_EQ(b.Wait("UserOffline"), "UserOffline UIN=100001");
  a.Client.AddContactVisible(B);  // now B may see A
  // 256 is 0x100, the invisible flag on its own. B sees it because being on the visible list lets
  // it through.
  EXPECT_EQ(b.Wait("StatusChange", 3), "StatusChange UIN=100001 Status=256 Name=Invisible");
  // This gives B StatusChange 4, which is not checked by itself; it is why the line expected after
  // RemoveContactInvisible is number 5.
  a.Client.SetStatus(S_ONLINE);
  a.Client.AddContactInvisible(B);  // visible to all but B
  EXPECT_EQ(b.Wait("UserOffline", 2), "UserOffline UIN=100001");
  a.Client.RemoveContactInvisible(B);
  EXPECT_EQ(b.Wait("StatusChange", 5), "StatusChange UIN=100001 Status=0 Name=Online");
  a.Client.LogOff();
  EXPECT_EQ(b.Wait("UserOffline", 3), "UserOffline UIN=100001");
}

// Typing both ways, a repeat within a second held back; the note and idle time with presence,
// at sign-on and when they change.
TEST_F(ServerE2ETest, TypingNotesAndIdleReachContacts) {
  TUser a(A, Server.Port()), b(B, Server.Port());
  a.Client.ContactList.Add(std::to_string(B));
  b.Client.ContactList.Add(std::to_string(A));
  a.Client.SetStatusNote("на даче");
  ASSERT_TRUE(a.SignOn());
  ASSERT_TRUE(b.SignOn());
  EXPECT_EQ(b.Wait("PresenceExtra"), "PresenceExtra UIN=100001 Note=\"на даче\" IdleMinutes=0");

  // Each row is one SendTyping call, run in order. Sent is the expected return value, and Line is
  // what the other side should record when the call goes out. Order matters: the second row is
  // held back only because it repeats the state just sent, while the changed states after it pass
  // at once.
  const struct {
    TUser& From;
    TUser& To;
    Word State;
    bool Sent;
    const char* Line;
  } typing[] = {
      {a, b, TYPING_BEGUN, true, "Typing UIN=100001 State=typing"},
      {a, b, TYPING_BEGUN, false, nullptr},  // the same within a second
      {a, b, TYPING_PAUSED, true, "Typing UIN=100001 State=paused"},
      {a, b, TYPING_STOPPED, true, "Typing UIN=100001 State=stopped"},
      {b, a, TYPING_BEGUN, true, "Typing UIN=100002 State=typing"},
  };
  int n = 0;
  for (const auto& t : typing) {
    SCOPED_TRACE(n++);
    // Counted afresh for each row because both users gather lines across the table. For the paused
    // row B already has 1 Typing line, so the test waits for the second.
    const int before = t.To.Count("Typing");
    EXPECT_EQ(t.From.Client.SendTyping(t.To.Client.UIN, t.State), t.Sent);
    if (t.Sent) {
      EXPECT_EQ(t.To.Wait("Typing", before + 1), t.Line);
    }
  }
  // Four rows go from A to B and one of them is held back, leaving 3. A fourth line would mean the
  // repeat had reached B.
  EXPECT_EQ(b.Count("Typing"), 3) << b.Dump();

  // The engine takes seconds and the notice carries minutes: 600 / 60 = 10.
  a.Client.SetIdleTime(600);
  EXPECT_EQ(b.Wait("PresenceExtra", 2), "PresenceExtra UIN=100001 Note=\"на даче\" IdleMinutes=10");
  a.Client.SetIdleTime(0);
  a.Client.SetStatusNote("");
  // Clearing the idle time and clearing the note are two changes, giving notices 3 and 4. Only the
  // fourth shows both cleared.
  EXPECT_EQ(b.Wait("PresenceExtra", 4), "PresenceExtra UIN=100001 Note=\"\" IdleMinutes=0");
}

TEST_F(ServerE2ETest, ListEditsWithEveryResultCode) {
  TUser a(A, Server.Port()), b(B, Server.Port());
  ASSERT_TRUE(b.SignOn());
  b.Client.SetAuthorization(true, false);
  // B's requirement must be in force before A edits its list, or the first attempt to add B would
  // not be answered with code 14.
  b.Wait("AuthorizationChangedOk");
  ASSERT_TRUE(a.SignOn());
  // The steps build on one another. Group 5 must exist before contacts go into it, and contact 11
  // is refused with 14 and then accepted under the same ID when added as awaiting authorization,
  // so a refused edit must not use up its ID.
  struct {
    const char* What;
    std::function<void()> Do;
    int Code;
  } steps[] = {
      {"group", [&] { a.Client.SSLAddGroup("Друзья", 5); }, 0},
      {"the same group", [&] { a.Client.SSLAddGroup("Друзья", 5); }, 3},
      {"a contact who asks for authorization",
       [&] { a.Client.SSLAddContact(5, 11, std::to_string(B), "Bob", "", false, false); }, 14},
      {"awaiting authorization",
       [&] { a.Client.SSLAddContact(5, 11, std::to_string(B), "Bob", "", true, false); }, 0},
      {"update a missing item",
       [&] { a.Client.SSLAddContact(5, 99, "100009", "X", "", true, true); }, 2},
      {"delete a missing item", [&] { a.Client.SSLDeleteContact(5, 98, "100009", "X", "", false); },
       2},
      // Item types the server does not interpret (a buddy icon, 0x14) are kept as they come.
      {"a buddy-icon item", [&] { a.Client.SSLAddListEntry(12, "1", 0x14); }, 0},
      {"a contact that is not a UIN",
       [&] { a.Client.SSLAddContact(5, 12, "bob@x", "Bob", "", true, false); }, 10},
      {"an ignore entry", [&] { a.Client.SSLAddListEntry(13, "100009", 14); }, 0},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.What);
    // Each edit has its own start and end and is awaited before the next, so the nth
    // SSLChangeResponse belongs to the nth step.
    a.Client.SSLEditStart();
    s.Do();
    a.Client.SSLEditEnd();
    EXPECT_EQ(a.Wait("SSLChangeResponse", ++n),
              "SSLChangeResponse ErrorCode=" + std::to_string(s.Code));
  }
  // Reaches B because A's add was accepted while B was online.
  EXPECT_EQ(b.Wait("AddedYou"), "AddedYou UIN=100001");
  a.Client.RequestContactList();
  a.Wait("ServerListRecv");
  std::vector<std::string> items;
  // rfind with position 0 matches only at the start of the line, so this is a prefix test.
  for (const auto& l : a.Lines)
    if (l.rfind("ServerListItem", 0) == 0) items.push_back(l);
  // The vector comparison fixes the order as well as the content. The ignore entry was added last
  // but comes first, with GroupID 0, followed by group 5 and its contact. The refused edits left
  // nothing behind, the buddy-icon item yields no ServerListItem line, and B stays
  // Authorized=false because it was added as awaiting.
  EXPECT_EQ(items, (std::vector<std::string>{
                       "ServerListItem UIN=100009 Nick=\"\" ItemType=14 ItemID=13 GroupID=0 "
                       "GroupName=\"\" Cellular=\"\" Authorized=true",
                       "ServerListItem UIN=5 Nick=\"\" ItemType=1 ItemID=0 GroupID=5 "
                       "GroupName=Друзья Cellular=\"\" Authorized=true",
                       "ServerListItem UIN=100002 Nick=Bob ItemType=0 ItemID=11 GroupID=5 "
                       "GroupName=Друзья Cellular=\"\" Authorized=false"}))
      << a.Dump();
}

TEST_F(ServerE2ETest, AuthorizationRequestsAndAnswersOnlineAndOffline) {
  TUser a(A, Server.Port()), b(B, Server.Port());
  a.Client.ContactList.Add(std::to_string(B));  // A hears when B has gone
  ASSERT_TRUE(a.SignOn());
  ASSERT_TRUE(b.SignOn());
  // Reason carries the request's text in and the answer's text out, so the line is recorded before
  // Reason is overwritten. Ok decides whether the answer grants or refuses.
  b.Client.OnAuthRequest = [&](TObject*, const std::string& Who, std::string& Reason, bool& Ok) {
    b.Lines.push_back("AuthRequest UIN=" + Who + " Reason=" + Reason);
    Ok = false;
    Reason = "не знаю тебя";
  };
  a.Client.SendAuthRequest(B, "добавь");
  EXPECT_EQ(b.Wait("AuthRequest"), "AuthRequest UIN=100001 Reason=добавь");
  EXPECT_EQ(a.Wait("AuthResponse"),
            "AuthResponse UIN=100002 Granted=false Reason=\"не знаю тебя\"");
  // To someone who is offline: kept and given at the next sign-on. B is gone for the server
  // before the request (else it would go to B's last session), and the request is written
  // before B signs on again (the server writes it behind its answers).
  b.Client.LogOff();
  ASSERT_EQ(a.Wait("UserOffline"), "UserOffline UIN=100002");
  a.Client.SendAuthRequest(B, "later");
  // Opens the server's database file on each poll and waits until a stored item for B shows up.
  ASSERT_TRUE(WaitFor([&] {
    return !server::TStorage(Server.DataDir() + "/zorvik-server.db").Offline(B).empty();
  }));
  TUser b2(B, Server.Port());
  // Installed before SignOn, since the stored request arrives as part of signing on.
  b2.Client.OnAuthRequest = [&](TObject*, const std::string& Who, std::string& Reason, bool& Ok) {
    b2.Lines.push_back("AuthRequest UIN=" + Who + " Reason=" + Reason);
    Ok = true;
  };
  ASSERT_TRUE(b2.SignOn());
  EXPECT_EQ(b2.Wait("AuthRequest"), "AuthRequest UIN=100001 Reason=later");
  // A stayed signed on throughout, so this is its second AuthResponse, after the earlier refusal.
  EXPECT_EQ(a.Wait("AuthResponse", 2), "AuthResponse UIN=100002 Granted=true Reason=\"\"");
}

TEST_F(ServerE2ETest, MetaServiceOperations) {
  TUser a(A, Server.Port()), b(B, Server.Port());
  ASSERT_TRUE(a.SignOn());
  ASSERT_TRUE(b.SignOn());
  // The state is given as MOSCOW, but B later reads MOS: only three characters of it are kept.
  a.Client.SetSelfInfoGeneral("Алиса", "Алиса", "Smith", "alice@x", "Москва", "MOSCOW", "1", "2",
                              "street", "+7", "101000", "Russia", 3, true);
  // InfoType tells which change was confirmed: 0 general, 1 more, 2 about and, further down, 3 for
  // the password. Awaiting each one before B asks ensures that B reads the new values.
  EXPECT_EQ(a.Wait("InfoChanged"), "InfoChanged InfoType=0 ChangedOk=true");
  a.Client.SetSelfInfoMore(30, 1, "http://alice", 1996, 4, 5, "Russian", "English", "");
  EXPECT_EQ(a.Wait("InfoChanged", 2), "InfoChanged InfoType=1 ChangedOk=true");
  a.Client.SetSelfInfoAbout("обо мне");
  EXPECT_EQ(a.Wait("InfoChanged", 3), "InfoChanged InfoType=2 ChangedOk=true");
  b.Client.RequestInfo(A);
  EXPECT_EQ(b.Wait("UserGeneralInfo"),
            "UserGeneralInfo UIN=100001 NickName=Алиса FirstName=Алиса LastName=Smith "
            "Email=alice@x City=Москва State=MOS Phone=1 Fax=2 Street=street Cellular=+7 "
            "Zip=101000 Country=Russia TimeZone=3 PublishEmail=true");
  EXPECT_EQ(b.Wait("UserInfoMore UIN"),
            "UserInfoMore UIN=100001 Age=30 Gender=1 HomePage=http://alice BirthYear=1996 "
            "BirthMonth=4 BirthDay=5 Lang1=Russian Lang2=English Lang3=\"\"");
  EXPECT_EQ(b.Wait("UserInfoAbout"), "UserInfoAbout UIN=100001 About=\"обо мне\"");
  b.Client.SearchByUIN(A);
  EXPECT_EQ(b.Wait("UserFound"),
            "UserFound UIN=100001 Nick=Алиса FirstName=Алиса LastName=Smith Email=alice@x "
            "Status=1 Gender=1 Age=30 SearchComplete=true Authorize=false");
  // Stored as alice@x and searched in capitals, so the match must ignore case.
  b.Client.SearchByMail("ALICE@X");
  // The first 20 characters are exactly "UserFound UIN=100001" (10 + 4 + 6); the remaining fields
  // were checked above.
  EXPECT_EQ(b.Wait("UserFound", 2).substr(0, 20), "UserFound UIN=100001");
  b.Client.SearchByName("", "nobody", "", "");
  EXPECT_EQ(b.Wait("UserNotFound"), "UserNotFound");
  b.Client.SearchRandom(1);
  EXPECT_EQ(b.Wait("UserFound", 3).substr(0, 20), "UserFound UIN=100001");
  b.Client.SendSMS("+79001234567", "тест");
  EXPECT_EQ(b.Wait("SMSAck").substr(0, 27), "SMSAck Source=zorvik-server");
  a.Client.ChangePassword("new pw");
  EXPECT_EQ(a.Wait("InfoChanged", 4), "InfoChanged InfoType=3 ChangedOk=true");
  // Tried with a wrong password first: the account must survive this for the sign-ons below to
  // mean anything.
  a.Client.UnregisterUIN("wrong");
  EXPECT_EQ(a.Wait("UnregisterBadPassword"), "UnregisterBadPassword");
  a.Client.LogOff();
  TUser old(A, Server.Port(), "pw");
  // Login is called directly because a refusal is expected here, while SignOn is for sign-ons that
  // should succeed.
  old.Client.Login(0);
  EXPECT_EQ(old.Wait("Error"), "Error ErrorType=6 ErrorMsg=\"Bad password\"");
  TUser renewed(A, Server.Port(), "new pw");
  ASSERT_TRUE(renewed.SignOn());
  renewed.Client.UnregisterUIN("new pw");
  EXPECT_EQ(renewed.Wait("UnregisterOk"), "UnregisterOk");
  TUser gone(A, Server.Port(), "new pw");
  gone.Client.Login(0);
  // A removed account gets the same answer as a wrong password, so the reply does not tell whether
  // the number exists.
  EXPECT_EQ(gone.Wait("Error"), "Error ErrorType=6 ErrorMsg=\"Bad password\"");
}

TEST_F(ServerE2ETest, RegistrationWhenAllowed) {
  TUser n(0, Server.Port(), "");
  n.Client.RegisterNewUIN("brand new");
  // The next number after the fixture's accounts 100001 and 100002.
  EXPECT_EQ(n.Wait("NewUINRegistered"), "NewUINRegistered UIN=100003");
  TUser fresh(100003, Server.Port(), "brand new");
  EXPECT_TRUE(fresh.SignOn());
  TServerRunner closed(false);
  TUser refused(0, closed.Port(), "");
  refused.Client.RegisterNewUIN("x");
  EXPECT_EQ(refused.Wait("NewUINRefused"), "NewUINRefused");
}

TEST_F(ServerE2ETest, MalformedInputFromAThirdConnectionHarmsNoOne) {
  TUser a(A, Server.Port()), b(B, Server.Port());
  ASSERT_TRUE(a.SignOn());
  ASSERT_TRUE(b.SignOn());
  using namespace server;
  const std::string junk[] = {
      "\x2A\x02\x00\x01\x20\x01" + std::string(100, 'x'),  // longer than a frame may be
      "GET / HTTP/1.0\r\n\r\n",                            // not FLAP at all
      Frame(2, 1, "\x00\x04"),                             // a SNAC cut short
      Frame(1, 1,
            BE32(1) + "\x00\x01\xFF\xFF"
                      "123"),  // a TLV past the end
      Frame(2, 1, Snac(0x77, 0x01, "unknown family")),
      Frame(1, 1, BE32(1) + TLV(6, "no such cookie")),
  };
  for (const std::string& j : junk) {
    int fd = ConnectLoopback(Server.Port());
    ASSERT_GE(fd, 0);
    TPeer peer(fd);
    peer.Send(j);
    // Junk that ends the connection is answered by a close; the rest is taken and ignored.
    WaitFor([&] { return !peer.Poll(); }, 500ms);
  }
  // Uses the sessions opened before the junk was sent, so it shows that they lived through it.
  a.Client.SendMessage(B, "still here");
  EXPECT_EQ(b.Wait("MessageRecv"), "MessageRecv UIN=100001 Msg=\"still here\"");
}

TEST(ServerSignOn, TheMD5SignOnOfTodaysClients) {
  using namespace server;
  TServerRunner on([](TServerOptions& O) { O.AllowMD5Login = true; });
  // Built with default options, under which the MD5 sign-on is off.
  TServerRunner off;
  on.AddUser(A, "pw");
  off.AddUser(A, "pw");
  // The answer (SNAC 17,03 data after its header) to the MD5 sign-on: key, then hash.
  auto signOn = [](std::uint16_t Port, const std::string& Password, bool OfTheDigest) {
    TRawClient r(Port);
    // The server speaks first with a channel-1 frame; the client answers with its own before
    // asking for a key.
    if (!r.WaitFrame(1)) return std::string("no hello");
    r.Send(1, BE32(1));
    r.SendSnac(0x17, 0x06, TLV(1, "100001"));
    auto key = r.WaitFrame(2, 0x17, 0x07);
    if (!key) return std::string("no key");
    // Skips the 10-byte SNAC header and the 2-byte key length, leaving the key itself.
    std::string k = key->Data.substr(12);
    // The newer form hashes the MD5 digest of the password together with the key, the older one
    // the password itself. An empty TLV 0x4C tells the server which form was used, so the hash and
    // the flag must change together.
    std::string hash = OfTheDigest ? MD5(k + MD5(Password) + "AOL Instant Messenger (SM)")
                                   : MD5(k + Password + "AOL Instant Messenger (SM)");
    r.SendSnac(0x17, 0x02, TLV(1, "100001") + TLV(0x25, hash) + (OfTheDigest ? TLV(0x4C, "") : ""));
    auto answer = r.WaitFrame(2, 0x17, 0x03);
    return answer ? answer->Data.substr(10) : std::string("no answer");
  };
  std::string ok = signOn(on.Port(), "pw", true);
  // TLV 1 opens the answer: 4 bytes of type and length plus the six digits make 10.
  EXPECT_EQ(ok.substr(0, 10), TLV(1, "100001"));
  EXPECT_NE(ok.find(TLV(5, "127.0.0.1:" + std::to_string(on.Port()))), std::string::npos);
  EXPECT_NE(ok.find("\x00\x06\x00\x20"), std::string::npos);  // a 32-byte cookie
  // The code is looked for in TLV 8 as two big-endian bytes. A missing key fails these rows too,
  // since signOn then returns plain text, so even the server with MD5 turned off must hand out a
  // key and refuse only at the hash.
  struct {
    const char* What;
    std::uint16_t Port;
    std::string Password;
    bool OfTheDigest;
    std::uint16_t Code;
  } refusals[] = {
      {"a wrong password", on.Port(), "wrong", true, 0x05},
      // The older form hashes the password itself, which is not kept: not served.
      {"the form without TLV 0x4C", on.Port(), "pw", false, 0x03},
      {"the MD5 sign-on turned off", off.Port(), "pw", true, 0x03},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.What);
    std::string refused = signOn(r.Port, r.Password, r.OfTheDigest);
    EXPECT_NE(refused.find(TLV(8, BE16(r.Code))), std::string::npos) << test::Hex(refused);
  }
}

// Signs on again and again until a server just started listens.
bool SignOnWhenListening(TUser& U) {
  U.Client.Login(0);
  return WaitFor(
      [&] {
        // Checked before the failure case, so a finished sign-on is never restarted.
        if (U.Count("Login")) return true;
        if (U.Count("ConnectionFailed") > 0 && !U.Client.LoggedIn()) {
          // Cleared so that the old ConnectionFailed is not counted against the new attempt, which
          // would start another Login on the next poll. Earlier events are lost too, so use this
          // only on a user whose lines do not matter yet.
          U.Lines.clear();
          U.Client.Login(0);
        }
        return false;
      },
      20s);
}

// Accounts added at the terminal: the nick typed in UTF-8 goes to the directory in its code page
// and the password as clients send it, so the account signs on and is found by its nick.
TEST(ServerProcess, AccountsAddedAtTheTerminalSignOnWithTheirNickAndPassword) {
  TServerProcess server(ZV_SERVER_PATH);
  auto run = [&](const std::string& Args) {
    // The password travels in the environment, not among the arguments. As root the server refuses
    // to start without --allow-root, so the flag is added only then.
    std::string cmd = "ZV_PASSWORD='пароль' " + std::string(ZV_SERVER_PATH) + " --data " +
                      server.Dir() + (geteuid() == 0 ? " --allow-root " : " ") + Args;
    std::string out;
    // If popen fails, out stays empty and the comparison with the expected output fails.
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    return out;
  };
  EXPECT_EQ(run("user add 100001 --nick 'Ёжик'"), "added 100001\n");
  EXPECT_EQ(run("user list"), "100001\tЁжик\n");
  // Started only after the accounts were added, so the server finds them in its data directory.
  server.Start();
  TUser a(A, server.Port(), "пароль");
  ASSERT_TRUE(SignOnWhenListening(a)) << a.Dump();
  a.Client.SearchByName("", "", "Ёжик", "");
  const std::string found = a.Wait("UserFound");
  // The space after the nick makes the match cover the whole of it, so a longer nick beginning the
  // same way would fail.
  EXPECT_EQ(found.rfind("UserFound UIN=100001 Nick=Ёжик ", 0), 0u) << found;
}

// The server as its own process, killed without warning right after it took a message.
TEST(ServerProcess, AKilledServerLosesNoAcceptedMessage) {
  TServerProcess server(ZV_SERVER_PATH);
  {
    // The inner scope closes this database handle before the server process opens the same file.
    server::TStorage s(server.Database());
    s.AddUser(A, "pw", "");
    s.AddUser(B, "pw", "");
  }
  server.Start();
  // Read once and used again after the restart, so the server must come back on the same port.
  const std::uint16_t port = server.Port();
  TUser a(A, port);
  ASSERT_TRUE(SignOnWhenListening(a)) << a.Dump();
  for (int i = 0; i < 20; ++i) a.Client.SendMessage(B, "message " + std::to_string(i));
  // Taken before the request so that the wait below is for a reply to this request and not for an
  // earlier line.
  int before = a.Count("UserInfoAbout");
  a.Client.RequestInfo(1000);  // answered only after every message before it was committed
  a.Wait("UserInfoAbout", before + 1);
  server.Kill();
  server.Start();
  TUser b(B, port);
  ASSERT_TRUE(SignOnWhenListening(b)) << b.Dump();
  // B was never signed on before the kill, so its 20 messages can only come from what had been
  // written to disk.
  EXPECT_TRUE(WaitFor([&] { return b.Count("OfflineMsgRecv") == 20; })) << b.Dump();
}

}  // namespace
}  // namespace zv
