#include "protocol/Converters.h"

#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace zv {
namespace {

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

void EmitRTFToken(std::string& Out, std::string T) {
  if (T == "par") {
    Out += "\r\n";
    return;
  }
  if (T.size() >= 3 && T[0] == '\'') {
    int value = HexDigit(T[1]) * 16 + HexDigit(T[2]);
    Out += static_cast<char>(value & 0xFF);
    Out.append(T, 3, std::string::npos);
    return;
  }
  bool hasBlank = T.find(' ') != std::string::npos;
  bool startsPar = T.compare(0, 3, "par") == 0;
  if (!hasBlank && (!startsPar || T == "pard")) return;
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

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string RTFToPlainText(std::string_view Text) {
  if (Text.empty()) return {};
  if (Text.substr(0, 6) != "{\\rtf1") return std::string(Text);
  std::string s(Text);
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
      token.clear();
    }
    if (inToken && hasNext) token += s[i + 1];
  }
  return out;  // a token still open at the end is dropped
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
    std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    if (i + len > Text.size()) break;  // cut off by the end: dropped
    std::string converted = UTF8ToCodePage(Text.substr(i, len));
    out += converted.empty() ? std::string("?") : converted;
    i += len;
  }
  return out;
}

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

std::string SMSTimeText(std::int64_t UnixTime) {
  std::time_t t = static_cast<std::time_t>(UnixTime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d GMT", tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string SMSTimeText() { return SMSTimeText(static_cast<std::int64_t>(std::time(nullptr))); }

bool IsExistingFile(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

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
