// The requests of the network scan: one SNMPv1 GET of sysDescr.0 with the community "public" per
// address, sent from worker threads with up to `window` requests in flight. The scan reads the
// answers in address order and moves the window on as it goes, so a range of silent addresses
// costs about one time-out per window instead of one per address, and no request is sent for an
// address further than `window` ahead of the one the scan shows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "snmp/SnmpClient.h"
#include "snmp/StopSignal.h"

namespace vanta::admin {

class TScanProbes {
 public:
  // `answered` runs on a worker thread after each answer or time-out (to wake the scan up).
  TScanProbes(SnmpClient& client, std::vector<std::string> addresses, std::size_t window,
              std::function<void()> answered = {});
  // Ends the requests still in flight at once and waits for the workers.
  ~TScanProbes();
  TScanProbes(const TScanProbes&) = delete;
  TScanProbes& operator=(const TScanProbes&) = delete;

  // Lets requests go out for the addresses from `position` to position + window - 1, each waiting
  // `timeoutMs` for its answer.
  void Advance(std::size_t position, std::uint32_t timeoutMs);
  // Whether address `index` has its answer (or its time-out).
  bool Done(std::size_t index) const;
  // sysDescr of address `index` once Done; empty when it did not answer.
  std::optional<std::string> Answer(std::size_t index) const;
  // Waits until address `index` is done and gives its answer.
  std::optional<std::string> Wait(std::size_t index);

 private:
  void Work();

  SnmpClient& client_;
  const std::vector<std::string> addresses_;
  const std::size_t window_;
  const std::function<void()> answered_;
  StopSignal abort_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::size_t next_ = 0;      // the next address to send a request to
  std::size_t position_ = 0;  // the address the scan is at
  std::uint32_t timeoutMs_ = 0;
  bool advanced_ = false;  // nothing goes out before the scan says where it is and how long to wait
  bool ending_ = false;
  std::vector<char> done_;
  std::vector<std::optional<std::string>> answers_;
  std::vector<std::thread> workers_;
};

}  // namespace vanta::admin
