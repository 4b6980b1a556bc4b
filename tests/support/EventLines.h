#pragma once

// The event lines of an engine (as the event printer writes them), kept for a test to wait for
// and read.

#include <string>
#include <vector>

#include "tests/support/Wait.h"

namespace zv::test {

struct TEventLines {
  std::vector<std::string> Lines;

  int Count(const std::string& Prefix) const {
    int n = 0;
    for (const auto& l : Lines) n += l.rfind(Prefix, 0) == 0;
    return n;
  }
  // Waits for the N-th line that starts with Prefix and returns the newest such line (or, after
  // the deadline, a text that says what came instead).
  std::string Wait(const std::string& Prefix, int N = 1) {
    WaitFor([&] { return Count(Prefix) >= N; });
    for (auto it = Lines.rbegin(); it != Lines.rend(); ++it)
      if (it->rfind(Prefix, 0) == 0) return *it;
    return "(no " + Prefix + " line; got:\n" + Dump() + ")";
  }
  std::string Dump() const {
    std::string s;
    for (const auto& l : Lines) s += l + "\n";
    return s;
  }
};

}  // namespace zv::test
