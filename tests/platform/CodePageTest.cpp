/*
 * Checks conversion between UTF-8 and a one-byte network code page, the repair of malformed UTF-8,
 * and the UTF-16BE route that loses no character. The code page is state shared by the whole
 * process: one test switches it to 1252 and must end by putting 1251 back, since the other tests
 * rely on 1251 without setting it.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace zv {
namespace {

TEST(CodePage, DefaultIsWindows1251) {
  EXPECT_EQ(NetworkCodePage(), "CP1251");
  EXPECT_EQ(UTF8ToCodePage("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(CodePageToUTF8("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
  EXPECT_EQ(UTF8ToCodePage("Ёё abc"), "\xA8\xB8 abc");
}

TEST(CodePage, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(UTF8ToCodePage("a\xE4\xB8\xAD"
                           "b"),
            "a?b");  // a CJK character
  EXPECT_EQ(UTF8ToCodePage("a\xFF"
                           "b"),
            "ab");  // not UTF-8 at all
}

TEST(CodePage, SettingFollowsTheNumberOrName) {
  ASSERT_TRUE(SetNetworkCodePage("1252"));
  EXPECT_EQ(UTF8ToCodePage("é"), "\xE9");
  // A refused name leaves the page already in force, so the next line still finds 1252.
  EXPECT_FALSE(SetNetworkCodePage("no-such-page"));
  EXPECT_EQ(NetworkCodePage(), "CP1252");
  ASSERT_TRUE(SetNetworkCodePage("CP1251"));
  // Byte E9 was é under 1252 and is й under 1251, so the switch reaches decoding as well as
  // encoding.
  EXPECT_EQ(CodePageToUTF8("\xE9"), "й");
}

TEST(CodePage, LongTextsConvertWhole) {
  std::string utf8;
  for (int i = 0; i < 5000; ++i) utf8 += "Ж";
  // Ж takes two bytes in UTF-8, so 10000 bytes go in and 5000 come out; a conversion that stopped
  // after one small buffer would fail here.
  std::string cp = UTF8ToCodePage(utf8);
  EXPECT_EQ(cp.size(), 5000u);
  EXPECT_EQ(CodePageToUTF8(cp), utf8);
}

TEST(CodePage, CleanUTF8AndWhatTheCodePageHolds) {
  // Repair works byte by byte: ED A0 80 gives three U+FFFD, not one. Malformed text never fits the
  // code page.
  struct {
    const char* Text;
    const char* Clean;
    bool Fits;
  } cases[] = {
      {"", "", true},
      {"plain", "plain", true},
      {"Привет, Ёж №1 «»", "Привет, Ёж №1 «»", true},
      {"Καλημέρα", "Καλημέρα", false},
      {"日本語", "日本語", false},
      {"😀", "😀", false},
      {"a\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFDz", false},        // a surrogate written as UTF-8
      {"\xC0\xAF", "\uFFFD\uFFFD", false},                      // an overlong form
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"cut \xE6\x97", "cut \uFFFD\uFFFD", false},
      {"\xFF\xFE", "\uFFFD\uFFFD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanUTF8(c.Text), c.Clean) << c.Text;
    EXPECT_TRUE(IsValidUTF8(CleanUTF8(c.Text))) << c.Text;
    EXPECT_EQ(FitsCodePage(c.Text), c.Fits) << c.Text;
  }
}

TEST(CodePage, UTF16KeepsEveryCharacter) {
  using namespace std::string_literals;
  for (const char* text : {"Привет", "Καλημέρα 日本語", "😀👍🏽 and 𝄞"})
    EXPECT_EQ(UTF16BEToUTF8(UTF8ToUTF16BE(text)), text) << text;
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits 0x3D give D83D, its lower ten 0x200 give
  // DE00. The s suffix keeps the final zero byte.
  EXPECT_EQ(UTF8ToUTF16BE("😀"), "\xD8\x3D\xDE\x00"s);
  // Lone surrogates, high or low, each become U+FFFD; the characters around them stay.
  EXPECT_EQ(UTF16BEToUTF8("\xD8\x3D\x00"
                          "a\xDE\x00\x00"
                          "b"s),
            "\uFFFD"
            "a\uFFFD"
            "b");
  EXPECT_EQ(UTF16BEToUTF8("\x00"
                          "a\xD8\x3D"s),
            "a\uFFFD");  // cut off after the high half
}

}  // namespace
}  // namespace zv
