#include "platform/CodePage.h"

#include <cerrno>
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
  iconv(Conv.Cd, nullptr, nullptr, nullptr, nullptr);

  std::string out(Text.size() * (ToUTF8 ? 3 : 1) + 16, '\0');
  char* in = const_cast<char*>(Text.data());
  size_t inLeft = Text.size();
  size_t used = 0;
  while (inLeft > 0) {
    char* dst = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t r = iconv(Conv.Cd, &in, &inLeft, &dst, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ && !ToUTF8 && static_cast<unsigned char>(*in) >= 0xC2 &&
               static_cast<unsigned char>(*in) <= 0xF4) {
      // A valid UTF-8 character the code page cannot hold: one '?' for the whole sequence.
      if (used >= out.size()) out.resize(out.size() * 2);
      out[used++] = '?';
      do {
        ++in;
        --inLeft;
      } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    } else {
      // An invalid or incomplete input byte, or a byte with no character: skip it.
      ++in;
      --inLeft;
    }
  }
  out.resize(used);
  return out;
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

}  // namespace zv
