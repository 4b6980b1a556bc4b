/*
 * Calls the engine's public operations on a signed-on client and compares the frames that reach
 * the test server, byte by byte where the layout matters. The fixture signs on first and remembers
 * how many frames the session server had by then; every later look at the traffic is cut at that
 * mark. Tests issue a group of calls, wait until enough frames have arrived and only then compare
 * their order and contents. The last two tests cover the engine without a session: calls made
 * offline and the registration of a new number.
 */
#include <string>
#include <vector>

#include "tests/engine/ClientTestSupport.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
using namespace std::string_literals;
using TSF = TICQServerFixture;

// The SNACs (family, subtype) the session server got after the sign-on, in order.
class OperationsTest : public ClientTest {
 protected:
  void SetUp() override {
    SignOn();
    // Frames of the sign-on itself lie before this mark and are thereby hidden from the tests.
    Mark = Service.BOS.Frames(Conn()).size();
  }
  // The server's list is fetched anew on each call, so two calls can differ while frames are still
  // arriving. Tests that index into the result wait first.
  std::vector<std::string> NewFrames() const {
    auto all = Service.BOS.Frames(Conn());
    return std::vector<std::string>(all.begin() + static_cast<long>(Mark), all.end());
  }
  // Satisfied by N frames or more. A surplus frame is caught only by the comparison of the whole
  // list that follows in the tests.
  bool WaitNew(size_t N) {
    return WaitFor([&] { return NewFrames().size() >= N; });
  }
  // A frame starts with a six-byte FLAP header, then the SNAC's big-endian family and subtype.
  // Only their low bytes, at 7 and 9, are printed, so family 0x0013 with subtype 0x0018 gives
  // "13,18".
  static std::string Kind(const std::string& F) {
    char b[16];
    std::snprintf(b, sizeof b, "%02x,%02x", static_cast<unsigned char>(F[7]),
                  static_cast<unsigned char>(F[9]));
    return b;
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const auto& f : NewFrames()) out.push_back(Kind(f));
    return out;
  }
  // Moves the mark to the present, so that a test with several steps sees each step's frames
  // alone.
  void Reset() { Mark = Service.BOS.Frames(Conn()).size(); }
  size_t Mark = 0;
};

TEST_F(OperationsTest, StatusChangesSwitchTheAnnouncedList) {
  Client.VisibleList.Add("11");
  Client.InvisibleList.Add("22");
  // Each step depends on the one before. Going invisible sends the visible list (09,05), coming
  // back sends the invisible list (09,07), and a change between two visible states sends the
  // status alone. The birthday step counts as visible, which is why the last step has to send
  // 09,05 again.
  struct {
    Cardinal To;
    std::vector<std::string> Kinds;
  } steps[] = {
      {S_INVISIBLE, {"09,05", "01,1e"}},  // visible list, then the status
      {S_AWAY, {"09,07", "01,1e"}},          {S_NA, {"01,1e"}},
      {S_INVISIBLE | S_BIRTHDAY, {"01,1e"}},  // with the birthday bit it is not invisible
      {S_INVISIBLE, {"09,05", "01,1e"}},
  };
  for (const auto& s : steps) {
    Reset();
    Client.SetStatus(s.To);
    Client.SendKeepAlive();  // the last frame: everything before it has arrived with it
    // A keep-alive is a bare six-byte header on channel 5, which tells it from the SNAC frames
    // before it.
    ASSERT_TRUE(WaitFor([&] {
      auto f = NewFrames();
      return !f.empty() && f.back().size() == 6 && f.back()[1] == 5;
    }));
    auto kinds = Kinds();
    kinds.pop_back();
    EXPECT_EQ(kinds, s.Kinds) << std::hex << s.To;
    // The second frame from the end is the status, just ahead of the keep-alive. It carries the
    // full 32-bit value, birthday bit included.
    EXPECT_EQ(TSF::SnacData(NewFrames()[NewFrames().size() - 2]), TSF::TLV(6, TSF::BE32(s.To)));
    EXPECT_EQ(Client.Status(), s.To);
  }
}

TEST_F(OperationsTest, SessionLists) {
  EXPECT_TRUE(Client.AddContactVisible(5));
  // A duplicate returns false and sends nothing, so these seven calls produce six frames.
  EXPECT_FALSE(Client.AddContactVisible(5));
  EXPECT_TRUE(Client.AddContactInvisible(6));
  Client.AddContacts({7, 8});
  Client.RemoveContact(99);  // not in the list: still sent
  Client.RemoveContactVisible(5);
  Client.RemoveContactInvisible(6);
  ASSERT_TRUE(WaitNew(6));
  EXPECT_EQ(Kinds(),
            (std::vector<std::string>{"09,05", "09,07", "03,04", "03,05", "09,06", "09,08"}));
  // Both contacts travel in one packet, each as a length byte and its digits.
  EXPECT_EQ(TSF::SnacData(NewFrames()[2]),
            "\x01"
            "7\x01"
            "8");
  EXPECT_EQ(Client.ContactList.Strings(), (std::vector<std::string>{"7", "8"}));
  EXPECT_TRUE(Client.VisibleList.Empty());
  EXPECT_TRUE(Client.InvisibleList.Empty());
}

TEST_F(OperationsTest, MessagesOut) {
  TStringList contacts;
  contacts.Add("1=A");
  Client.SendMessage(42, "hello");
  Client.SendURL(42, "http://x", "look");
  EXPECT_TRUE(Client.SendContacts(42, contacts, 0x1234));
  EXPECT_TRUE(Client.RequestContacts(42, "why", 0x1235));
  Client.RequestAwayMsg(42, 0x1236, 0xE8);
  Client.SendAuthRequest(42, "me");
  ASSERT_TRUE(WaitNew(6));
  EXPECT_EQ(Kinds(),
            (std::vector<std::string>{"04,06", "04,06", "04,06", "04,06", "04,06", "13,18"}));
  auto f = NewFrames();
  // Offset 16 is past the 6-byte FLAP header and the 10-byte SNAC header, where the eight-byte
  // cookie starts.
  EXPECT_EQ(f[0].substr(16, 4), std::string(4, '\0'));  // cookie: zero, then random
  // After the cookie, at 16+8 = 24, come the channel word, 1 for a plain message, and the
  // receiver's UIN with its length.
  EXPECT_EQ(f[0].substr(24, 5), TSF::BE16(1) + TSF::Text8("42").substr(0, 3));
  // On the wire the description precedes the URL, the reverse of the call's arguments.
  EXPECT_NE(f[1].find("look\xFEhttp://x"s), std::string::npos);
  // The caller's id sits in the middle of the cookie with zeros around it, so it can be found
  // again in a reply that repeats the cookie.
  EXPECT_EQ(f[2].substr(16, 8), TSF::BE32(0) + TSF::BE16(0x1234) + TSF::BE16(0));
  EXPECT_NE(f[2].find("Contacts"), std::string::npos);
  EXPECT_NE(f[3].find("Request For Contacts"), std::string::npos);
}

TEST_F(OperationsTest, ServerStoredListEdits) {
  Client.SSLEditStart(true);
  Client.SSLAddGroup("Work", 3);
  // The same contact is sent twice with its last two flags swapped: true, false goes out as an
  // addition (13,08) and false, true as an update (13,09).
  Client.SSLAddContact(3, 10, "42", "Bob", "", true, false);
  Client.SSLAddContact(3, 10, "42", "Bob", "", false, true);
  Client.SSLDeleteContact(3, 10, "42", "Bob", "", false);
  Client.SSLAddListEntry(11, "43", 14);
  Client.SSLDeleteListEntry(11, "43", 14);
  Client.SSLDeleteGroup("Work", 3);
  Client.SSLEditEnd();
  Client.RequestContactList();
  ASSERT_TRUE(WaitNew(10));
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"13,11", "13,08", "13,08", "13,09", "13,0a", "13,08",
                                               "13,0a", "13,0a", "13,12", "13,04"}));
  auto f = NewFrames();
  EXPECT_EQ(TSF::SnacData(f[0]), TSF::BE32(0x00010000));
  // The word 11 is the length of the attributes: 4+3 for the name TLV and 4 for the empty TLV
  // 0x66.
  EXPECT_EQ(TSF::SnacData(f[2]), TSF::BE16(2) + "42" + TSF::BE16(3) + TSF::BE16(10) + TSF::BE16(0) +
                                     TSF::BE16(11) + TSF::TLV(0x131, "Bob") + TSF::TLV(0x66, ""));
  // A list entry belongs to no group, hence the zero before its id 11. Its type is 14 and its
  // attributes are empty.
  EXPECT_EQ(TSF::SnacData(f[5]),
            TSF::BE16(2) + "43" + TSF::BE16(0) + TSF::BE16(11) + TSF::BE16(14) + TSF::BE16(0));
}

TEST_F(OperationsTest, MetaRequests) {
  Client.SearchByUIN(1);
  Client.SearchByMail("a@b");
  Client.SearchByName("A", "", "", "");
  Client.SearchRandom(2);
  Client.SearchWhitePages("", "", "", "", 18, 0, 0, "Russian", "", "Russia", "", "", "",
                          "Computers", "Union", "", "University", "", "", true);
  Client.SetSelfInfoGeneral("n", "", "", "", "", "Moscow", "", "", "", "", "", "Russia", 3, true);
  Client.SetSelfInfoMore(30, 2, "", 1990, 1, 2, "Russian", "", "");
  Client.SetSelfInfoAbout("me");
  Client.ChangePassword("new");
  Client.SetAuthorization(true, false);
  Client.SendSMS("+7900", "");  // an empty text sends nothing
  Client.SendSMS("+7900", "hi");
  Client.UnregisterUIN(TestPassword);
  ASSERT_TRUE(WaitNew(12));
  auto f = NewFrames();
  // Thirteen calls, twelve frames, because of the empty SMS. The check is fatal since fixed
  // positions are read below.
  ASSERT_EQ(f.size(), 12u);
  std::vector<unsigned> subs;
  for (const auto& x : f) {
    std::string d = TSF::SnacData(x);
    // The subtype is little-endian at offset 14: 4 bytes of TLV header, 2 of length, 4 of UIN, 2
    // of command and 2 of sequence come first. The bytes 69 05 give 0x569.
    subs.push_back(static_cast<unsigned char>(d[14]) | static_cast<unsigned char>(d[15]) << 8);
  }
  EXPECT_EQ(subs, (std::vector<unsigned>{0x569, 0x573, 0x55F, 0x74E, 0x55F, 0x3EA, 0x3FD, 0x406,
                                         0x42E, 0x424, 0x1482, 0x4C4}));
  // Names became codes; the state was cut to three letters.
  std::string wp = TSF::SnacData(f[4]).substr(16);
  // Each field is a tag, its length in bytes and its value, all little-endian. Two of them hold a
  // code and the length of an empty text, 2+2 = 4 bytes. The empty strings of the call leave no
  // field.
  EXPECT_EQ(wp, TSF::LE16(0x1A4) + TSF::LE16(2) + TSF::LE16(7) + TSF::LE16(0x186) + TSF::LE16(2) +
                    TSF::LE16(38) + TSF::LE16(0x1CC) + TSF::LE16(2) + TSF::LE16(5) +
                    TSF::LE16(0x1D6) + TSF::LE16(4) + TSF::LE16(303) + TSF::LE16(0) +
                    TSF::LE16(0x1FE) + TSF::LE16(4) + TSF::LE16(217) + TSF::LE16(0) +
                    TSF::LE16(0x230) + TSF::LE16(1) + "\x01"s);
  EXPECT_NE(f[5].find(TSF::TextZ("Mos")), std::string::npos);
  EXPECT_NE(f[10].find("<codepage>1251</codepage>"), std::string::npos);
  // The sign-on leaves the counter at 3, and each request that was really sent takes one number.
  EXPECT_EQ(Client.MetaSeq(), 3 + 12);
}

TEST_F(OperationsTest, NothingIsSentOffline) {
  Client.Disconnect();
  EXPECT_FALSE(Client.SendContacts(1, TStringList(), 1));
  EXPECT_FALSE(Client.RequestContacts(1, "", 1));
  Client.SendMessage(1, "x");
  // Refused offline: the status read at the end is still 0.
  Client.SetStatus(S_AWAY);
  Client.RequestInfo(1);
  Client.RequestContactList();
  Client.SSLEditStart(false);
  EXPECT_TRUE(Client.AddContactVisible(9));  // the local list still changes
  ProcessMessages();  // no connection: nothing went anywhere, nothing can arrive later
  EXPECT_TRUE(NewFrames().empty());
  EXPECT_EQ(Client.Status(), 0u);
}

TEST_F(ClientTest, RegistrationGrantedAndRefused) {
  Service.NextNewUIN = 4242;
  Client.RegisterNewUIN("pw");
  ASSERT_TRUE(WaitLine("NewUINRegistered"));
  EXPECT_EQ(Last("NewUINRegistered"), "NewUINRegistered UIN=4242");
  auto frames = Service.Login.Frames();
  // The registration takes two frames, the answer to the server's hello and then the request with
  // the password.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].substr(6), "\x00\x00\x00\x01"s);
  EXPECT_TRUE(TSF::IsSnac(frames[1], 0x17, 0x04));
  EXPECT_NE(frames[1].find(TSF::TextZ("pw")), std::string::npos);

  Service.RegistrationRefused = true;
  Client.RegisterNewUIN("pw");
  ASSERT_TRUE(WaitLine("NewUINRefused"));
}

}  // namespace
}  // namespace zv
