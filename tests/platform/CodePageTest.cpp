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
  EXPECT_FALSE(SetNetworkCodePage("no-such-page"));
  EXPECT_EQ(NetworkCodePage(), "CP1252");
  ASSERT_TRUE(SetNetworkCodePage("CP1251"));
  EXPECT_EQ(CodePageToUTF8("\xE9"), "й");
}

TEST(CodePage, LongTextsConvertWhole) {
  std::string utf8;
  for (int i = 0; i < 5000; ++i) utf8 += "Ж";
  std::string cp = UTF8ToCodePage(utf8);
  EXPECT_EQ(cp.size(), 5000u);
  EXPECT_EQ(CodePageToUTF8(cp), utf8);
}

}  // namespace
}  // namespace zv
