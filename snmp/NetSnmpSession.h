// What the Net-SNMP client's waiting requests (NetSnmpClient.cpp) and its request loop
// (NetSnmpRequestLoop.cpp) share: the library's set-up, sessions, OID arcs and reading replies.
// Private to the SNMP layer: nothing outside snmp/ sees a library type.
#pragma once

// The library's configuration header must come before any other of its headers.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vanta::netsnmp {

using OidArcVector = std::vector<::oid>;

// Quiet, one-time set-up: no configuration files, no persistent state, no MIB loading, and every
// library message discarded.
void InitLibrary();

// What a session is opened with; it refers to the request's target, so building one copies nothing.
struct SessionKey {
  const std::string& host;
  std::uint16_t port;
  const std::string& community;
  long version;
};

// One text naming everything a session is opened with, built into `name` (reused: no allocation
// once it is long enough).
void SessionName(const SessionKey& key, std::string& name);

// A single session (snmp_sess_* API) over its own UDP socket, without retries; nullptr when the
// host is no dotted IPv4 address or no socket could be had.
void* OpenSession(const SessionKey& key);
void CloseSession(void* handle);

// How many sessions one thread may keep open; raises the process's descriptor limit the first time.
std::size_t SessionsPerThread();

// The library arcs of an OID text, by the suite's OID text rules.
OidArcVector ArcsOf(const std::string& text);

// The value text of the reply's binding for `arcs` (empty when the reply lacks it). Agents answer
// in request order, so the binding after the previous match (`next`) is tried first.
std::string ValueFor(const netsnmp_pdu& reply, const OidArcVector& arcs,
                     const netsnmp_variable_list*& next);

// 1 is SNMPv2c; every other code is sent as SNMPv1.
inline long LibraryVersion(int version) {
  return version == 1 ? SNMP_VERSION_2c : SNMP_VERSION_1;
}

}  // namespace vanta::netsnmp
