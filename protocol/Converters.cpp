/*
 * Converts message text between the forms it arrives in and the plain UTF-8 used here, and adds
 * small helpers for XML, time text and files. RTF and HTML are each reduced to plain text by a
 * single pass that keeps only line breaks and characters. The wire functions choose between the
 * code page and UTF-8 by testing the text itself. The functions keep no state between calls, so
 * they can be called in any order.
 */
#include "protocol/Converters.h"

#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace zv {
namespace {

// From must not be empty and To must not contain From, otherwise the loop never ends.
void ReplaceAll(std::string& S, std::string_view From, std::string_view To) {
  // Repeated until none is left: a replacement may form a new occurrence.
  for (;;) {
    std::size_t pos = S.find(From);
    if (pos == std::string::npos) return;
    std::string out;
    std::size_t start = 0;
    while (pos != std::string::npos) {
      out.append(S, start, pos - start);
      out.append(To);
      start = pos + From.size();
      pos = S.find(From, start);
    }
    out.append(S, start, std::string::npos);
    S = std::move(out);
  }
}

bool IsRTFSpecial(char C) { return C == '\\' || C == '{' || C == '}'; }

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;  // upper case is accepted as well
  return -1;
}

// T is what followed a backslash or brace, up to the next one: a control word and perhaps the text
// after it. Only the text survives, so "b0 hello" adds "hello" and "b0" adds nothing.
void EmitRTFToken(std::string& Out, std::string T) {
  if (T == "par") {
    Out += "\r\n";
    return;
  }
  if (T.size() >= 3 && T[0] == '\'') {
    // A character by its number in the code page.
    int value = HexDigit(T[1]) * 16 + HexDigit(T[2]);
    // The two hex digits give one byte; what follows them is ordinary text. "'41bc" adds "A" and
    // then "bc".
    Out += CodePageToUTF8(std::string(1, static_cast<char>(value & 0xFF)));
    Out.append(T, 3, std::string::npos);
    return;
  }
  bool hasBlank = T.find(' ') != std::string::npos;
  bool startsPar = T.compare(0, 3, "par") == 0;
  if (!hasBlank && (!startsPar || T == "pard")) return;
  // T is not empty here, since it holds a blank or begins with "par", so back() is valid.
  if (T.back() == ';') return;  // an entry of a font or colour table
  std::string clean;
  for (char c : T)
    if (c != '\r' && c != '\n') clean += c;
  if (startsPar) {
    Out += "\r\n";
    if (clean.size() > 3) Out.append(clean, 3, std::string::npos);
  } else {
    std::size_t blank = clean.find(' ');
    if (blank != std::string::npos) Out.append(clean, blank + 1, std::string::npos);
  }
}

const char* const Months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Looks one character ahead: a token collects characters until the next one is a backslash or
// brace, and is then emitted. "{\rtf1 Hi\par}" yields the tokens "rtf1 Hi" and "par", so the
// result is "Hi" and a line break. Text without the RTF header is returned unchanged.
std::string RTFToPlainText(std::string_view Text) {
  if (Text.empty()) return {};
  if (Text.substr(0, 6) != "{\\rtf1") return std::string(Text);
  std::string s(Text);
  // Escaped characters become hex escapes, so that the scan below does not take them for syntax.
  // The double backslash must go first: in "\\{" it is an escaped backslash before a group, not a
  // backslash before an escaped brace.
  ReplaceAll(s, "\\\\", "\\'5c");
  ReplaceAll(s, "\\{", "\\'7b");
  ReplaceAll(s, "\\}", "\\'7d");

  std::string out;
  std::string token;
  bool inToken = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (IsRTFSpecial(s[i])) inToken = true;
    bool hasNext = i + 1 < s.size();
    if (hasNext && IsRTFSpecial(s[i + 1])) {
      inToken = false;
      if (!token.empty()) EmitRTFToken(out, std::move(token));
      // A moved-from string has no specified content, so it is cleared before reuse.
      token.clear();
    }
    if (inToken && hasNext) token += s[i + 1];
  }
  return out;  // a token still open at the end is dropped
}

namespace {

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// Only Text is lowered, so Prefix must be given in lower case.
bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i)
    if (Lower(Text[i]) != Prefix[i]) return false;
  return true;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which DecodeReference checks. U+20AC
// becomes E2 82 AC.
void AppendUTF8(std::string& Out, std::uint32_t Cp) {
  if (Cp < 0x80) {
    Out += static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    Out += static_cast<char>(0xC0 | Cp >> 6);
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    Out += static_cast<char>(0xE0 | Cp >> 12);
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | Cp >> 18);
    Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  }
}

// Decodes the character reference at Text[0] ('&'); returns its length, or 0 when it is none.
std::size_t DecodeReference(std::string_view Text, std::string& Out) {
  std::size_t semi = Text.find(';');
  // At least one character must stand before the semicolon, so body[0] below exists. The upper
  // limit keeps a lone '&' from pairing with a distant semicolon.
  if (semi == std::string_view::npos || semi > 12 || semi < 2) return 0;
  std::string_view body = Text.substr(1, semi - 1);
  if (body[0] == '#') {
    bool hex = body.size() > 1 && Lower(body[1]) == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    std::uint32_t cp = 0;
    for (char c : digits) {
      int d = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      // Checked after every digit, so cp cannot overflow however many digits follow.
      if (cp > 0x10FFFF) return 0;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    AppendUTF8(Out, cp);
    return semi + 1;
  }
  static const struct {
    const char* Name;
    const char* Text;
  } named[] = {{"lt", "<"},    {"gt", ">"},   {"amp", "&"},
               {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  for (const auto& n : named) {
    if (body == n.Name) {
      Out += n.Text;
      return semi + 1;
    }
  }
  return 0;
}

}  // namespace

// The character after "<html" must end the tag name, so "<htmlx>" is not taken for HTML.
bool IsHTMLText(std::string_view Text) {
  std::size_t i = Text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return false;
  Text.remove_prefix(i);
  return StartsWithNoCase(Text, "<html") &&
         (Text.size() == 5 || Text[5] == '>' || Text[5] == ' ' || Text[5] == '\t' ||
          Text[5] == '\r' || Text[5] == '\n' || Text[5] == '/');
}

// Drops tags but keeps the text between them; only br leaves a line break. "a<br>1 &lt; 2" becomes
// "a", a line break and "1 < 2". A decoded '<' is not read again as a tag, because i has already
// moved past it.
std::string HTMLToPlainText(std::string_view Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  std::size_t i = 0;
  while (i < Utf8.size()) {
    char c = Utf8[i];
    if (c == '<') {
      std::size_t end = Utf8.find('>', i);
      if (end == std::string_view::npos) break;  // a tag cut off by the end
      std::string_view tag = Utf8.substr(i + 1, end - i - 1);
      if (StartsWithNoCase(tag, "br") && (tag.size() == 2 || tag[2] == ' ' || tag[2] == '/'))
        out += "\r\n";
      i = end + 1;
    } else if (c == '&') {
      std::size_t n = DecodeReference(Utf8.substr(i), out);
      if (n == 0) {
        // Not a reference: the ampersand stays as text, and the scan goes on right after it.
        out += '&';
        n = 1;
      }
      i += n;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string ReceivedText(std::string_view Utf8) {
  if (IsHTMLText(Utf8)) return CleanUTF8(HTMLToPlainText(Utf8));
  return CleanUTF8(Utf8);
}

// UTF-8 is tested first, because its validity can be checked; other bytes are read as code page
// text.
std::string TextFromWire(std::string_view Bytes) {
  return IsValidUTF8(Bytes) ? std::string(Bytes) : CodePageToUTF8(Bytes);
}

std::string TextToWire(std::string_view Text) {
  return FitsCodePage(Text) ? UTF8ToCodePage(Text) : CleanUTF8(Text);
}

// UTF8 is set on every call and tells the caller which encoding the returned bytes have. A text
// that fits the code page goes out that way even if the peer reads UTF-8.
std::string PeerMessageBytes(std::string_view Text, bool PeerReadsUTF8, bool& UTF8) {
  UTF8 = PeerReadsUTF8 && !FitsCodePage(Text);
  return UTF8 ? CleanUTF8(Text) : UTF8ToCodePage(Text);
}

std::string AnsiToUTF8(std::string_view Text) { return CodePageToUTF8(Text); }

std::string UTF8ToAnsi(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  std::size_t i = 0;
  while (i < Text.size()) {
    auto b = static_cast<unsigned char>(Text[i]);
    if (b < 0xC0) {  // ASCII, or a stray continuation byte: kept as it is
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length: 0xC3 means 2 bytes, 0xE2 means 3. Each sequence is
    // converted on its own, so one without a result costs a single "?" and not the whole text.
    std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    if (i + len > Text.size()) break;  // cut off by the end: dropped
    std::string converted = UTF8ToCodePage(Text.substr(i, len));
    out += converted.empty() ? std::string("?") : converted;
    i += len;
  }
  return out;
}

// Finds the first opening and the first closing tag, so an opening tag with attributes is not
// matched. The value is returned raw, with entities undecoded; a missing tag and an empty element
// both give an empty string.
std::string XMLTagValue(std::string_view Name, std::string_view Doc) {
  std::string open = "<" + std::string(Name) + ">";
  std::string close = "</" + std::string(Name) + ">";
  std::size_t a = Doc.find(open);
  std::size_t b = Doc.find(close);
  if (a == std::string_view::npos || b == std::string_view::npos) return {};
  a += open.size();
  if (b < a) return {};
  return std::string(Doc.substr(a, b - a));
}

// Quotes pass unchanged, so the result suits element content, not attribute values.
std::string XMLEscape(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Month names come from a fixed table, so the locale has no influence. Time 0 gives "01 Jan 1970
// 00:00:00 GMT".
std::string SMSTimeText(std::int64_t UnixTime) {
  std::time_t t = static_cast<std::time_t>(UnixTime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d GMT", tm.tm_mday,
                Months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string SMSTimeText() { return SMSTimeText(static_cast<std::int64_t>(std::time(nullptr))); }

bool IsExistingFile(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Returns -1 for a directory or a file that cannot be opened for reading, and 0 for an empty file.
// A path can thus pass IsExistingFile and still give -1 here.
std::int64_t FileSizeOf(const std::string& Path) {
  int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  std::int64_t size = -1;
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) size = static_cast<std::int64_t>(st.st_size);
  close(fd);
  return size;
}

}  // namespace zv
