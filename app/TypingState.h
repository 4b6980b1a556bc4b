#pragma once

// What the contact is told while the user writes in a chat: typing on the first key, paused
// after five seconds without one, stopped when the input is emptied or the message is sent. Each
// step returns the state to send, or -1 when the contact already knows it. The engine holds back
// a repeat of a state within a second.

#include <chrono>

#include "protocol/MessagePackets.h"

namespace zv::app {

class TTypingState {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds PauseAfter{5};

  int Edited(TClock::time_point Now, bool Empty) {
    LastKey = Now;
    return Move(Empty ? TYPING_STOPPED : TYPING_BEGUN);
  }
  int Tick(TClock::time_point Now) {
    return State == TYPING_BEGUN && Now - LastKey >= PauseAfter ? Move(TYPING_PAUSED) : -1;
  }
  int Sent() { return Move(TYPING_STOPPED); }
  int Current() const { return State; }

 private:
  int Move(int To) {
    if (To == State) return -1;
    State = To;
    return To;
  }
  int State = TYPING_STOPPED;
  TClock::time_point LastKey{};
};

}  // namespace zv::app
