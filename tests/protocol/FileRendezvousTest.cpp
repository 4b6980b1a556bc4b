// File transfer with today's clients: the rendezvous, the OFT2 frames and the proxy's frames, each
// against the bytes those clients send (one table), read back to what was written, and refused
// when cut short or malformed; and the file checksum as the peers compute it.

#include <random>

#include <gtest/gtest.h>

#include "protocol/FileRendezvous.h"
#include "protocol/Wire.h"
#include "tests/support/Hex.h"

namespace zv {
namespace {

using test::Bytes;
using test::Hex;

// Eight characters, because the frames hold the cookie in eight bytes with no length in front;
// another size would shift all that follows.
const std::string Cookie = "ck123456";
// The sixteen capability bytes are written out here so that the expected frames don't depend on
// the constant under test.
const std::string CapHex = "09 46 13 43 4c 7f 11 d1 82 22 44 45 53 54 00 00";

// The valid direct proposal that tests copy and then alter. Both addresses are equal here; a test
// that must tell them apart changes one.
TRendezvous Proposal() {
  TRendezvous r;
  r.Cookie = Cookie;
  r.Capability = std::string(SendFileCapability);
  r.ProposerIP = r.ClientIP = 0xC0A80102;
  // 5190 is 0x1446, seen as 14 46 in the expected bytes.
  r.Port = 5190;
  r.RequestNumber = RQ_FIRST;
  r.HasFiles = true;
  r.FileCount = 1;
  r.TotalSize = 5;
  r.FileName = "a.txt";
  return r;
}

// Builds each kind of frame and compares it with bytes written by hand. The values are chosen so
// that a swapped field or byte order shows in the result.
TEST(FileRendezvous, FramesAreTheBytesTodaysClientsSend) {
  const std::string cookieHex = Hex(Cookie);
  TRendezvous proxied = Proposal();
  // The proxied form carries the address and port twice, plain and with the bits inverted: 0a 00
  // 00 01 returns as f5 ff ff fe, and 12 34 as ed cb.
  proxied.ProposerIP = 0x0A000001;
  proxied.Port = 0x1234;
  proxied.RequestNumber = RQ_PROXY;
  proxied.ViaProxy = true;
  // The block 0x2711 then starts 00 02 00 02 instead of 00 01 00 01. Its length stays 14: two
  // words, a four-byte size and six bytes of name with its closing zero.
  proxied.FileCount = 2;
  proxied.TotalSize = 0x01000000;
  TRendezvous cancel;
  cancel.Status = RV_CANCEL;
  cancel.Cookie = Cookie;
  cancel.Capability = std::string(SendFileCapability);
  // Copied from the cancel, so only the status differs. Wrapped as messages, the accept's block is
  // 26 bytes (2 + 8 + 16), and the cancel's is 32, with six more for its reason block.
  TRendezvous accept = cancel;
  accept.Status = RV_ACCEPT;
  TProxyFrame create{PXY_CREATE, 0, "100001", Cookie, std::string(SendFileCapability)};
  // The last value is the pin, which the create frame leaves out. It adds two bytes after the
  // name, so the length field goes from 2d to 2f; that field doesn't count its own two bytes.
  TProxyFrame join{PXY_JOIN, 0, "100002", Cookie, std::string(SendFileCapability), 0x1234};
  TProxyFrame created;
  created.Command = PXY_CREATED;
  created.Pin = 0x1234;
  created.IP = 0x0A000001;
  TProxyFrame ready;
  ready.Command = PXY_READY;
  TProxyFrame error;
  // The command is left at its default, which is the error command: the frame is expected to carry
  // 00 01 there.
  error.ErrorCode = PXY_ACCEPT_TIMEOUT;
  const struct {
    const char* Name;
    std::string Built, Expected;
  } rows[] = {
      {"a proposal, direct", BuildRendezvous(Proposal()),
       "00 00" + cookieHex + CapHex +
           "00 02 00 04 c0 a8 01 02  00 03 00 04 c0 a8 01 02  00 05 00 02 14 46"
           "00 0a 00 02 00 01  00 0f 00 00"
           "27 11 00 0e 00 01 00 01 00 00 00 05 61 2e 74 78 74 00"},
      {"a proposal through the proxy, two files", BuildRendezvous(proxied),
       "00 00" + cookieHex + CapHex +
           "00 02 00 04 0a 00 00 01  00 03 00 04 c0 a8 01 02  00 05 00 02 12 34"
           "00 0a 00 02 00 03  00 0f 00 00  00 10 00 00"
           "00 16 00 04 f5 ff ff fe  00 17 00 02 ed cb"
           "27 11 00 0e 00 02 00 02 01 00 00 00 61 2e 74 78 74 00"},
      {"a cancel", BuildRendezvous(cancel), "00 01" + cookieHex + CapHex + "00 0b 00 02 00 01"},
      {"an accept, as a message", BuildRendezvousMessage("100001", accept),
       cookieHex + "00 02 06 31 30 30 30 30 31  00 05 00 1a 00 02" + cookieHex + CapHex},
      {"a cancel, as a message", BuildRendezvousMessage("7", cancel),
       cookieHex + "00 02 01 37  00 05 00 20 00 01" + cookieHex + CapHex +
           "00 0b 00 02 00 01  00 03 00 00"},
      {"proxy: create", BuildProxyFrame(create),
       "00 2d 04 4a 00 02 00 00 00 00 00 00  06 31 30 30 30 30 31" + cookieHex + "00 01 00 10" +
           CapHex},
      {"proxy: join", BuildProxyFrame(join),
       "00 2f 04 4a 00 04 00 00 00 00 00 00  06 31 30 30 30 30 32 12 34" + cookieHex +
           "00 01 00 10" + CapHex},
      {"proxy: created", BuildProxyFrame(created),
       "00 10 04 4a 00 03 00 00 00 00 00 00  12 34 0a 00 00 01"},
      {"proxy: ready", BuildProxyFrame(ready), "00 0a 04 4a 00 05 00 00 00 00 00 00"},
      {"proxy: error", BuildProxyFrame(error), "00 0c 04 4a 00 01 00 00 00 00 00 00  00 1a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Both sides pass through Hex, so the spacing of the expected text doesn't matter and a
    // failure prints readable bytes.
    EXPECT_EQ(Hex(row.Built), Hex(Bytes(row.Expected)));
  }
}

// Builds one frame, checks its fields at fixed offsets, reads it back, and then breaks copies of
// it.
TEST(FileRendezvous, TheOFTFrameHasItsFieldsInTheirPlaces) {
  TOFTFrame f;
  f.Type = OFT_DONE;
  f.Cookie = Cookie;
  f.TotalFiles = 3;
  f.FilesLeft = 2;
  f.TotalSize = 0x01020304;
  f.Size = 0x0A0B0C0D;
  f.Checksum = 0xBEEF0000;
  f.BytesReceived = 0x0A0B0C0D;
  f.NameEncoding = 0;
  f.Name = "photo.jpg";
  const std::string b = BuildOFTFrame(f);
  ASSERT_EQ(b.size(), 256u);  // the name padded to 64 bytes
  // Four bytes of magic, the length 01 00 for 256, the type 02 04, then the cookie.
  EXPECT_EQ(Hex(b.substr(0, 16)), Hex(Bytes("4f 46 54 32 01 00 02 04") + Cookie));
  EXPECT_EQ(GetBE16(b, 20), 3);            // total files
  EXPECT_EQ(GetBE16(b, 22), 2);            // files left
  EXPECT_EQ(GetBE32(b, 28), 0x01020304u);  // total size
  EXPECT_EQ(GetBE32(b, 32), 0x0A0B0C0Du);  // size
  EXPECT_EQ(GetBE32(b, 40), 0xBEEF0000u);  // checksum
  EXPECT_EQ(GetBE32(b, 60), 0x0A0B0C0Du);  // bytes received
  EXPECT_EQ(b.substr(68, 14), std::string("Cool FileXfer\0", 14));
  EXPECT_EQ(b.substr(192, 10), std::string("photo.jpg\0", 10));
  EXPECT_EQ(OFTFrameLength(b), 256u);
  TOFTFrame back;
  ASSERT_TRUE(ParseOFTFrame(b, back));
  EXPECT_EQ(back.Type, OFT_DONE);
  EXPECT_EQ(back.Cookie, Cookie);
  EXPECT_EQ(back.Size, f.Size);
  EXPECT_EQ(back.Checksum, f.Checksum);
  EXPECT_EQ(back.Name, "photo.jpg");

  // A long name goes whole; a UCS-2 name keeps its inner zeros.
  f.Name = std::string(100, 'n');
  // The fixed part is 192 bytes. Nine letters and a zero are padded to 64, but 100 letters and a
  // zero take 101 and are not cut.
  EXPECT_EQ(BuildOFTFrame(f).size(), 192u + 101u);
  f.NameEncoding = 2;
  // The name begins with a zero byte, so a reader that stopped at the first zero would return
  // nothing.
  f.Name = std::string("\0a\0b", 4);
  ASSERT_TRUE(ParseOFTFrame(BuildOFTFrame(f), back));
  EXPECT_EQ(back.Name, f.Name);

  // What is not a frame.
  std::string badMagic = b;
  badMagic[3] = '1';
  std::string shortLength = b;
  shortLength[4] = 0;
  // The length now says 10, less than the fixed part alone needs. The other bad frames have the
  // wrong magic, lack their tail, or end before the length field.
  shortLength[5] = 10;
  for (const std::string& bad : {badMagic, shortLength, b.substr(0, 100), std::string("OFT")}) {
    EXPECT_FALSE(ParseOFTFrame(bad, back));
  }
  // Zero stands for a refused length: the frame's 256 exceeds the limit of 200 passed in.
  EXPECT_EQ(OFTFrameLength(b, 200), 0u);  // over the limit
}

TEST(FileRendezvous, WhatIsReadBackAndWhatIsRefused) {
  TRendezvous back;
  ASSERT_TRUE(ParseRendezvous(BuildRendezvous(Proposal()), back));
  EXPECT_EQ(back.Cookie, Cookie);
  EXPECT_EQ(back.Capability, SendFileCapability);
  EXPECT_EQ(back.ProposerIP, 0xC0A80102u);
  EXPECT_EQ(back.Port, 5190);
  EXPECT_EQ(back.RequestNumber, RQ_FIRST);
  EXPECT_TRUE(back.HasFiles);
  EXPECT_EQ(back.FileName, "a.txt");
  EXPECT_EQ(back.TotalSize, 5u);
  EXPECT_FALSE(back.ViaProxy);
  TRendezvous proxied = Proposal();
  proxied.ViaProxy = true;
  // The builder writes no block 4 for this proposal, so it is added by hand. Reading it sets both
  // Checked and VerifiedIP.
  ASSERT_TRUE(ParseRendezvous(BuildRendezvous(proxied) + TLV(4, BE32(0x7F000001)), back));
  EXPECT_TRUE(back.ViaProxy);
  EXPECT_TRUE(back.Checked);
  EXPECT_EQ(back.VerifiedIP, 0x7F000001u);

  // The head is 26 bytes (2 + 8 + 16), so cutting it to 20 ends inside the capability.
  const std::string head = BE16(0) + Cookie + std::string(SendFileCapability);
  // Each row has one fault and is otherwise well formed, so its refusal can be put down to that
  // fault. The second row, for example, announces four bytes of value and holds two.
  const struct {
    const char* Name;
    std::string Data;
  } refused[] = {
      {"a short head", head.substr(0, 20)},
      {"a TLV past the end", head + BE16(5) + BE16(4) + BE16(1)},
      {"no name", head + TLV(0x2711, BE16(1) + BE16(1) + BE32(5) + std::string(1, '\0'))},
      {"no size", head + TLV(0x2711, BE16(1) + BE16(1) + BE32(0) + "a" + std::string(1, '\0'))},
      {"no count", head + TLV(0x2711, BE16(1) + BE16(0) + BE32(5) + "a" + std::string(1, '\0'))},
      {"service data cut short", head + TLV(0x2711, BE16(1) + BE16(1))},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.Name);
    EXPECT_FALSE(ParseRendezvous(row.Data, back));
  }

  TProxyFrame p;
  const std::string create = BuildProxyFrame(
      TProxyFrame{PXY_CREATE, 0, "100001", Cookie, std::string(SendFileCapability)});
  ASSERT_TRUE(ParseProxyFrame(create, p));
  EXPECT_EQ(p.ScreenName, "100001");
  EXPECT_EQ(p.Cookie, Cookie);
  EXPECT_EQ(ProxyFrameLength(create), create.size());
  std::string wrongVersion = create;
  // The low byte of the version turns from 4A to 4B; a frame of another version has no length.
  wrongVersion[3] = 0x4B;
  EXPECT_EQ(ProxyFrameLength(wrongVersion), 0u);
  // The length field still announces the whole frame, so three missing bytes are enough for a
  // refusal.
  EXPECT_FALSE(ParseProxyFrame(create.substr(0, create.size() - 3), p));
  // A join whose payload stops before the cookie.
  std::string cut = BuildProxyFrame(TProxyFrame{PXY_JOIN, 0, "1", "", "", 1});
  // Twelve bytes of header and four of payload: the name's length, the name "1" and the two-byte
  // pin.
  cut = cut.substr(0, 12 + 4);
  // The length field is set to 14 to match the shortened frame, so the refusal comes from the
  // absent cookie and not from a wrong length. The upper length byte is already zero.
  cut[1] = static_cast<char>(cut.size() - 2);
  EXPECT_FALSE(ParseProxyFrame(cut, p));
}

// The checksum of the peers: worked by hand for small files, and the same however the file is
// cut into pieces (odd offsets included).
TEST(FileRendezvous, TheChecksumIsThePeers) {
  auto sum = [](const std::string& S) {
    return OFTChecksum(reinterpret_cast<const std::uint8_t*>(S.data()), S.size());
  };
  EXPECT_EQ(sum(""), 0xFFFF0000u);
  // The first byte counts in the upper place: FFFF - 0100 = FEFF. The second counts in the lower:
  // FEFF - 02 = FEFD.
  EXPECT_EQ(sum("\x01"), 0xFEFF0000u);
  EXPECT_EQ(sum("\x01\x02"), 0xFEFD0000u);
  EXPECT_EQ(sum("\xFF\xFF\xFF"), 0x00FF0000u);  // a borrow, folded back
  // A fixed seed gives the same data on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string data(100000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  const std::uint32_t whole = sum(data);
  for (std::size_t piece : {1u, 7u, 1024u, 4095u}) {
    SCOPED_TRACE(piece);
    std::uint32_t s = OFTChecksumStart;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::size_t n = std::min(piece, data.size() - at);
      // The sum so far and the position both go in. Without the position, a piece starting at an
      // odd offset would put its bytes in the wrong places.
      s = OFTChecksum(reinterpret_cast<const std::uint8_t*>(data.data() + at), n, s, at);
    }
    EXPECT_EQ(s, whole);
  }
}

// The sum is taken eight bytes at a time: it matches the peers' byte-by-byte rule (each byte
// taken away in its place, a borrow costing one more) for any start, offset and length, the
// borrow-heavy and borrow-free extremes included.
TEST(FileRendezvous, TheFastChecksumKeepsTheByteByByteRule) {
  // The slow reference for the fast version: one byte at a time, with the running sum in the upper
  // half of the value passed in and returned.
  auto rule = [](const std::string& D, std::uint32_t Previous, std::uint64_t Offset) {
    std::uint32_t sum = Previous >> 16;
    for (std::size_t i = 0; i < D.size(); ++i) {
      const std::uint32_t before = sum;
      const auto byte = static_cast<std::uint8_t>(D[i]);
      // Even positions take the byte from the upper place and odd ones from the lower, counted
      // from the start of the file.
      sum -= (Offset + i) % 2 ? byte : static_cast<std::uint32_t>(byte) << 8;
      // An unsigned sum that grew has wrapped below zero, and that borrow costs one more.
      if (sum > before) --sum;
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // One fold can leave a carry, so a second is needed: FFFF00FF folds to 100FE, then to 00FF.
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum << 16;
  };
  std::mt19937 random(11);
  std::vector<std::string> samples = {std::string(70000, '\xFF'), std::string(70000, '\0'),
                                      std::string(3, '\x01')};
  // Lengths such as 9 and 2047 leave a tail after the blocks of eight; others lie on either side
  // of 2048 or go beyond 65536.
  for (std::size_t length : {1u, 2u, 9u, 2047u, 2048u, 2049u, 65537u, 300001u}) {
    std::string d(length, '\0');
    for (char& c : d) c = static_cast<char>(random());
    samples.push_back(d);
  }
  for (const std::string& d : samples)
    for (std::uint32_t previous : {OFTChecksumStart, 0u, 0x00010000u, 0xFFFE0000u, 0x12340000u})
      for (std::uint64_t offset : {0u, 1u, 6u}) {
        // The trace names length, start and offset, which together identify the failing
        // combination.
        SCOPED_TRACE(std::to_string(d.size()) + " " + std::to_string(previous) + " " +
                     std::to_string(offset));
        EXPECT_EQ(OFTChecksum(reinterpret_cast<const std::uint8_t*>(d.data()), d.size(), previous,
                              offset),
                  rule(d, previous, offset));
      }
}

}  // namespace
}  // namespace zv
