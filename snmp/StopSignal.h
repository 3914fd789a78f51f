// A stop request that a thread notices at once wherever it waits: sleeping on the signal itself,
// or inside an SNMP request, which waits on its socket and on this signal's descriptor together.
// Stopping the gateway or reloading its configuration therefore never waits for the read timeout
// of a device that does not answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vanta {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Request();
  bool Requested() const;
  // Sleeps for `ms` or until a stop is requested; true when stopped.
  bool WaitFor(std::uint32_t ms) const;
  // Readable from the moment a stop is requested on (it is never drained); -1 when the process
  // had no descriptor to spare, in which case requests wait for their timeout as before.
  int Descriptor() const { return fd_; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::atomic<bool> stop_{false};
  int fd_;
};

}  // namespace vanta
