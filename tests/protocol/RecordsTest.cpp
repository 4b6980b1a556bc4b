// Every record the wire carries, written and read back by one codec: an encoded record decodes to
// itself, bytes captured from a frame decode to the record they hold (and encode to the same
// bytes), and a block that is cut short or out of range does not decode.

#include <functional>
#include <optional>
#include <type_traits>

#include <gtest/gtest.h>

#include "protocol/Directory.h"
#include "protocol/ListPackets.h"
#include "protocol/UserInfo.h"
#include "tests/support/Hex.h"

namespace zv {
namespace {

using test::Bytes;
using test::Hex;

// Gives the tests one meaning of "decodes" for all record types. Records read through TWireReader
// must also use up every byte, so leftover data counts as a failure. TDCInfo decodes straight from
// the view, and bytes after its fixed fields are allowed.
template <class T>
bool DecodeAll(std::string_view Data, T& Out) {
  // The choice has to be made at compile time: the branch not taken is dropped for that T, so it
  // need not have a matching Decode.
  if constexpr (std::is_same_v<T, TDCInfo>) {
    return Decode(Data, Out);
  } else {
    TWireReader in(Data);
    return Decode(in, Out) && in.AtEnd();
  }
}

// Returns a check that holds its own copy of the record and runs only when called, so records of
// different types can share one table.
template <class T>
std::function<void()> RoundTrip(T Record) {
  return [Record] {
    const std::string bytes = Encode(Record);
    // The decoded record starts from default values, so a field the codec forgets to read differs
    // from Record as soon as Record sets it to something else.
    T back{};
    ASSERT_TRUE(DecodeAll(bytes, back));
    EXPECT_TRUE(back == Record);
  };
}

// Bytes as a peer or server sent them; Exact: encoding the record gives them back.
template <class T>
std::function<void()> Captured(const char* HexBytes, T Expected, bool Exact = true) {
  // Only the pointer to the hex text is captured, so callers must pass text that outlives the
  // check, as the string literals here do.
  return [HexBytes, Expected, Exact] {
    const std::string bytes = Bytes(HexBytes);
    T got{};
    ASSERT_TRUE(DecodeAll(bytes, got));
    EXPECT_TRUE(got == Expected);
    // Skipped for blocks with trailing bytes that the record does not keep, because encoding
    // cannot bring those back.
    if (Exact) {
      EXPECT_EQ(Hex(Encode(Expected)), Hex(bytes));
    }
  };
}

// T appears in no argument, so it has to be named at the call, as in Refused<TMetaGeneral>.
template <class T>
std::function<void()> Refused(const char* HexBytes) {
  return [HexBytes] {
    const std::string bytes = Bytes(HexBytes);
    T got{};
    EXPECT_FALSE(DecodeAll(bytes, got));
  };
}

// A filled record with non-ASCII bytes in the nick and an empty Fax among the filled texts, so
// both must survive the round trip.
TMetaGeneral General() {
  TMetaGeneral g;
  g.Nick = "\xc8\xe2\xe0\xed";  // "Иван" in CP1251, as the directory keeps it
  g.First = "Ivan";
  g.Last = "Petrov";
  g.Email = "ivan@example.test";
  g.City = "Moscow";
  g.State = "MOW";
  g.Phone = "+7 495";
  g.Fax = "";
  g.Street = "Tverskaya 1";
  g.Cellular = "+7 916";
  g.Zip = "125009";
  g.Country = 7;
  // Three hours are six half hours; negated that is -6, which is 0xFA in one byte.
  g.TimeZone = 0xFA;  // UTC+3, in half hours and negated
  g.PublishEmail = true;
  return g;
}

// Builds a notice with all the optional parts the tests use. The strings passed in must live as
// long as the block, in case its fields refer to them instead of copying.
TUserInfoBlock Notice(const std::string& UIN, const std::string& DC, const std::string& Caps) {
  TUserInfoBlock b;
  b.UIN = UIN;
  b.Class = 0x0050;
  b.Status = 0x00010001;
  b.ExternalIP = 0x7F000001;
  b.SignOnTime = 1700000000;
  b.DCInfo = DC;
  b.Capabilities = Caps;
  // One note item: its length 06 counts the two length bytes of the text, the letters "hi" and the
  // two closing zero bytes. It is static so that it outlives the returned block.
  static const std::string extra = Bytes("00 02 04 06 00 02 68 69 00 00");
  b.IdleMinutes = 12;
  b.Extra = extra;
  return b;
}

struct TRecordCase {
  const char* Name;
  std::function<void()> Check;
};

TEST(Records, EncodeDecodeAndCapturedBytes) {
  // In dc the address, the port (00 00 13 88 is 5000) and the version are stored high byte first,
  // but the last four bytes are read low byte first: 01 02 03 04 becomes 0x04030201.
  static const std::string uin = "100001",
                           dc = Bytes("c0 a8 01 02 00 00 13 88 04 00 08 01 02 03 04"),
                           caps(32, '\x09'), shortUIN = "7";
  TMetaMore more;
  more.Age = 33;
  more.Gender = 2;
  more.HomePage = "http://example.test/";
  more.BirthYear = 1991;
  more.BirthMonth = 12;
  more.BirthDay = 16;
  // Language2 is left out on purpose of order: a gap between the first and third must stay in its
  // place.
  more.Language1 = 35;
  more.Language3 = 12;
  TMetaWork work;
  work.City = "Tula";
  work.Address = "Lenina 2";
  work.Country = 7;
  work.Company = "Zorvik";
  work.Position = "developer";
  work.Occupation = 13;
  work.HomePage = "https://zorvik.test";
  TSearchResult found;
  found.UIN = 100002;
  found.Nick = "anna";
  found.Email = "anna@example.test";
  found.AuthRequired = true;
  found.Status = 1;
  found.Gender = 1;
  found.Age = 29;
  // The second TLV has no value, so the details also cover a TLV of length zero.
  TListItem contact{"100003", 0x0005, 0x1234, SSL_CONTACT, TLV(0x0131, "Nick") + TLV(0x0066, "")};
  TUserInfoBlock stranger;  // a notice without addresses, and a sender block with no TLVs
  stranger.UIN = shortUIN;
  stranger.Status = 0x20;

  // RoundTrip, Captured and Refused all return a plain void() function, so one table can mix
  // record types and kinds of check. Nothing is decoded until the loop below calls Check.
  const TRecordCase cases[] = {
      {"general", RoundTrip(General())},
      {"general, empty", RoundTrip(TMetaGeneral{})},
      {"more", RoundTrip(more)},
      {"work", RoundTrip(work)},
      {"about", RoundTrip(TMetaAbout{"line one\r\nline two"})},
      {"e-mails", RoundTrip(TMetaEmails{{{0, "a@example.test"}, {1, "b@example.test"}}})},
      {"interests", RoundTrip(TMetaInterests{{{100, "Art"}, {150, "Music, films"}}})},
      {"background", RoundTrip(TMetaBackground{{{300, "School 57"}}, {{200, "Union"}, {201, ""}}})},
      {"search result", RoundTrip(found)},
      {"short info", RoundTrip(TShortInfo{"n", "f", "l", "e", true})},
      {"list item", RoundTrip(contact)},
      {"list group", RoundTrip(TListItem{"Друзья", 3, 0, SSL_GROUP, ""})},
      {"notice, full", RoundTrip(Notice(uin, dc, caps))},
      {"notice, status alone", RoundTrip(stranger)},
      {"notice, nothing", RoundTrip(TUserInfoBlock{})},
      {"direct-connection data", RoundTrip(TDCInfo{0xC0A80102, 5000, 4, 8, 0x04030201})},

      // The answers and requests as they travel.
      {"captured general",
       Captured("05 00 4e 69 63 6b 00  00 00  00 00  00 00  00 00  00 00  00 00  00 00  00 00"
                "  00 00  00 00  07 00  fd  01",
                [] {
                  // The length 05 counts "Nick" and its closing zero. The ten zero lengths after
                  // it are the other texts, followed by the country with its low byte first, the
                  // time zone and the e-mail flag.
                  TMetaGeneral g;
                  g.Nick = "Nick";
                  g.Country = 7;
                  g.TimeZone = 0xFD;
                  g.PublishEmail = true;
                  return g;
                }())},
      {"captured more", Captured("19 00 02 02 00 68 00 d0 07 05 01 0c 00 00",
                                 [] {
                                   // Numbers of two bytes have the low byte first: 19 00 is 25 and
                                   // d0 07 is 2000. The last three bytes are the languages, one
                                   // byte each.
                                   TMetaMore m;
                                   m.Age = 25;
                                   m.Gender = 2;
                                   m.HomePage = "h";
                                   m.BirthYear = 2000;
                                   m.BirthMonth = 5;
                                   m.BirthDay = 1;
                                   m.Language1 = 12;
                                   return m;
                                 }())},
      {"captured search result",
       Captured("13 00  a2 86 01 00  02 00 61 00  00 00  00 00  00 00  01  01 00  02  1e",
                [] {
                  // The leading 13 00 is 19, the count of bytes after it: 4 for the UIN, 4 + 2 + 2
                  // + 2 for the texts and 5 for the remaining fields. a2 86 01 00 is 100002, low
                  // byte first.
                  TSearchResult r;
                  r.UIN = 100002;
                  r.Nick = "a";
                  r.Status = 1;
                  r.Gender = 2;
                  r.Age = 30;
                  return r;
                }())},
      {"captured list item",
       Captured("00 06 31 30 30 30 30 33  00 05  12 34  00 00  00 08  01 31 00 04 4e 69 63 6b",
                TListItem{"100003", 5, 0x1234, SSL_CONTACT, TLV(0x0131, "Nick")})},
      {"captured online notice",
       Captured("06 31 30 30 30 30 31  00 00  00 04  00 01 00 02 00 50  00 06 00 04 00 01 00 01"
                "  00 0a 00 04 7f 00 00 01  00 03 00 04 65 53 f1 00",
                [] {
                  // Unlike the directory records above, this block has the high byte first. 00 04
                  // is the number of TLVs that follow, and 65 53 f1 00 is 1700000000.
                  TUserInfoBlock b;
                  b.UIN = uin;
                  b.Class = 0x50;
                  b.Status = 0x00010001;
                  b.ExternalIP = 0x7F000001;
                  b.SignOnTime = 1700000000;
                  return b;
                }())},
      // What classic clients send: the fixed fields, then more the record does not keep.
      {"captured direct-connection data",
       Captured("c0 a8 01 02 00 00 13 88 04 00 08 01 02 03 04 00 00 00 50 00 00 00 03",
                TDCInfo{0xC0A80102, 5000, 4, 8, 0x04030201}, false)},

      // Blocks that do not decode.
      {"general cut short", Refused<TMetaGeneral>("05 00 4e 69")},
      {"background with a code of no table", Refused<TMetaBackground>("01 ff 1f 00 00 00")},
      {"search result without its age", Refused<TSearchResult>("15 00 a2 86 01 00 00 00")},
      {"list item's details past the end",
       Refused<TListItem>("00 01 31 00 00 00 01 00 00 00 09 01 31")},
      {"notice with a TLV past the end",
       Refused<TUserInfoBlock>("01 37 00 00 00 01 00 06 00 04 00")},
      {"direct-connection data too short", Refused<TDCInfo>("c0 a8 01 02 00 00 13 88")},
  };
  for (const auto& c : cases) {
    // The checks sit in shared closures, so a failure points at the closure's line; the trace
    // tells which case it was.
    SCOPED_TRACE(c.Name);
    c.Check();
  }
}

// The items of TLV 0x1D as libpurple writes them (a note and an empty link), cut short, with an
// encoding, and the note written back within its limit.
TEST(Records, StatusNoteItems) {
  // Note tells two results apart: nullopt means no note item was found, while an empty text means
  // there is one that says nothing. A text longer than its item yields the empty note, but an item
  // longer than the remaining bytes yields none.
  const struct {
    const char* Name;
    std::string Bytes;
    std::optional<std::string> Note;
  } cases[] = {
      {"note and link", Bytes("00 02 04 06 00 02 68 69 00 00  00 09 00 00"), "hi"},
      {"icon hash only", Bytes("00 01 01 10") + std::string(16, 'x'), std::nullopt},
      {"empty note item", Bytes("00 02 00 00"), ""},
      {"with an encoding", Bytes("00 02 04 0f 00 02 68 69 00 01 00 01 00 05 75 74 66 2d 38"), "hi"},
      {"text longer than its item", Bytes("00 02 04 04 00 09 68 69"), ""},
      {"item longer than the bytes", Bytes("00 02 04 20 00 02 68 69"), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto note = DecodeExtra(c.Bytes).Note;
    EXPECT_EQ(note.has_value(), c.Note.has_value());
    // Compared only when both are present, since reading an empty optional is not allowed; a
    // mismatch in presence was already reported above.
    if (note && c.Note) {
      EXPECT_EQ(std::string(*note), *c.Note);
    }
  }
  // Longer than an item holds: cut before a character that would not fit whole.
  const std::string longNote = std::string(250, 'a') + "жж";
  // An item's length is one byte, so it ends at 255. The text needs 4 more bytes around it, and
  // "ж" takes two in UTF-8: with one of them the item would be 250 + 2 + 4 = 256, so both are
  // dropped.
  const std::string items = EncodeNote(longNote);
  EXPECT_EQ(std::string(*DecodeExtra(items).Note), std::string(250, 'a'));
  // The fourth byte is the item's length. The cast is needed because 254 would be negative where
  // char is signed.
  EXPECT_EQ(static_cast<unsigned char>(items[3]), 2 + 250 + 2);
}

}  // namespace
}  // namespace zv
