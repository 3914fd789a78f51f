/*
 * Backs SystemClock with one lazily built RealClock; ManualClock::Advance moves its tick and
 * date-time together.
 */
#include "common/Clock.h"

#include <chrono>

#include "common/DateTime.h"

namespace vanta {
namespace {

class RealClock final : public Clock {
 public:
  std::uint32_t TickCount() const override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Truncation to 32 bits is the wrap every user of the tick expects.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  TDateTime Now() const override { return LocalNow(); }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

void ManualClock::Advance(std::uint32_t ms) {
  // Unsigned addition wraps at 2^32: a tick of 0xFFFFFFF0 advanced by 0x20 reads 0x10.
  tick_.fetch_add(ms, std::memory_order_relaxed);
  TDateTime now = now_.load(std::memory_order_relaxed);
  // Converts milliseconds to days (43'200'000 ms adds 0.5); the compare-exchange loop retries
  // until no concurrent SetNow or Advance intervened.
  while (!now_.compare_exchange_weak(now, now + ms / 86'400'000.0, std::memory_order_relaxed)) {
  }
}

}  // namespace vanta
