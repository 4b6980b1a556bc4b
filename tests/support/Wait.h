#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/EventLoop.h"

namespace zv::test {

// Pumps the main loop until Pred holds; false when the deadline passes first.
inline bool WaitFor(const std::function<bool()>& Pred,
                    std::chrono::milliseconds Deadline = std::chrono::seconds(10)) {
  return DefaultEventLoop().RunUntil(Pred, Deadline, std::chrono::milliseconds(2));
}

// Pumps the main loop for Span, for checks that nothing more happens.
inline void PumpFor(std::chrono::milliseconds Span) {
  DefaultEventLoop().RunUntil([] { return false; }, Span, std::chrono::milliseconds(2));
}

// Waits until Pred holds without running the main loop (for states that only another thread
// brings about); false when the deadline passes first.
inline bool WaitOffLoop(const std::function<bool()>& Pred,
                        std::chrono::milliseconds Deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + Deadline;
  while (!Pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zv::test
