// Sleeping on a 32-bit word and waking its sleepers (Linux futexes, private to the process): for
// the hand-overs that need no more than one word, such as WordMutex and the calls handed to the
// RPC thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vanta {

// Sleeps while `word` holds `expected`; returns at once when it does not, and may return for no
// reason, so callers look at the word again.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;
// Wakes one thread sleeping on the word at `address`. The bare address, as the word may be gone
// by now: a sleeper woken on an address reused since looks at its word and sleeps again.
void FutexWakeOne(const std::atomic<std::uint32_t>* address) noexcept;

}  // namespace vanta
