// The stopwatch that times a group's subscription passes, on the monotonic high-resolution clock.
#pragma once

#include <chrono>

namespace vanta {

class sTimer {
 public:
  explicit sTimer(bool startNow = false) {
    if (startNow) Start();
  }

  void Start() {
    running_ = true;
    start_ = Clock::now();
  }
  void Stop() {
    if (!running_) return;
    stop_ = Clock::now();
    running_ = false;
  }
  bool Running() const { return running_; }
  // Since the start while running; the last start-to-stop span when stopped (0 if never run).
  double ElapsedMs() const {
    const Clock::duration ticks =
        running_ ? Clock::now() - start_ : (stop_ > start_ ? stop_ - start_ : Clock::duration{});
    return std::chrono::duration<double, std::milli>(ticks).count();
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_{};
  Clock::time_point stop_{};
  bool running_ = false;
};

}  // namespace vanta
