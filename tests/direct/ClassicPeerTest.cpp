// Our engine with peers written by hand as classic clients behave, on a service stand-in whose
// online notices carry no external address (TLV 0x0A), as today's servers send them.

#include "tools/EventPrinter.h"
#include "tools/FileAgent.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "engine/ICQClient.h"
#include "platform/CodePage.h"
#include "tests/support/ClassicPeer.h"
#include "tests/support/EventLines.h"
#include "tests/support/ICQServerFixture.h"
#include "tests/support/RawClient.h"
#include "tests/support/Wait.h"

namespace zv {
namespace {

using namespace test;
using namespace std::chrono_literals;
using TSF = TICQServerFixture;
namespace fs = std::filesystem;

// Own is the account the engine signs on with; Old is its one contact, and the hand-written peers
// in these tests are all built with that number.
constexpr Cardinal Own = 123456, Old = 4242;
// Compared character for character with the error the client reports, so the spelling must stay as
// the engine writes it.
const std::string Security = "Can not estabilish direct connection due to security issues.";

// Engine events become text lines in Lines, and the tests count, await and compare those lines. A
// peer's script makes blocking calls, so it runs on a std::async thread while the test's own
// thread serves the client's loop through the waiting helpers. The scripts touch only the peer and
// captured locals, not Client. A test makes a peer, announces it with Online, starts the script,
// drives the client and collects the script's result with Finish.
class ClassicPeerTest : public ::testing::Test, public TEventLines {
 protected:
  // The printers are bound before SetUp signs on, so the events of the login are recorded too.
  ClassicPeerTest() {
    Service.AddAccount(Own, "pw");
    BindEventPrinter(Client, [this](const std::string& L) { Lines.push_back(L); });
    Agent = std::make_unique<TFileAgent>(Client, [this](const std::string& L) {
      // rfind with position 0 is a prefix test. Progress lines are dropped here, which keeps Lines
      // to the events the tests compare.
      if (L.rfind("FTFileData", 0) != 0 && L.rfind("SendFileData", 0) != 0) Lines.push_back(L);
    });
    Client.UIN = Own;
    Client.Password = "pw";
    Client.ICQServer = "127.0.0.1";
    Client.ICQPort = Service.Login.Port();
    Client.ContactList.Add(std::to_string(Old));  // its notices keep direct-connection data
    // mkdtemp writes the final name into its argument, hence a local array and not a string
    // literal.
    char tmpl[] = "/tmp/zv-classic-XXXXXX";
    Dir = mkdtemp(tmpl);
  }
  ~ClassicPeerTest() override {
    // The agent goes before its folder does; left to member destruction it would outlive
    // remove_all.
    Agent.reset();
    fs::remove_all(Dir);
  }
  void SetUp() override {
    Client.Login(0);
    // The wait is for the cookie as well as the login, since the tests dereference OwnCookie()
    // unchecked. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(WaitFor([&] { return Client.LoggedIn() && OwnCookie().has_value(); })) << Dump();
  }

  // The cookie this client announced in its status, as a classic peer reads it (big-endian).
  std::optional<std::uint32_t> OwnCookie() const {
    // Only the newest connection to the service is searched, and the first status frame with a
    // usable TLV 0x0C decides.
    for (const auto& f : Service.BOS.Frames(Service.BOS.Connections() - 1)) {
      if (!TSF::IsSnac(f, 0x01, 0x1E)) continue;
      bool found = false;
      std::string dc = TLVValue(TSF::SnacData(f), 0, 0x0C, &found);
      // The cookie takes bytes 11 to 14 of the block, so anything shorter than 15 bytes cannot
      // hold it.
      if (!found || dc.size() < 15) continue;
      std::uint32_t v = 0;
      // Bytes 12 34 56 78 give 0x12, 0x1234, 0x123456, 0x12345678. Without the cast a byte of 0x80
      // or more could be sign-extended and set all the higher bits.
      for (int i = 11; i < 15; ++i) v = v << 8 | static_cast<std::uint8_t>(dc[i]);
      return v;
    }
    return std::nullopt;
  }
  // The peer comes online the way today's servers tell it.
  void Online(const TClassicPeer& P, std::uint32_t Address = 0x7F000001) {
    // Taken before sending, so that a StatusChange left by an earlier row does not pass for this
    // one.
    int seen = Count("StatusChange");
    // The final argument, 6, matches the six TLVs joined here: 0x03, 0x01, 0x06, 0x0C, 0x0D and
    // 0x1E. Adding or removing one means changing it too.
    Service.BOS.SendFrame(
        2, TSF::UserOnline(std::to_string(P.UIN),
                           TSF::TLV(0x03, TSF::BE32(1700000000)) + TSF::TLV(0x01, TSF::BE16(0x50)) +
                               TSF::TLV(0x06, TSF::BE32(0)) + TSF::TLV(0x0C, P.DCInfo(Address)) +
                               TSF::TLV(0x0D, "") + TSF::TLV(0x1E, TSF::BE32(0)),
                           6));
    // A failed assertion returns from this helper only; the calling test goes on, which is why the
    // first test checks Rec again.
    ASSERT_TRUE(WaitFor([&] { return Count("StatusChange") > seen; }));
  }
  // Null while the client has no direct-connection manager, which exists only for a signed-on
  // client. The record stays the manager's.
  TDCUserRec* Rec(Cardinal Uin) {
    return Client.DirectControl() ? Client.DirectControl()->FindContactInfo(Uin) : nullptr;
  }
  // Waits, serving the main loop, for a peer's script run on a thread of its own.
  // As a classic sender: offers Name (Size bytes) over a message connection to Port, reads the
  // client's answer and opens the file connection it announced with FileCookie; false at any
  // step that fails or when the offer is refused.
  static bool OfferFile(TClassicPeer& Peer, std::uint16_t Port, const std::string& Description,
                        const std::string& Name, std::uint32_t Size, std::uint32_t FileCookie) {
    // The steps are chained with ||, so each runs only when the one before it succeeded. The
    // message connection uses the peer's real cookie; only the later file connection takes
    // FileCookie.
    if (!Peer.Connect(Port) || !Peer.ConnectHandshake(Own, Peer.Cookie) ||
        !Peer.Send(TClassicPeer::FileRequest(20, Description, Name, Size)))
      return false;
    auto answer = Peer.Read();
    auto plain = answer ? TClassicPeer::Unscrambled(*answer) : std::nullopt;
    // The message part begins at offset 23, so 24 bytes is the least that leaves something to
    // parse.
    if (!plain || plain->size() < 24) return false;
    auto fields = TClassicPeer::ReadMessage(plain->substr(23));
    // Status 0 with a port is an acceptance. The last argument, false, marks the handshake of a
    // file connection, here and in the scripts that accept one.
    return fields.Status == 0 && fields.Port != 0 && Peer.Connect(fields.Port) &&
           Peer.ConnectHandshake(Own, FileCookie, false);
  }
  static bool Finish(std::future<bool>& Script) {
    // The outcome of this wait is dropped because the next line asks the future again.
    WaitFor([&] { return Script.wait_for(0s) == std::future_status::ready; }, 30s);
    // get() is reached only when the result is ready, so it cannot block here, and it may be
    // called once per future. A script still running after 30 s counts as false, but the future of
    // std::async then blocks in its destructor until the script ends.
    return Script.wait_for(0s) == std::future_status::ready && Script.get();
  }
  // A file in the test's folder, by name; its path.
  std::string WriteFile(const std::string& Name, const std::string& Content) {
    const std::string path = Dir + "/" + Name;
    // The stream is a temporary, destroyed at the end of the statement, so the data is flushed and
    // the file closed before the path is returned.
    std::ofstream(path, std::ios::binary) << Content;
    return path;
  }
  // A file that cannot be opened reads as an empty string, which then fails the comparison with
  // the expected content.
  static std::string ReadFile(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // A file offer the peer read, with its sequence number; false when none came or it is another.
  static bool ReadOffer(TClassicPeer& P, const std::string& Name, std::uint32_t Size,
                        std::uint16_t& Seq) {
    auto body = P.Read();
    auto plain = body ? TClassicPeer::Unscrambled(*body) : std::nullopt;
    if (!plain || plain->size() < 24) return false;
    auto request = TClassicPeer::ReadMessage(plain->substr(23));
    // The sequence number is little-endian in bytes 9 and 10: 34 12 gives 0x1234. It is stored
    // before the offer is compared, so it is set even when the result is false for a different
    // offer, but untouched when nothing readable came.
    Seq = static_cast<std::uint16_t>(static_cast<std::uint8_t>((*plain)[9]) |
                                     static_cast<std::uint8_t>((*plain)[10]) << 8);
    return request.Plugin == "File" && request.FileName == Name && request.FileSize == Size;
  }
  // A text message the peer read: empty when none came or it failed the check.
  static std::string ReadText(TClassicPeer& P, std::uint16_t* Seq = nullptr) {
    auto body = P.Read();
    auto plain = body ? TClassicPeer::Unscrambled(*body) : std::nullopt;
    if (!plain || plain->size() < 30) return {};
    // Stored even when the text turns out empty. That is how a caller tells an acknowledgement,
    // empty text with a known number, from silence, which leaves Seq as it was.
    if (Seq)
      *Seq = static_cast<std::uint16_t>(static_cast<std::uint8_t>((*plain)[9]) |
                                        static_cast<std::uint8_t>((*plain)[10]) << 8);
    return TClassicPeer::ReadMessage(plain->substr(23)).Text;
  }

  // Members are destroyed in reverse order: the agent before the client it is bound to, and the
  // client before the service it is connected to. Lines lives in a base class, so it outlasts all
  // of them and the callbacks can still append.
  TSF Service;
  TICQClient Client;
  std::unique_ptr<TFileAgent> Agent;
  std::string Dir;
};

TEST_F(ClassicPeerTest, TheClientDialsTheAnnouncedAddressWithItsOwnCookie) {
  const std::uint32_t ownCookie = *OwnCookie();
  struct {
    std::uint32_t Cookie;
    std::uint32_t Address;  // in 0x0C; 0: takes no connections
  } rows[] = {{0, 0x7F000001}, {0x12345678, 0x7F000001}, {0xFEDCBA98, 0x7F000001}, {5, 0}};
  // Each row's notice replaces the port, address and cookie known for the same contact, so the
  // client must use the newest ones.
  for (auto& row : rows) {
    SCOPED_TRACE(row.Cookie);
    TClassicPeer peer(Old, row.Cookie);
    Online(peer, row.Address);
    ASSERT_TRUE(Rec(Old) != nullptr) << "0x0C alone must make the contact known";
    ASSERT_EQ(Rec(Old)->Port, peer.ListenPort());
    if (row.Address == 0) {
      EXPECT_FALSE(Client.DirectConnectionEstablished(Old));
      EXPECT_FALSE(peer.Accept(300ms)) << "dialled an address of 0";
      continue;
    }
    // ExternalIP is kept in network byte order. With no TLV 0x0A in the notice, the address can
    // only have come from 0x0C.
    EXPECT_EQ(Rec(Old)->ExternalIP, htonl(row.Address));
    auto script = std::async(std::launch::async, [&] {
      std::uint16_t seq = 0;
      return peer.Accept() && peer.AcceptHandshake(Own, ownCookie) &&
             ReadText(peer, &seq) == UTF8ToCodePage("привет, старый друг ?") &&
             peer.Send(TClassicPeer::PlainAck(seq)) &&
             peer.Send(TClassicPeer::TextMessage(7, UTF8ToCodePage("привет от Licq"), false)) &&
             peer.Send(TClassicPeer::TextMessage(8, "Привет, мир", true, true));
    });
    // The result is ignored: the call starts the connection, and a slow handshake may complete
    // during the wait below.
    Client.DirectConnectionEstablished(Old);
    ASSERT_TRUE(WaitFor([&] { return Rec(Old)->Established; })) << peer.Error << Dump();
    // The script sends its two texts only after reading ours, so none can be counted yet. Lines is
    // shared by the rows, which makes this 0, 2 and 4 for the three that connect.
    const int before = Count("MessageRecv");
    // A peer that did not say it reads UTF-8 gets the code page, '?' for what it lacks.
    Word id = Client.SendMessageDirect(Old, "привет, старый друг 😀");
    ASSERT_NE(id, 0);
    EXPECT_EQ(Wait("DirectPacketAck", Count("DirectPacketAck") + 1),
              "DirectPacketAck ID=" + std::to_string(id));
    // The text without its terminating 0 keeps its last character and is read in the code page;
    // a text its sender marked as UTF-8 is read as such.
    ASSERT_TRUE(WaitFor([&] { return Count("MessageRecv") == before + 2; })) << Dump();
    // Gathers the messages of all rows so far, hence the indexes from before: in the second row,
    // got[2] and got[3].
    std::vector<std::string> got;
    for (const auto& l : Lines)
      if (l.rfind("MessageRecv", 0) == 0) got.push_back(l);
    EXPECT_EQ(got[before], "MessageRecv UIN=4242 Msg=\"привет от Licq\"");
    EXPECT_EQ(got[before + 1], "MessageRecv UIN=4242 Msg=\"Привет, мир\"");
    EXPECT_TRUE(Finish(script)) << peer.Error;
  }
  EXPECT_EQ(Count("Error"), 0) << Dump();
}

TEST_F(ClassicPeerTest, AnIncomingConnectionCarriesThePeersOwnCookieAndGetsItBack) {
  const std::uint32_t ownCookie = *OwnCookie();
  struct {
    const char* Name;
    std::uint32_t Announced;
    std::uint32_t Sent;
    bool Accepted;
  } rows[] = {{"zero", 0, 0, true},
              {"its own", 0x12345678, 0x12345678, true},
              // A classic client that connects brings the cookie announced for us.
              {"ours instead of its own", 0x12345678, ownCookie, true},
              {"not what it announced", 0, 1, false},
              {"another's", 0x12345678, 0x87654321, false}};
  for (auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TClassicPeer peer(Old, row.Announced);
    Online(peer);
    // Read here, on the test's thread, so that the script does not reach into the client from its
    // own.
    const std::uint16_t port = Client.DirectControl()->ListenPort;
    int errors = Count("Error");
    auto script = std::async(std::launch::async, [&] {
      if (!peer.Connect(port) || !peer.ConnectHandshake(Own, row.Sent)) return false;
      std::uint16_t seq = 0;
      // seq starts at 0, so an empty read passes only if an answer numbered 9, like the message
      // sent, really arrived.
      return peer.Send(TClassicPeer::TextMessage(9, "from the old one", true)) &&
             ReadText(peer, &seq).empty() && seq == 9;  // the acknowledgement
    });
    if (row.Accepted) {
      EXPECT_EQ(Wait("MessageRecv", Count("MessageRecv") + 1),
                "MessageRecv UIN=4242 Msg=\"from the old one\"");
      EXPECT_TRUE(Finish(script)) << peer.Error;
      EXPECT_EQ(Count("Error"), errors) << Dump();
    } else {
      // A refused cookie makes the script stop short, and the client reports exactly one more
      // error than before the row.
      EXPECT_FALSE(Finish(script));
      EXPECT_EQ(Wait("Error", errors + 1), "Error ErrorType=1 ErrorMsg=\"" + Security + "\"");
    }
  }
  // Refusing a peer must not cost the client its session with the service.
  EXPECT_TRUE(Client.LoggedIn());
}

TEST_F(ClassicPeerTest, AFileFromAClassicPeerComesOverAConnectionOpenedWithItsCookie) {
  const std::string content(30000, 'k');
  // With a folder set, the agent accepts offers by itself and saves the files there.
  Agent->AcceptDir = Dir;
  struct {
    const char* Name;
    bool RightCookie;  // on the file connection
  } rows[] = {{"its own cookie", true}, {"another cookie", false}};
  int n = 0;
  for (auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TClassicPeer peer(Old, 0x0BADF00D);
    Online(peer);
    const std::uint16_t port = Client.DirectControl()->ListenPort;
    // The names differ, cat1.jpg and cat2.jpg, so the file saved by the first row cannot upset the
    // check that the second left none.
    const std::string name = "cat" + std::to_string(++n) + ".jpg";
    int errors = Count("Error");
    auto script = std::async(std::launch::async, [&] {
      return OfferFile(peer, port, "photos", name, 30000, row.RightCookie ? peer.Cookie : 77) &&
             peer.SendFile(name, content);
    });
    if (row.RightCookie) {
      EXPECT_EQ(Wait("FileSaved"), "FileSaved Path=" + Dir + "/" + name + " Bytes=30000");
      EXPECT_TRUE(Finish(script)) << peer.Error;
      // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch does not print 30000 bytes.
      EXPECT_TRUE(ReadFile(Dir + "/" + name) == content);
    } else {
      EXPECT_FALSE(Finish(script));
      EXPECT_EQ(Wait("Error", errors + 1), "Error ErrorType=1 ErrorMsg=\"" + Security + "\"");
      EXPECT_FALSE(fs::exists(Dir + "/" + name));
    }
    // Both rows produce a request, even the one with the wrong cookie, because the offer travels
    // over the message connection, whose cookie is right. So the n-th row matches the n-th
    // FTRequest.
    std::string request = Wait("FTRequest", n);
    EXPECT_NE(request.find("FileName=" + name + " FileSize=30000"), std::string::npos) << request;
  }
}

// A transfer is the one accepted: the file offered first, no more bytes than offered, each file
// started once; names a hostile peer sends are made harmless.
TEST_F(ClassicPeerTest, AHostilePeerWritesNothingNobodyAccepted) {
  Agent->AcceptDir = Dir;
  const std::string photo(3000, 'p');
  using TFiles = std::vector<std::pair<std::string, std::string>>;
  // The offer is always photo.jpg with 3000 bytes. The third row sends 3000 + 500 bytes and
  // nothing of it may be saved; the fourth sends 2000 + 1000, just the amount offered, and both
  // files stay. In its second name ESC, newline and DEL each become an underscore, giving
  // "_[31m_-rf_"; the '-' is kept as it is not the first character.
  struct {
    const char* What;
    TFiles Files;
    std::uint32_t Announced;
    std::vector<std::string> Saved;  // the names in the folder afterwards
  } rows[] = {
      {"the file offered", {{"photo.jpg", photo}}, 0, {"photo.jpg"}},
      {"another name first", {{".bash_login", "echo owned"}}, 0, {}},
      {"more bytes than offered",
       {{"photo.jpg", photo}, {"evil.desktop", std::string(500, 'e')}},
       0,
       {}},
      {"the bytes offered in two files, the second with controls in its name",
       {{"photo.jpg", photo.substr(0, 2000)}, {"\x1B[31m\n-rf\x7F", photo.substr(2000)}},
       0,
       {"photo.jpg", "_[31m_-rf_"}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.What);
    // Emptied for each row, or a photo.jpg from the row before would be counted again.
    for (const auto& e : fs::directory_iterator(Dir)) fs::remove_all(e.path());
    TClassicPeer peer(Old, 0x0BADF00D);
    Online(peer);
    const std::uint16_t port = Client.DirectControl()->ListenPort;
    int requests = Count("FTRequest");
    auto script = std::async(std::launch::async, [&] {
      return OfferFile(peer, port, "photo", "photo.jpg", 3000, peer.Cookie) &&
             peer.SendFiles(row.Files, row.Announced);
    });
    // The result is ignored, since a script may be cut off midway when the client drops it; the
    // folder's contents decide the row.
    Finish(script);
    ASSERT_TRUE(WaitFor([&] { return Count("FTRequest") > requests; }));
    std::vector<std::string> saved;
    // Saving may finish after the script does. Running out of time is no failure in itself, as the
    // comparison below judges whatever was found last.
    WaitFor(
        [&] {
          saved.clear();
          // A .part file is an unfinished transfer and does not count as saved.
          for (const auto& e : fs::directory_iterator(Dir))
            if (e.path().extension() != ".part") saved.push_back(e.path().filename().string());
          std::sort(saved.begin(), saved.end());
          return saved.size() >= row.Saved.size();
        },
        3s);
    // Directory order is unspecified, so both lists are sorted; '_' comes before 'p', the reverse
    // of how the fourth row is written.
    std::sort(row.Saved.begin(), row.Saved.end());
    EXPECT_EQ(saved, row.Saved);
  }
}

// In the file plug-in's form and in the older one classic clients answer with.
TEST_F(ClassicPeerTest, OurOfferRefusedWithAReasonThenAcceptedAndReceived) {
  const std::uint32_t ownCookie = *OwnCookie();
  const std::string content(12345, 'n');
  const std::string path = WriteFile("notes.txt", content);
  for (bool olderForm : {false, true}) {
    SCOPED_TRACE(olderForm ? "type 0x03" : "type 0x1A");
    TClassicPeer peer(Old, 31337);
    Online(peer);
    // got and total are written on the script's thread and read only after Finish has returned
    // true.
    std::string got;
    std::uint32_t total = 0;
    // Starting counts for this pass, because the lines of the first form are still there during
    // the second.
    const int refused = Count("FTRefused"), finished = Count("SendFileFinish"),
              started = Count("SendFileStart");
    auto script = std::async(std::launch::async, [&] {
      if (!peer.Accept() || !peer.AcceptHandshake(Own, ownCookie)) return false;
      // Both answers go over one message connection: the first offer is refused, the second
      // accepted, each with the number read from that offer.
      for (bool accept : {false, true}) {
        std::uint16_t seq;
        if (!ReadOffer(peer, "notes.txt", 12345, seq) ||
            !peer.Send(
                TClassicPeer::FileAnswer(seq, accept, "no thanks", peer.ListenPort(), olderForm)))
          return false;
      }
      // After the acceptance the client dials the port named in the answer, again with its own
      // cookie, for the file connection.
      if (!peer.Accept() || !peer.AcceptHandshake(Own, ownCookie, false)) return false;
      auto data = peer.ReceiveFile(&total);
      if (data) got = *data;
      return data.has_value();
    });
    Client.DirectConnectionEstablished(Old);
    ASSERT_TRUE(WaitFor([&] { return Rec(Old)->Established; })) << peer.Error;
    ASSERT_NE(Client.SendFileDirect(Old, path, "read this"), 0);
    EXPECT_EQ(Wait("FTRefused", refused + 1), "FTRefused UIN=4242 Reason=\"no thanks\"");
    // A refusal must leave no send connection behind and start no transfer, or the second offer
    // would not begin from a clean state.
    EXPECT_EQ(Rec(Old)->SendConn, nullptr);
    EXPECT_EQ(Count("SendFileStart"), started);
    ASSERT_NE(Client.SendFileDirect(Old, path, "read this"), 0);
    EXPECT_EQ(Wait("SendFileFinish", finished + 1),
              "SendFileFinish UIN=4242 FileName=notes.txt Aborted=false");
    ASSERT_TRUE(Finish(script)) << peer.Error;
    EXPECT_TRUE(got == content);
    EXPECT_EQ(total, 12345u);
    EXPECT_EQ(Count("Error"), 0) << Dump();
  }
}

// The refusal of one offer reaches us after the next offer to the same peer went out: the next
// one is still carried out when accepted.
TEST_F(ClassicPeerTest, ARefusalCrossingANewerOfferLeavesItStanding) {
  const std::uint32_t ownCookie = *OwnCookie();
  const std::string content(12345, 'n');
  const std::string path = WriteFile("notes.txt", content);
  TClassicPeer peer(Old, 31337);
  Online(peer);
  std::string got;
  auto script = std::async(std::launch::async, [&] {
    // The offers are identical in name and size, so only these numbers tell which one an answer
    // belongs to. Both are read before the first answer goes out, which guarantees the crossing.
    std::uint16_t first, second;
    if (!peer.Accept() || !peer.AcceptHandshake(Own, ownCookie) ||
        !ReadOffer(peer, "notes.txt", 12345, first) ||
        !ReadOffer(peer, "notes.txt", 12345, second) ||
        !peer.Send(TClassicPeer::FileAnswer(first, false, "no thanks", peer.ListenPort())) ||
        !peer.Send(TClassicPeer::FileAnswer(second, true, "", peer.ListenPort())) ||
        !peer.Accept() || !peer.AcceptHandshake(Own, ownCookie, false))
      return false;
    auto data = peer.ReceiveFile();
    if (data) got = *data;
    return data.has_value();
  });
  Client.DirectConnectionEstablished(Old);
  ASSERT_TRUE(WaitFor([&] { return Rec(Old)->Established; })) << peer.Error;
  ASSERT_NE(Client.SendFileDirect(Old, path, "read this"), 0);
  // Sent without waiting for an answer to the first. The refusal must be reported for that one
  // alone, and the file must then go out once the second is accepted.
  ASSERT_NE(Client.SendFileDirect(Old, path, "read this"), 0);
  EXPECT_EQ(Wait("FTRefused"), "FTRefused UIN=4242 Reason=\"no thanks\"");
  EXPECT_EQ(Wait("SendFileFinish"), "SendFileFinish UIN=4242 FileName=notes.txt Aborted=false");
  ASSERT_TRUE(Finish(script)) << peer.Error;
  EXPECT_TRUE(got == content);
  EXPECT_EQ(Count("Error"), 0) << Dump();
}

}  // namespace
}  // namespace zv
