// The trap listener the device list owns: a thread that receives SNMPv1 traps and keeps the trap
// table that the trap items of the polling threads read.
//
// Resume binds the socket before it returns, and it stays bound until destruction, so no trap is
// lost between two receptions; after a socket error (or while the port cannot be bound) it is
// opened again every 2 s.
// Destruction wakes the thread at once and waits for it.
//
// Datagrams that are not well-formed SNMPv1 traps, and traps naming an OID longer than SNMP
// allows (forged: no agent can send one), are dropped and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/TrapListener.h"
#include "snmp/TrapTable.h"

namespace vanta {

class TSNMPTraps final : public TTrapListener {
 public:
  // Created suspended, listening nowhere until Resume. Receptions are stamped with clock's tick.
  explicit TSNMPTraps(Clock& clock, TrapTableLimits limits = {});
  // Same, bound to the given address and port instead of the configured ones.
  TSNMPTraps(Clock& clock, std::string bindAddress, std::uint16_t port,
             TrapTableLimits limits = {});
  ~TSNMPTraps() override;

  TSNMPTraps(const TSNMPTraps&) = delete;
  TSNMPTraps& operator=(const TSNMPTraps&) = delete;

  void Resume() override;
  std::string SpecificTrapState(const std::string& agent, const std::string& param1,
                                const std::string& param2, std::uint32_t holdTime) override;
  std::string AnyTrapState(const std::string& agent, std::uint32_t holdTime) override;
  TrapCounts Counts() const override;

 private:
  // The thread's loop, on `socket` as Resume opened it (-1 when it could not).
  void Run(int socket);
  int OpenSocket() const;
  // Receives what is waiting on the socket; false when the socket failed and must be reopened.
  bool ReceiveOne(int socket, std::vector<std::uint8_t>& buffer);
  // Records the trap a datagram carries, or counts why it was dropped.
  void Handle(std::span<const std::uint8_t> datagram);
  // Waits up to timeoutMs for the stop signal; true when it came.
  bool WaitForStop(int timeoutMs) const;

  Clock& clock_;
  const std::string bindAddress_;
  const std::uint16_t port_;
  TrapTable table_;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> malformed_{0};
  std::atomic<std::uint64_t> overBounds_{0};
  std::thread thread_;
};

}  // namespace vanta
