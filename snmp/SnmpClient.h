// SNMP client operations the gateway and the front-end rely on: GET of several OIDs (polling), GET
// of one OID with a success result (tag builder, network scan) and GETNEXT (walks). Values come
// back as the suite's own value texts (see SnmpValue.h), so callers never see a library type.
// Polling threads also send GETs without waiting for each (SnmpRequestLoop): one thread keeps the
// requests of many devices in flight at once.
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

// Hears how a GET sent through an SnmpRequestLoop ended.
class SnmpReplyHandler {
 public:
  // `values`: one text per requested OID, as Get gives them; nullptr when no reply came. Valid
  // only during the call. Called on the thread that waits in the loop; it must not send.
  virtual void OnReply(const std::vector<std::string>* values) = 0;

 protected:
  ~SnmpReplyHandler() = default;
};

// One thread's GETs in flight: many at once, to different agents, each ending with its reply or
// its target's timeout. Only the thread that made the loop uses it.
class SnmpRequestLoop {
 public:
  // Destroying the loop abandons what is in flight: no handler hears of it.
  virtual ~SnmpRequestLoop() = default;

  // Sends a GET of `oids` (read before Send returns) with target's version. `handler` hears of
  // its end once, from a later Wait, unless the loop's stop signal ends it first: after a stop
  // nothing is sent and no handler is called. One request per agent at a time.
  virtual void Send(const SnmpTarget& target, const std::vector<std::string>& oids,
                    SnmpReplyHandler& handler) = 0;
  // Hands every reply and timeout that is due to its handler, waiting up to `ms` for the first;
  // returns at once when the stop signal is requested.
  virtual void Wait(std::uint32_t ms) = 0;
};

class SnmpClient {
 public:
  virtual ~SnmpClient() = default;

  // A loop for the calling thread whose requests `stop` (optional) ends. This one sends each
  // request with Get, waiting for it, and hands the outcome over at the next Wait: right for a
  // client whose replies come at once (a scripted one), not for agents on a network.
  virtual std::unique_ptr<SnmpRequestLoop> NewRequestLoop(const StopSignal* stop);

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
  // An event loop over the sessions of the thread's agents: sending does not wait, and one wait
  // takes the replies of all of them.
  std::unique_ptr<SnmpRequestLoop> NewRequestLoop(const StopSignal* stop) override;
};

}  // namespace vanta
