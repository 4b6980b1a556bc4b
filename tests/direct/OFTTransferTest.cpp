// The two sides of an OFT2 exchange, each against the frames today's clients send (a hand-made
// peer), and the two together over several files: the frames, the checksums, the files on disk,
// resuming, and what ends the exchange.

#include "transfer/OFTTransfer.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "protocol/FileRendezvous.h"

namespace zv {
namespace {

const std::string Cookie = "rv-ck-01";

std::uint32_t Sum(const std::string& S) {
  return OFTChecksum(reinterpret_cast<const std::uint8_t*>(S.data()), S.size());
}

const std::uint8_t* U8(const std::string& S) {
  return reinterpret_cast<const std::uint8_t*>(S.data());
}

class OFTTransfer : public ::testing::Test {
 protected:
  OFTTransfer() {
    char tmpl[] = "/tmp/zv-oft-XXXXXX";
    Dir = mkdtemp(tmpl);
  }
  ~OFTTransfer() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  std::string Write(const std::string& Name, const std::string& Content) {
    const std::string path = Dir + "/" + Name;
    std::ofstream(path, std::ios::binary) << Content;
    return path;
  }
  static std::string Read(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Inbox() {
    const std::string in = Dir + "/in";
    mkdir(in.c_str(), 0700);
    return in;
  }
  // Our two sides joined, bytes handed over in pieces as a socket would, until both have ended;
  // the file bytes the sender sent.
  static std::size_t Exchange(TOFTSender& S, TOFTReceiver& R) {
    bool receiving = true, sending = true;
    std::size_t sent = 0;
    std::uint8_t buffer[30000];
    for (int rounds = 0; rounds < 10000 && (receiving || sending); ++rounds) {
      std::string toReceiver = S.TakeOutput();
      if (std::size_t n = S.FillData(buffer, sizeof buffer)) {
        toReceiver.append(reinterpret_cast<char*>(buffer), n);
        sent += n;
      }
      if (!toReceiver.empty() && receiving) receiving = R.Feed(U8(toReceiver), toReceiver.size());
      const std::string toSender = R.TakeOutput();
      if (!toSender.empty() && sending) sending = S.Feed(U8(toSender), toSender.size());
    }
    return sent;
  }
  static std::vector<TOFTFrame> Frames(std::string Bytes) {
    std::vector<TOFTFrame> out;
    while (std::size_t n = OFTFrameLength(Bytes)) {
      TOFTFrame f;
      EXPECT_TRUE(ParseOFTFrame(Bytes, f));
      out.push_back(f);
      Bytes.erase(0, n);
    }
    EXPECT_TRUE(Bytes.empty());
    return out;
  }
  static std::string Pattern(std::size_t N, unsigned Seed) {
    std::mt19937 random(Seed);
    std::string s(N, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  }

  std::string Dir;
};

// As libpurple sends a file: a PROMPT with a zero cookie and the name padded to 64 bytes, the
// bytes right behind it; our receiver answers ACK with the rendezvous cookie and, once all is
// here, DONE with the size and the checksum of what came.
TEST_F(OFTTransfer, AFileFromTodaysClientArrives) {
  const std::string content = Pattern(100001, 1);
  TOFTFrame prompt;
  prompt.Size = prompt.TotalSize = static_cast<std::uint32_t>(content.size());
  prompt.Checksum = Sum(content);
  prompt.Name = "photo.jpg";
  const std::string in = BuildOFTFrame(prompt) + content;
  TOFTReceiver r(Cookie, Inbox());
  // In pieces of odd sizes, the frame's end and the data's start in one.
  std::string out;
  for (std::size_t at = 0; at < in.size(); at += 999) {
    const bool going = r.Feed(U8(in) + at, std::min<std::size_t>(999, in.size() - at));
    out += r.TakeOutput();
    if (!going) break;
  }
  ASSERT_TRUE(r.Finished()) << r.Error();
  const auto frames = Frames(out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Type, OFT_ACK);
  EXPECT_EQ(frames[0].Cookie, Cookie);
  EXPECT_EQ(frames[0].Size, content.size());
  EXPECT_EQ(frames[0].Name, "photo.jpg");
  EXPECT_EQ(frames[1].Type, OFT_DONE);
  EXPECT_EQ(frames[1].BytesReceived, content.size());
  EXPECT_EQ(frames[1].ReceivedChecksum, Sum(content));
  ASSERT_EQ(r.Received().size(), 1u);
  EXPECT_EQ(r.Received()[0], Dir + "/in/photo.jpg");
  EXPECT_TRUE(Read(r.Received()[0]) == content);
}

TEST_F(OFTTransfer, TheReceiverRefusesWhatIsNoFile) {
  TOFTFrame prompt;
  prompt.Size = 3;
  prompt.Name = "a.txt";
  TOFTFrame ack = prompt;
  ack.Type = OFT_ACK;
  TOFTFrame up = prompt;
  up.Name = "..";
  TOFTFrame encrypted = prompt;
  encrypted.Encrypt = 1;
  std::string huge = BuildOFTFrame(prompt);
  huge[4] = 0x20;  // 8 KiB
  const struct {
    const char* What;
    std::string Bytes;
  } rows[] = {
      {"no OFT2 frame", "GET / HTTP/1.1\r\n\r\n"},
      {"not a prompt", BuildOFTFrame(ack)},
      {"a name that goes up", BuildOFTFrame(up)},
      {"encrypted", BuildOFTFrame(encrypted)},
      {"a frame too long", huge},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TOFTReceiver r(Cookie, Inbox());
    EXPECT_FALSE(r.Feed(U8(row.Bytes), row.Bytes.size()));
    EXPECT_FALSE(r.Finished());
    EXPECT_FALSE(r.Error().empty());
    EXPECT_TRUE(r.TakeOutput().empty());
  }
  // A UCS-2 name, with a folder before it: the file gets the name's last part, in UTF-8.
  TOFTFrame named = prompt;
  named.NameEncoding = 2;
  named.Name = std::string("\0d\0i\0r\0\x01\x04\x44\x04\x30\x04\x39\x04\x3b\0.\0t\0x\0t", 24);
  TOFTReceiver r(Cookie, Inbox());
  const std::string in = BuildOFTFrame(named) + "abc";
  EXPECT_FALSE(r.Feed(U8(in), in.size()));
  ASSERT_TRUE(r.Finished()) << r.Error();
  EXPECT_EQ(r.Received().at(0), Dir + "/in/файл.txt");
}

// Our sender against a hand-made receiver: the PROMPT names the file with its checksum; a wrong
// cookie ends it; the bytes follow the ACK; DONE brings the next file's PROMPT.
TEST_F(OFTTransfer, OurSenderFollowsTheReceiversFrames) {
  const std::string one = Pattern(70000, 2), two = "second";
  const std::string a = Write("one.bin", one), b = Write("два.txt", two);
  {
    TOFTSender s({a}, Cookie);
    ASSERT_TRUE(s.Start());
    TOFTFrame ack = Frames(s.TakeOutput()).at(0);
    ack.Type = OFT_ACK;
    ack.Cookie = "another!";
    const std::string wrong = BuildOFTFrame(ack);
    EXPECT_FALSE(s.Feed(U8(wrong), wrong.size()));
    EXPECT_FALSE(s.Finished());
    EXPECT_FALSE(s.Sending());
  }
  TOFTSender s({a, b}, Cookie);
  ASSERT_TRUE(s.Start());
  for (const std::string* content : {&one, &two}) {
    const auto prompts = Frames(s.TakeOutput());
    ASSERT_EQ(prompts.size(), 1u);
    const TOFTFrame& p = prompts[0];
    EXPECT_EQ(p.Type, OFT_PROMPT);
    EXPECT_EQ(p.Size, content->size());
    EXPECT_EQ(p.Checksum, Sum(*content));
    EXPECT_EQ(p.TotalFiles, 2);
    EXPECT_EQ(p.TotalSize, one.size() + two.size());
    EXPECT_EQ(p.FilesLeft, content == &one ? 2 : 1);
    if (content == &two) {
      EXPECT_EQ(p.NameEncoding, 2);  // beyond ASCII: UCS-2
      EXPECT_EQ(p.Name, std::string("\x04\x34\x04\x32\x04\x30\0.\0t\0x\0t", 14));
    }
    EXPECT_FALSE(s.Sending());
    TOFTFrame ack = p;
    ack.Type = OFT_ACK;
    ack.Cookie = Cookie;
    const std::string a1 = BuildOFTFrame(ack);
    ASSERT_TRUE(s.Feed(U8(a1), a1.size())) << s.Error();
    std::string data;
    std::uint8_t buffer[4096];
    while (std::size_t n = s.FillData(buffer, sizeof buffer))
      data.append(reinterpret_cast<char*>(buffer), n);
    EXPECT_TRUE(data == *content);
    TOFTFrame done = ack;
    done.Type = OFT_DONE;
    done.BytesReceived = p.Size;
    const std::string d = BuildOFTFrame(done);
    const bool more = s.Feed(U8(d), d.size());
    EXPECT_EQ(more, content == &one);
  }
  EXPECT_TRUE(s.Finished());
}

// A receiver with the start of the file asks to resume: from there when the start is the file's,
// else from the beginning.
TEST_F(OFTTransfer, ResumingSendsOnlyWhatIsMissing) {
  const std::string content = Pattern(50000, 3);
  const std::string path = Write("big.bin", content);
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the start is the file's" : "the start differs");
    std::string start = content.substr(0, 20001);
    if (!same) start[5] ^= 1;
    TOFTSender s({path}, Cookie);
    ASSERT_TRUE(s.Start());
    TOFTFrame resume = Frames(s.TakeOutput()).at(0);
    resume.Type = OFT_RESUME;
    resume.Cookie = Cookie;
    resume.BytesReceived = static_cast<std::uint32_t>(start.size());
    resume.ReceivedChecksum = Sum(start);
    const std::string r1 = BuildOFTFrame(resume);
    ASSERT_TRUE(s.Feed(U8(r1), r1.size())) << s.Error();
    const auto accepted = Frames(s.TakeOutput());
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].Type, OFT_RESUME_ACCEPT);
    EXPECT_EQ(accepted[0].BytesReceived, same ? start.size() : 0u);
    TOFTFrame ack = accepted[0];
    ack.Type = OFT_RESUME_ACK;
    const std::string r2 = BuildOFTFrame(ack);
    ASSERT_TRUE(s.Feed(U8(r2), r2.size())) << s.Error();
    std::string data;
    std::uint8_t buffer[8192];
    while (std::size_t n = s.FillData(buffer, sizeof buffer))
      data.append(reinterpret_cast<char*>(buffer), n);
    EXPECT_TRUE(data == (same ? content.substr(start.size()) : content));
  }
}

// Our receiver finds the start of the file left by a transfer that broke off, and asks to
// resume: only the rest comes when the start is the file's, all of it when it is not; either way
// the file arrives whole and no ".part" stays.
TEST_F(OFTTransfer, OurReceiverResumesWhatABrokenTransferLeft) {
  const std::string content = Pattern(300000, 6);
  const std::string path = Write("big.bin", content);
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the start is the file's" : "the start differs");
    std::string start = content.substr(0, 123457);
    if (!same) start[77] ^= 1;
    const std::string in = Inbox();
    std::remove((in + "/big.bin").c_str());
    std::ofstream(in + "/big.bin.part", std::ios::binary) << start;
    TOFTSender s({path}, Cookie);
    TOFTReceiver r(Cookie, in);
    ASSERT_TRUE(s.Start());
    const std::size_t sent = Exchange(s, r);
    ASSERT_TRUE(r.Finished()) << r.Error();
    ASSERT_TRUE(s.Finished()) << s.Error();
    EXPECT_EQ(sent, same ? content.size() - start.size() : content.size());
    EXPECT_EQ(r.Received().at(0), in + "/big.bin");
    EXPECT_TRUE(Read(in + "/big.bin") == content);
    struct stat st {};
    EXPECT_NE(stat((in + "/big.bin.part").c_str(), &st), 0);
  }
}

// A large file is summed in parts on several threads: the sum is the one of its bytes in one
// piece, whole and for a start of it.
TEST_F(OFTTransfer, ALargeFileSummedInPartsHasTheSumOfItsBytes) {
  const std::string content = Pattern((70 << 20) + 3, 8);
  const std::string path = Write("large.bin", content);
  for (std::uint64_t length : {std::uint64_t{content.size()}, std::uint64_t{(65 << 20) + 1}}) {
    std::uint32_t sum = 0;
    ASSERT_TRUE(OFTFileChecksum(path, length, sum));
    EXPECT_EQ(sum, OFTChecksum(U8(content), static_cast<std::size_t>(length))) << length;
  }
  std::uint32_t sum = 0;
  EXPECT_TRUE(OFTFileChecksum(path, ~0ull, sum));  // more than there is: all of it
  EXPECT_EQ(sum, Sum(content));
  EXPECT_FALSE(OFTFileChecksum(Dir + "/missing", 10, sum));
}

// Our two sides together, three files (one empty), bytes handed over in pieces as a socket would.
TEST_F(OFTTransfer, OurTwoSidesMoveSeveralFiles) {
  const std::vector<std::string> contents = {Pattern(1 << 20, 4), "", Pattern(4097, 5)};
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < contents.size(); ++i)
    paths.push_back(Write("f" + std::to_string(i), contents[i]));
  TOFTSender s(paths, Cookie);
  TOFTReceiver r(Cookie, Inbox());
  ASSERT_TRUE(s.Start());
  Exchange(s, r);
  ASSERT_TRUE(r.Finished()) << r.Error();
  ASSERT_TRUE(s.Finished()) << s.Error();
  ASSERT_EQ(r.Received().size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i)
    EXPECT_TRUE(Read(r.Received()[i]) == contents[i]);
}

}  // namespace
}  // namespace zv
