#include "common/WordMutex.h"

#include "common/Futex.h"

namespace vanta {
namespace {

// Spins before sleeping: a holder keeps the word for a copy or one read of a value, far less
// than a sleep and a wake-up cost.
constexpr int kSpins = 100;

void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void WordMutex::LockContended() noexcept {
  for (int i = 0; i < kSpins; ++i) {
    CpuRelax();
    std::uint32_t expected = kFree;
    if (word_.load(std::memory_order_relaxed) == kFree &&
        word_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      return;
    }
  }
  // From here on the word says someone may sleep, so whoever gives it back wakes one sleeper; a
  // thread that takes it this way keeps that mark, as it cannot know whether others sleep too.
  while (word_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
    FutexWait(word_, kHeldWithSleepers);
  }
}

void WordMutex::WakeOne() noexcept { FutexWakeOne(&word_); }

}  // namespace vanta
