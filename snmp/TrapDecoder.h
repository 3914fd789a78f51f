// Decoding of one received datagram as an SNMPv1 Trap-PDU. Datagrams come from anywhere on the
// network, so anything that is not a well-formed trap is refused without reading past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snmp/SnmpClient.h"

namespace vanta {

struct SnmpTrap {
  std::string enterprise;    // dotted OID
  std::string agentAddress;  // the agent-addr field of the PDU, dotted (not the UDP sender)
  std::int64_t generic = 0;
  std::int64_t specific = 0;
  std::uint32_t timeStamp = 0;
  std::vector<SnmpBinding> bindings;
};

// The trap a datagram carries, or nothing when it is not a well-formed SNMPv1 trap message.
std::optional<SnmpTrap> DecodeTrap(std::span<const std::uint8_t> datagram);

// Identity of a trap in the trap table: enterprise "." specific "." generic "." the OID of the
// first binding (empty when there is none, so the key then ends in ".").
std::string TrapKey(const SnmpTrap& trap);

}  // namespace vanta
