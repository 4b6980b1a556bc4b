#pragma once

// The server's log: one line per happening, with what clients sent made printable, and
// refusals that repeat collapsed into one line per kind and address a minute.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zv::server {

// Text from the network as it may be logged: printable ASCII stays, everything else (line
// breaks, terminal escapes, bytes past ASCII) becomes \xNN, and a backslash becomes \\.
// At most Max bytes of the text are shown.
std::string Printable(std::string_view Text, std::size_t Max = 64);

class TLogLimiter {
 public:
  explicit TLogLimiter(std::function<void(const std::string&)> Sink) : Sink(std::move(Sink)) {}
  // Logs Line unless a line of the same Key was logged in the last minute; those are counted.
  void Line(const std::string& Key, const std::string& Line, std::int64_t Now);
  // Writes "(N more like it)" for keys whose minute is over; forgets them.
  void Flush(std::int64_t Now);

 private:
  struct TKey {
    std::int64_t Since = 0;
    std::size_t Suppressed = 0;
    std::string First;
  };
  std::function<void(const std::string&)> Sink;
  std::map<std::string, TKey> Keys;
};

}  // namespace zv::server
