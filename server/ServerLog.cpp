/*
 * Turns raw bytes into printable text and thins out repeated log lines. Line looks its key up in
 * Keys: inside the Window it only counts, otherwise it writes the old window's count, then the new
 * text, and opens a new window. Flush does the same closing for keys that stayed quiet.
 */
#include "server/ServerLog.h"

#include <cstdio>

namespace zv::server {

namespace {
constexpr std::int64_t Window = 60;
constexpr std::size_t MaxKeys = 4096;
}  // namespace

std::string Printable(std::string_view Text, std::size_t Max) {
  std::string out;
  std::size_t n = Text.size() < Max ? Text.size() : Max;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (Text.size() > Max) out += "...";
  return out;
}

void TLogLimiter::Line(const std::string& Key, const std::string& Text, std::int64_t Now) {
  auto it = Keys.find(Key);
  if (it != Keys.end() && Now - it->second.Since < Window) {
    ++it->second.Suppressed;
    return;
  }
  if (it != Keys.end()) {
    if (it->second.Suppressed && Sink)
      Sink(it->second.First + " (" + std::to_string(it->second.Suppressed) + " more like it)");
    Keys.erase(it);
  }
  if (Sink) Sink(Text);
  // Passing a time one Window ahead makes entries stamped up to Now count as over, so the map
  // empties and pending counts are written before the new key goes in.
  if (Keys.size() >= MaxKeys) Flush(Now + Window);  // never more kept than this
  Keys[Key] = TKey{Now, 0, Text};
}

void TLogLimiter::Flush(std::int64_t Now) {
  for (auto it = Keys.begin(); it != Keys.end();) {
    if (Now - it->second.Since < Window) {
      ++it;
      continue;
    }
    if (it->second.Suppressed && Sink)
      Sink(it->second.First + " (" + std::to_string(it->second.Suppressed) + " more like it)");
    it = Keys.erase(it);
  }
}

}  // namespace zv::server
