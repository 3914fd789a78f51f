// Decoding of one received datagram as an SNMPv1 Trap-PDU. Datagrams come from anywhere on the
// network, so anything that is not a well-formed trap is refused without reading past its end.
#pragma once

#include <cstddef>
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

// The trap a datagram carries, or nothing when it is not a well-formed SNMPv1 trap message (an
// agent address other than four octets included).
std::optional<SnmpTrap> DecodeTrap(std::span<const std::uint8_t> datagram);

// The longest OID text a real agent can send. SNMP allows an OID at most 128 sub-identifiers of
// at most 2^32 - 1 each, so its text holds at most 128 numbers of ten digits and 127 dots. (SNMP
// libraries hold OIDs in arrays of the same 128.) A trap key is then at most two such texts, two
// numbers and three dots: under 3 kB.
inline constexpr std::size_t kMaxOidTextBytes = 128 * 10 + 127;

// True when every OID the trap names (its enterprise and the names of its bindings) is within
// kMaxOidTextBytes. A trap with a longer one is forged.
bool WithinOidBound(const SnmpTrap& trap);

// Identity of a trap in the trap table: enterprise "." specific "." generic "." the OID of the
// first binding (empty when there is none, so the key then ends in ".").
std::string TrapKey(const SnmpTrap& trap);

}  // namespace vanta
