// One thread at a time does a piece of first-time work (opening a stub
// set's library, finding the namespace); threads that race it wait for it to
// end and then read what it published, instead of repeating the work. Later
// calls never come here: they find the result published first.
#pragma once

#include <cstdint>

namespace vek_talvo {

enum class Turn {
  Mine,      // this thread does the work, and ends its turn afterwards
  Reentered, // this thread already holds the turn (a constructor the work
             // runs, a signal handler), or waited too long: it does the
             // work beside the holder and ends no turn
  Ended,     // another thread's turn ended: read what it published, and
             // take a turn only if it published nothing
};

// gate: 0, or the holder's word (its thread pointer, cut to 31 bits), with
// kWaiting set once a thread waits for it.
Turn takeTurn(std::uint32_t *gate) noexcept;
void endTurn(std::uint32_t *gate) noexcept;

} // namespace vek_talvo
