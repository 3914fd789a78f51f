// Time as the suite sees it: a 32-bit millisecond tick that wraps about every 49.7 days (schedules,
// hold times, durations) and local wall-clock date-times (value time stamps, days since
// 30 December 1899 as a double). Everything that needs either takes a Clock, so tests can set both
// exactly, including a tick just below the wrap.
#pragma once

#include <atomic>
#include <cstdint>

namespace vanta {

// Local date-time: days since 30 December 1899 00:00, fraction = time of day.
using TDateTime = double;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin, wrapping at 2^32.
  virtual std::uint32_t TickCount() const = 0;
  // The current local date-time.
  virtual TDateTime Now() const = 0;
};

// The process's real clock: the tick comes from the steady clock, Now() from the wall clock in the
// local time zone.
Clock& SystemClock();

// A clock that only moves when told to. Safe to read from several threads while one sets it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::uint32_t tick = 0, TDateTime now = 0.0) : tick_(tick), now_(now) {}

  std::uint32_t TickCount() const override { return tick_.load(std::memory_order_relaxed); }
  TDateTime Now() const override { return now_.load(std::memory_order_relaxed); }

  void SetTick(std::uint32_t tick) { tick_.store(tick, std::memory_order_relaxed); }
  // Advances the tick (wrapping) and the date-time by the same number of milliseconds.
  void Advance(std::uint32_t ms);
  void SetNow(TDateTime now) { now_.store(now, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> tick_;
  std::atomic<TDateTime> now_;
};

}  // namespace vanta
