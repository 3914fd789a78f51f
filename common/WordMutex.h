// A mutex in one 32-bit word, for locks taken very often and held briefly by one thread at a
// time, thousands of which sit in one table (an address space's node values): taking and giving
// it back is one atomic operation each, inline, where std::mutex is two calls into the thread
// library and 40 bytes that push the value it guards onto another cache line.
//
// The word is 0 when free, 1 when held, 2 when held and someone may sleep on it. A thread that
// finds it held spins briefly, then sleeps on the word (a futex); giving back a word that was 2
// wakes one sleeper. Not recursive; meets the Lockable requirements, so std::lock_guard and
// std::unique_lock take it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vanta {

class WordMutex {
 public:
  WordMutex() = default;
  WordMutex(const WordMutex&) = delete;
  WordMutex& operator=(const WordMutex&) = delete;

  void lock() noexcept {
    std::uint32_t expected = kFree;
    if (!word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      LockContended();
    }
  }
  bool try_lock() noexcept {
    std::uint32_t expected = kFree;
    return word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (word_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) WakeOne();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kHeldWithSleepers = 2;

  void LockContended() noexcept;
  void WakeOne() noexcept;

  std::atomic<std::uint32_t> word_{kFree};
};

}  // namespace vanta
