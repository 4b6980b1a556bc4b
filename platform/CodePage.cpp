#include "platform/CodePage.h"

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <iconv.h>

namespace zv {
namespace {

std::mutex SettingMutex;
std::string CurrentCodePage = "CP1251";
unsigned SettingGeneration = 1;

std::string IconvName(std::string_view Name) {
  bool digits = !Name.empty();
  for (char c : Name) digits = digits && c >= '0' && c <= '9';
  return digits ? "CP" + std::string(Name) : std::string(Name);
}

// One converter per thread and direction, opened again when the setting changes.
struct TConverter {
  iconv_t Cd = reinterpret_cast<iconv_t>(-1);
  unsigned Generation = 0;
  ~TConverter() {
    if (Cd != reinterpret_cast<iconv_t>(-1)) iconv_close(Cd);
  }
};

// What an input error looks like in each source encoding.
enum class TSource { UTF8, UTF16BE, SingleByte };

// Converts Text with an open descriptor. A valid UTF-8 character the target cannot hold becomes
// one '?'; so does a UTF-16 unit; any other invalid input unit is skipped.
std::string Run(iconv_t Cd, TSource Source, std::size_t Growth, std::string_view Text) {
  iconv(Cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(Text.size() * Growth + 16, '\0');
  char* in = const_cast<char*>(Text.data());
  size_t inLeft = Text.size();
  size_t used = 0;
  auto question = [&] {
    if (used >= out.size()) out.resize(out.size() * 2);
    out[used++] = '?';
  };
  while (inLeft > 0) {
    char* dst = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t r = iconv(Cd, &in, &inLeft, &dst, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (Source == TSource::UTF8 && static_cast<unsigned char>(*in) >= 0xC2 &&
               static_cast<unsigned char>(*in) <= 0xF4) {
      // A valid UTF-8 character the target cannot hold: one '?' for the whole sequence.
      question();
      do {
        ++in;
        --inLeft;
      } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    } else if (Source == TSource::UTF16BE) {
      // A lone surrogate or an odd last byte: U+FFFD for the unit, nothing for the byte.
      if (inLeft >= 2) {
        if (used + 3 > out.size()) out.resize(out.size() * 2 + 3);
        out.replace(used, 3, "\xEF\xBF\xBD");
        used += 3;
      }
      std::size_t n = inLeft >= 2 ? 2 : 1;
      in += n;
      inLeft -= n;
    } else {
      // An invalid or incomplete input byte, or a byte with no character: skip it.
      ++in;
      --inLeft;
    }
  }
  out.resize(used);
  return out;
}

std::string Convert(TConverter& Conv, bool ToUTF8, std::string_view Text) {
  if (Text.empty()) return {};
  std::string page;
  unsigned gen;
  {
    std::lock_guard<std::mutex> lock(SettingMutex);
    page = CurrentCodePage;
    gen = SettingGeneration;
  }
  if (Conv.Generation != gen) {
    if (Conv.Cd != reinterpret_cast<iconv_t>(-1)) iconv_close(Conv.Cd);
    Conv.Cd = ToUTF8 ? iconv_open("UTF-8", page.c_str()) : iconv_open(page.c_str(), "UTF-8");
    Conv.Generation = gen;
  }
  if (Conv.Cd == reinterpret_cast<iconv_t>(-1)) return std::string(Text);
  return Run(Conv.Cd, ToUTF8 ? TSource::SingleByte : TSource::UTF8, ToUTF8 ? 3 : 1, Text);
}

// A conversion between two fixed encodings; each caller keeps one per thread.
class TFixedConverter {
 public:
  TFixedConverter(const char* To, const char* From) : Cd(iconv_open(To, From)) {}
  TFixedConverter(const TFixedConverter&) = delete;
  TFixedConverter& operator=(const TFixedConverter&) = delete;
  ~TFixedConverter() {
    if (Cd != reinterpret_cast<iconv_t>(-1)) iconv_close(Cd);
  }
  std::string Convert(TSource Source, std::size_t Growth, std::string_view Text) const {
    if (Text.empty() || Cd == reinterpret_cast<iconv_t>(-1)) return {};
    return Run(Cd, Source, Growth, Text);
  }

 private:
  iconv_t Cd;
};

// The length of the well-formed UTF-8 sequence at Text[I], or 0 when none starts there
// (overlong forms, surrogates and values past U+10FFFF are not UTF-8).
std::size_t SequenceLength(std::string_view Text, std::size_t I) {
  auto b = static_cast<unsigned char>(Text[I]);
  std::size_t len;
  std::uint32_t cp;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (I + len > Text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(Text[I + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

bool SetNetworkCodePage(std::string_view Name) {
  std::string name = IconvName(Name);
  iconv_t probe = iconv_open("UTF-8", name.c_str());
  if (probe == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(probe);
  std::lock_guard<std::mutex> lock(SettingMutex);
  CurrentCodePage = name;
  ++SettingGeneration;
  return true;
}

std::string NetworkCodePage() {
  std::lock_guard<std::mutex> lock(SettingMutex);
  return CurrentCodePage;
}

std::string CodePageToUTF8(std::string_view Text) {
  thread_local TConverter conv;
  return Convert(conv, true, Text);
}

std::string UTF8ToCodePage(std::string_view Text) {
  thread_local TConverter conv;
  return Convert(conv, false, Text);
}

std::string UTF16BEToUTF8(std::string_view Text) {
  thread_local const TFixedConverter conv("UTF-8", "UTF-16BE");
  return conv.Convert(TSource::UTF16BE, 2, Text);
}

std::string UTF8ToUTF16BE(std::string_view Text) {
  thread_local const TFixedConverter conv("UTF-16BE", "UTF-8");
  return conv.Convert(TSource::UTF8, 2, Text);
}

std::string Latin1ToUTF8(std::string_view Text) {
  thread_local const TFixedConverter conv("UTF-8", "ISO-8859-1");
  return conv.Convert(TSource::SingleByte, 2, Text);
}

bool IsValidUTF8(std::string_view Text) {
  for (std::size_t i = 0; i < Text.size();) {
    std::size_t len = SequenceLength(Text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string CleanUTF8(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size();) {
    std::size_t len = SequenceLength(Text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(Text.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool FitsCodePage(std::string_view Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80) return CodePageToUTF8(UTF8ToCodePage(Text)) == Text;
  return true;
}

}  // namespace zv
