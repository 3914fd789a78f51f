// SNMP client operations the gateway and the front-end rely on: GET of several OIDs (polling), GET
// of one OID with a success result (tag builder, network scan) and GETNEXT (walks). Values come
// back as the suite's own value texts (see SnmpValue.h), so callers never see a library type.
//
// Failures never raise: a timeout, an unreachable host or a reply that cannot be read gives an empty
// optional, so a caller can tell a device that did not answer from one that answered with empty
// values. Every operation may be called from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "snmp/StopSignal.h"

namespace vanta {

// Where and how to ask.
struct SnmpTarget {
  std::string host;  // dotted IPv4 address
  std::string community;
  int version = 0;  // 0 = SNMPv1, 1 = SNMPv2c
  std::uint32_t timeoutMs = 1000;
  std::uint16_t port = 0;  // 0 = the configured agent port (settings::AgentPort())
  // Once requested, a request waiting for its reply ends at once as if none came, and later
  // requests are not sent. Without one a request waits for its reply or its timeout.
  const StopSignal* stop = nullptr;
};

// One variable binding of a reply, decoded: dotted OID, value text, ASN.1 type tag.
struct SnmpBinding {
  std::string oid;
  std::string value;
  std::uint8_t type = 0;

  bool operator==(const SnmpBinding&) const = default;
};

class SnmpClient {
 public:
  virtual ~SnmpClient() = default;

  // GET of all oids in one request, with target's version. Empty when no reply came; else one
  // text per requested OID, in order: its value in the reply, or empty when the reply lacks it.
  virtual std::optional<std::vector<std::string>> Get(const SnmpTarget& target,
                                                      const std::vector<std::string>& oids) = 0;

  // GET of one OID, always SNMPv1 whatever target.version says. Empty when no reply came; else the
  // OID's value text (empty when the reply lacks it).
  virtual std::optional<std::string> GetOne(const SnmpTarget& target,
                                            const std::string& oidText) = 0;

  // GETNEXT with target's version. Empty when no reply came; else the reply's first binding (all
  // fields empty/zero when the reply carries none).
  virtual std::optional<SnmpBinding> GetNext(const SnmpTarget& target,
                                             const std::string& oidText) = 0;
};

// The production client on the Net-SNMP library. Each thread keeps an open session per agent it
// talks to (beyond a bound set by the descriptor limit, the least recently used is closed), so a
// poll costs what a plain library request costs.
class NetSnmpClient : public SnmpClient {
 public:
  std::optional<std::vector<std::string>> Get(const SnmpTarget& target,
                                              const std::vector<std::string>& oids) override;
  std::optional<std::string> GetOne(const SnmpTarget& target, const std::string& oidText) override;
  std::optional<SnmpBinding> GetNext(const SnmpTarget& target, const std::string& oidText) override;
};

}  // namespace vanta
