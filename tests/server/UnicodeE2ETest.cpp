// Texts in every script through every path between two engines and zorvik-server, both ways,
// with the bytes on the wire checked on one row of each path.

#include "tools/EventPrinter.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ICQClient.h"
#include "tests/server/ServerTestUser.h"
#include "tests/support/Hex.h"
#include "tests/support/ScriptTexts.h"
#include "tests/support/ServerRunner.h"

namespace zv {
namespace {

using namespace test;

constexpr Cardinal A = 100001, B = 100002;

// A user whose outgoing frames are kept, to look for a field's bytes in them.
struct TWatchedUser : TUser {
  TWatchedUser(Cardinal Uin, std::uint16_t Port) : TUser(Uin, Port) {
    Client.OnPktParse = [this](TObject*, const void* Data, Cardinal Len, bool In) {
      if (!In) Sent.emplace_back(static_cast<const char*>(Data), Len);
    };
  }
  bool SentBytes(const std::string& Hex) const {
    const std::string bytes = Bytes(Hex);
    for (const std::string& f : Sent)
      if (f.find(bytes) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Sent;
};

class UnicodeE2ETest : public ::testing::Test {
 protected:
  UnicodeE2ETest() {
    Server.AddUser(A, "pw", "Alice");
    Server.AddUser(B, "pw", "Bob");
  }
  TServerRunner Server{true};
};

// A text path: how one user sends a text to the other, and the line the other then writes.
struct TPath {
  const char* Name;
  std::function<void(TWatchedUser& From, TWatchedUser& To, const std::string& Text)> Send;
  std::string Prefix;  // the receiving side's event
  std::function<std::string(const std::string& FromUIN, const std::string& Text)> Line;
  // One row whose field is checked byte for byte in the sender's frames.
  const char* CheckedRow;
  std::string FieldHex;
};

TEST_F(UnicodeE2ETest, EveryScriptThroughEveryOnlinePathBothWays) {
  TWatchedUser a(A, Server.Port()), b(B, Server.Port());
  ASSERT_TRUE(a.SignOn());
  ASSERT_TRUE(b.SignOn());
  for (TWatchedUser* u : {&a, &b}) {
    u->Client.OnAuthRequest = [u](TObject*, const std::string& Who, std::string& Reason, bool& Ok) {
      u->Lines.push_back("AuthRequest UIN=" + Who + " " + Pair("Reason", Reason));
      Ok = false;  // refused with the same reason: it travels back too
    };
  }
  Word id = 100;
  const std::vector<TPath> paths = {
      {"channel 1",
       [](TWatchedUser& F, TWatchedUser& T, const std::string& Text) {
         F.Client.SendMessage(T.Client.UIN, Text);
       },
       "MessageRecv",
       [](const std::string& From, const std::string& Text) {
         return "MessageRecv UIN=" + From + " " + Pair("Msg", Text);
       },
       "emoji past the first plane",
       // Character set 2 (UCS-2BE), the smileys as surrogate pairs.
       "01 01 00 12 00 02 00 00  00 6f 00 6b 00 20 d8 3d de 00 d8 3d dc 4d"},
      {"URL description (channel 4)",
       [](TWatchedUser& F, TWatchedUser& T, const std::string& Text) {
         F.Client.SendURL(T.Client.UIN, "http://x", Text);
       },
       "URLRecv",
       [](const std::string& From, const std::string& Text) {
         return "URLRecv UIN=" + From + " " + Pair("Description", Text) + " URL=http://x";
       },
       "Cyrillic",
       // In the code page, which holds it.
       "15 00 cf f0 e8 e2 e5 f2 2c 20 ec e8 f0 fe 68 74 74 70 3a 2f 2f 78 00"},
      {"contact-list nick (channel 2)",
       [&id](TWatchedUser& F, TWatchedUser& T, const std::string& Text) {
         TStringList list;
         list.Add("100003=" + Text);
         F.Client.SendContacts(T.Client.UIN, list, ++id);
       },
       "ContactListRecv",
       [](const std::string& From, const std::string& Text) {
         return "ContactListRecv UIN=" + From + " " + Pair("ContactList", "100003=" + Text);
       },
       "CJK",
       // In UTF-8, which the code page cannot replace.
       "13 00 00 00 31 fe 31 30 30 30 30 33 fe e6 97 a5 e6 9c ac e8 aa 9e fe"},
      {"contacts request reason (channel 2)",
       [&id](TWatchedUser& F, TWatchedUser& T, const std::string& Text) {
         F.Client.RequestContacts(T.Client.UIN, Text, ++id);
       },
       "ContactListRequest",
       [](const std::string& From, const std::string& Text) {
         return "ContactListRequest UIN=" + From + " " + Pair("Reason", Text);
       },
       "Greek", "10 00 00 00 ce 9a ce b1 ce bb ce b7 ce bc ce ad cf 81 ce b1"},
      {"authorization request and refusal reasons (list service)",
       [](TWatchedUser& F, TWatchedUser& T, const std::string& Text) {
         F.Client.SendAuthRequest(T.Client.UIN, Text);
       },
       "AuthRequest",
       [](const std::string& From, const std::string& Text) {
         return "AuthRequest UIN=" + From + " " + Pair("Reason", Text);
       },
       "Cyrillic",
       // UTF-8, as the list service keeps it.
       "00 14 d0 9f d1 80 d0 b8 d0 b2 d0 b5 d1 82 2c 20 d0 bc d0 b8 d1 80 00 00"},
  };
  for (const TPath& path : paths) {
    for (const TScriptText& t : ScriptTexts()) {
      for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        SCOPED_TRACE(std::string(path.Name) + ", " + t.Name + ", from " +
                     std::to_string(from->Client.UIN));
        const std::string fromUIN = std::to_string(from->Client.UIN);
        int before = to->Count(path.Prefix);
        path.Send(*from, *to, t.Sent);
        EXPECT_EQ(to->Wait(path.Prefix, before + 1), path.Line(fromUIN, t.Received));
        if (path.Prefix == "AuthRequest") {
          int answers = from->Count("AuthResponse");
          EXPECT_EQ(from->Wait("AuthResponse", answers + 1),
                    "AuthResponse UIN=" + std::to_string(to->Client.UIN) + " Granted=false " +
                        Pair("Reason", t.Received));
        }
      }
      if (std::string(t.Name) == path.CheckedRow) {
        EXPECT_TRUE(a.SentBytes(path.FieldHex)) << path.Name << ": " << path.FieldHex;
      }
    }
  }
}

TEST_F(UnicodeE2ETest, AwayMessagesTheEchoContactAndTheDirectory) {
  TWatchedUser a(A, Server.Port()), b(B, Server.Port());
  a.Client.ContactList.Add("1000");
  ASSERT_TRUE(a.SignOn());
  ASSERT_TRUE(b.SignOn());
  Word id = 0;
  for (const TScriptText& t : ScriptTexts()) {
    SCOPED_TRACE(t.Name);
    // The auto-away answer, in the code page when it holds the text and in UTF-8 otherwise.
    b.Client.AutoAwayMessage = t.Sent;
    a.Client.RequestAwayMsg(B, ++id, 0xE8);
    EXPECT_EQ(a.Wait("AutoMsgResponse", id), "AutoMsgResponse UIN=100002 ID=" + std::to_string(id) +
                                                 " RespStatus=232 " + Pair("Msg", t.Received));
    // Echo answers in the encoding it was written in.
    a.Client.SendMessage(1000, t.Sent);
    EXPECT_EQ(a.Wait("MessageRecv UIN=1000", id),
              "MessageRecv UIN=1000 " + Pair("Msg", t.Received));
    // The directory keeps the code page: what it has no place for becomes '?'.
    a.Client.SetSelfInfoAbout(t.Sent);
    a.Wait("InfoChanged", id);
    b.Client.RequestInfo(A);
    EXPECT_EQ(b.Wait("UserInfoAbout UIN=100001", id),
              "UserInfoAbout UIN=100001 " + Pair("About", t.Directory));
  }
  // The away answer of the Cyrillic row in the code page, of the emoji row in UTF-8; the about
  // text of the Greek row as '?' bytes.
  EXPECT_TRUE(b.SentBytes("0c 00 cf f0 e8 e2 e5 f2 2c 20 ec e8 f0 00"));
  EXPECT_TRUE(b.SentBytes("0c 00 6f 6b 20 f0 9f 98 80 f0 9f 91 8d 00"));
  EXPECT_TRUE(a.SentBytes("09 00 3f 3f 3f 3f 3f 3f 3f 3f 00"));
}

TEST_F(UnicodeE2ETest, OfflineTextsArriveWhole) {
  {
    TWatchedUser a(A, Server.Port());
    ASSERT_TRUE(a.SignOn());
    for (const TScriptText& t : ScriptTexts()) {
      a.Client.SendMessage(B, t.Sent);
      a.Client.SendURL(B, "http://x", t.Sent);
    }
    a.Sync();
    a.Client.LogOff();
  }
  TWatchedUser b(B, Server.Port());
  ASSERT_TRUE(b.SignOn());
  std::vector<std::string> expected;
  for (const TScriptText& t : ScriptTexts()) {
    expected.push_back("OfflineMsgRecv UIN=100001 " + Pair("Msg", t.Received));
    expected.push_back("OfflineURLRecv UIN=100001 " + Pair("Description", t.Received) +
                       " URL=http://x");
  }
  b.Wait("OfflineURLRecv", static_cast<int>(ScriptTexts().size()));
  std::vector<std::string> got;
  for (const std::string& l : b.Lines)
    if (l.rfind("Offline", 0) == 0) got.push_back(l);
  EXPECT_EQ(got, expected);
}

TEST_F(UnicodeE2ETest, ServerStoredNamesSurviveARestart) {
  auto items = [](TWatchedUser& U) {
    U.Client.RequestContactList();
    U.Wait("ServerListRecv");
    std::vector<std::string> out;
    for (const std::string& l : U.Lines)
      if (l.rfind("ServerListItem", 0) == 0) out.push_back(l);
    return out;
  };
  std::vector<std::string> expected = {
      "ServerListItem UIN=7 Nick=\"\" ItemType=1 ItemID=0 "
      "GroupID=7 GroupName=Друзья😀 Cellular=\"\" Authorized=true"};
  {
    TWatchedUser a(A, Server.Port());
    ASSERT_TRUE(a.SignOn());
    auto edit = [&](const std::function<void()>& Do, int N) {
      a.Client.SSLEditStart();
      Do();
      a.Client.SSLEditEnd();
      EXPECT_EQ(a.Wait("SSLChangeResponse", N), "SSLChangeResponse ErrorCode=0");
    };
    edit([&] { a.Client.SSLAddGroup("Друзья😀", 7); }, 1);
    Word item = 20;
    for (const TScriptText& t : ScriptTexts()) {
      ++item;
      edit(
          [&] {
            a.Client.SSLAddContact(7, item, std::to_string(300000 + item), t.Sent, "", true, false);
          },
          item - 19);
      expected.push_back("ServerListItem UIN=" + std::to_string(300000 + item) + " " +
                         Pair("Nick", t.Received) + " ItemType=0 ItemID=" + std::to_string(item) +
                         " GroupID=7 GroupName=Друзья😀 Cellular=\"\" Authorized=false");
    }
    // The group's name and the emoji row's nick go out in UTF-8.
    EXPECT_TRUE(a.SentBytes("00 10 d0 94 d1 80 d1 83 d0 b7 d1 8c d1 8f f0 9f 98 80 00 07 00 00"));
    EXPECT_TRUE(a.SentBytes("01 31 00 0b 6f 6b 20 f0 9f 98 80 f0 9f 91 8d"));
    EXPECT_EQ(items(a), expected) << a.Dump();
    a.Client.LogOff();
  }
  Server.Restart();
  TWatchedUser again(A, Server.Port());
  ASSERT_TRUE(again.SignOn());
  EXPECT_EQ(items(again), expected) << again.Dump();
}

}  // namespace
}  // namespace zv
