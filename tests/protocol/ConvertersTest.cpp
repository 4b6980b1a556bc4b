#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "protocol/Converters.h"

namespace zv {
namespace {

TEST(Converters, RTFToPlainText) {
  struct {
    const char* Rtf;
    const char* Plain;
  } cases[] = {
      {"", ""},
      {"plain text {\\b}", "plain text {\\b}"},
      {"{\\rtf1\\ansi\\f0 Hi\\par}", "Hi\r\n"},
      {"{\\rtf1\\ansi\\f0 a\\\\b}", "a\\b"},
      // A character by its number in the code page.
      {"{\\rtf1\\ansi\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2!}", "Привет!"},
      {"{\\rtf1\\ansi\\f0 \\'CF\\'F0\\'E8}", "При"},  // upper-case escapes too
      {"{\\rtf1\\ansi\\f0 \\{x\\}}", "{x}"},
      {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\f0\\fs20 Hello\\par\r\n}",
       "Hello\r\n"},
      {"{\\rtf1\\ansi\\f0 one\\par two}", "one\r\n two"},
      {"{\\rtf1\\ansi\\f0 one\\par two", "one"},  // the token open at the end is dropped
      {"{\\rtf1\\ansi\\f0 one\\par two\\par}", "one\r\n two\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RTFToPlainText(c.Rtf), c.Plain) << c.Rtf;
}

TEST(Converters, CodePageRoundTripsEveryMappedByte) {
  ASSERT_EQ(NetworkCodePage(), "CP1251");
  std::string all;
  for (int b = 0x20; b <= 0xFF; ++b)
    if (b != 0x98) all += static_cast<char>(b);  // 0x98 is the one byte 1251 leaves unmapped
  std::string utf8 = AnsiToUTF8(all);
  EXPECT_EQ(AnsiToUTF8("\xC0\xFF\xA8\xB9\x96"), "АяЁ№–");
  EXPECT_EQ(UTF8ToAnsi(utf8), all);
  std::string longText(20000, '\x93');  // typographic quotes: three UTF-8 bytes each
  EXPECT_EQ(AnsiToUTF8(longText).size(), 60000u);
}

TEST(Converters, UTF8ToAnsiEdges) {
  EXPECT_EQ(UTF8ToAnsi("\xD0\x9F"), "\xCF");  // Cyrillic capital Pe
  EXPECT_EQ(UTF8ToAnsi("a\x85"
                       "b"),
            "a\x85"
            "b");                                        // a stray continuation byte stays
  EXPECT_EQ(UTF8ToAnsi("ab\xD0"), "ab");                 // cut off by the end: dropped
  EXPECT_EQ(UTF8ToAnsi("\xE4\xB8\xAD"), "?");            // no such character in the code page
  EXPECT_EQ(UTF8ToAnsi("\xF8\x80\x80\x80\x80x"), "?x");  // five-byte form: not a character
  EXPECT_EQ(UTF8ToAnsi(""), "");
}

TEST(Converters, OtherClientsEncodings) {
  using namespace std::string_literals;
  EXPECT_EQ(UTF16BEToUTF8("\x04\x1F\x00!"s), "П!");
  EXPECT_EQ(UTF16BEToUTF8("\xD8\x3D\xDE\x00"s), "\xF0\x9F\x98\x80");  // a surrogate pair
  EXPECT_EQ(UTF16BEToUTF8("\xDC\x00\x00"
                          "a"s),
            "\uFFFDa");  // a lone surrogate is one U+FFFD
  EXPECT_EQ(UTF16BEToUTF8("\x00"
                          "a\x00"s),
            "a");  // an odd last byte is dropped
  EXPECT_EQ(UTF8ToUTF16BE("Пa"), "\x04\x1F\x00\x61"s);
  EXPECT_EQ(Latin1ToUTF8("caf\xE9"), "café");
  struct {
    const char* Text;
    bool Valid;
  } utf8[] = {{"", true},
              {"ascii", true},
              {"Привет", true},
              {"\xCF\xF0\xE8", false},      // Windows-1251 "При"
              {"\xC0\x80", false},          // overlong
              {"\xED\xA0\x80", false},      // a surrogate
              {"\xF4\x90\x80\x80", false},  // past U+10FFFF
              {"\xD0", false}};             // cut off
  for (const auto& c : utf8) EXPECT_EQ(IsValidUTF8(c.Text), c.Valid) << c.Text;
}

TEST(Converters, HTMLMessages) {
  struct {
    const char* Text;
    bool Wrapped;
    const char* Plain;  // of HTMLToPlainText
  } cases[] = {
      {"<HTML><BODY>Hi</BODY></HTML>", true, "Hi"},
      {"  <html>\r\n<body ichatballooncolor=\"#7BB5EE\">a<BR>b<br/>c<br />d</body></html>", true,
       "  \r\na\r\nb\r\nc\r\nd"},
      {"<html><font face=\"Arial\" size=2>&lt;b&gt; &amp; &quot;q&quot; &apos;</font></html>", true,
       "<b> & \"q\" '"},
      {"<html>&#1055;&#x440;&#X438;&nbsp;x</html>", true, "Пр\xD0\xB8\xC2\xA0x"},
      {"<html>&bogus; &#; &#xZZ; &#0; & alone</html>", true, "&bogus; &#; &#xZZ; &#0; & alone"},
      {"<html>cut <b", true, "cut "},
      {"<htmlish> text", false, " text"},
      {"a <html> b", false, "a  b"},
      {"1 < 2", false, "1 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHTMLText(c.Text), c.Wrapped) << c.Text;
    EXPECT_EQ(HTMLToPlainText(c.Text), c.Plain) << c.Text;
  }
  // What the engine reports: plain UTF-8, every character kept, a stray byte as U+FFFD.
  EXPECT_EQ(ReceivedText("<HTML>Привет &#20013; &#x1F600;</HTML>"), "Привет 中 😀");
  EXPECT_EQ(ReceivedText("1 < 2 and <html>"), "1 < 2 and <html>");
  EXPECT_EQ(ReceivedText("a\xFF"), "a\uFFFD");
}

TEST(Converters, XMLTagValue) {
  const std::string doc = "<r><deliverable>Yes</deliverable><id>1</id><id>2</id></r>";
  EXPECT_EQ(XMLTagValue("deliverable", doc), "Yes");
  EXPECT_EQ(XMLTagValue("id", doc), "1");
  EXPECT_EQ(XMLTagValue("missing", doc), "");
  EXPECT_EQ(XMLTagValue("a", "<a>open only"), "");
  EXPECT_EQ(XMLTagValue("a", "</a> then <a>"), "");
  EXPECT_EQ(XMLEscape("a<b>&c"), "a&lt;b&gt;&amp;c");
}

TEST(Converters, SMSTimeText) {
  EXPECT_EQ(SMSTimeText(1046873229), "05 Mar 2003 14:07:09 GMT");
  EXPECT_EQ(SMSTimeText(0), "01 Jan 1970 00:00:00 GMT");
  EXPECT_TRUE(std::regex_match(
      SMSTimeText(), std::regex(R"(\d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                R"(\d{4} \d\d:\d\d:\d\d GMT)")));
}

TEST(Converters, FileHelpersOnlyLook) {
  char dir[] = "/tmp/zv-files-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/data.bin";
  std::string missing = std::string(dir) + "/missing.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(1234, 'x');
  }
  EXPECT_TRUE(IsExistingFile(file));
  EXPECT_FALSE(IsExistingFile(dir));
  EXPECT_FALSE(IsExistingFile(missing));
  EXPECT_EQ(FileSizeOf(file), 1234);
  EXPECT_EQ(FileSizeOf(missing), -1);
  EXPECT_FALSE(IsExistingFile(missing));  // asking did not create it
  EXPECT_EQ(FileSizeOf(dir), -1);
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace zv
