#include "snmp/StopSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace vanta {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}

void StopSignal::Request() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    // Non-blocking; it can only fail once the counter is near its maximum, still readable then.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
  }
}

bool StopSignal::Requested() const { return stop_.load(std::memory_order_relaxed); }

bool StopSignal::WaitFor(std::uint32_t ms) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

}  // namespace vanta
