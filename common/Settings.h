// Settings that tests and unprivileged users must be able to change. Each one is read from an
// environment variable whose default is the value a production installation uses. This is the only
// place that names them; README.md documents them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vanta::settings {

// UDP port of the SNMP agents the gateway polls (VANTA_SNMP_PORT, default 161).
std::uint16_t AgentPort();
// UDP port the trap listener binds (VANTA_TRAP_PORT, default 162).
std::uint16_t TrapPort();
// IPv4 address the trap listener binds (VANTA_TRAP_ADDRESS, default 0.0.0.0: all interfaces).
std::string TrapBindAddress();
// File holding the class registry (VANTA_REGISTRY, default /var/lib/vanta-snmp/registry).
std::string RegistryFile();
// Directory of endpoint sockets and the instance lock (VANTA_RUNTIME_DIR, default /run/vanta-snmp
// for root, $XDG_RUNTIME_DIR/vanta-snmp or /tmp/vanta-snmp-<uid> for other users).
std::string RuntimeDir();
// Directory the gateway's systemd unit is written to (VANTA_UNIT_DIR, default /etc/systemd/system).
std::string SystemdUnitDir();
// The service manager's control program, which activation asks to start a class's service
// (VANTA_SYSTEMCTL, default /usr/bin/systemctl).
std::string ServiceManager();
// How long a call to another process may take before the caller gives up on it with
// RPC_E_TIMEOUT (VANTA_CALL_TIMEOUT_MS, default 30000). A configuration reload, which waits for
// every client's answer to its shutdown request, gets four times as long.
std::chrono::milliseconds CallTimeout();
// How long a connection to an endpoint may go without use before the server closes it
// (VANTA_IDLE_TIMEOUT_MS, default 15000): one whose client holds no object, has no call open and
// sends nothing for that long, such as one that never gets as far as creating an object. It is
// also how long a message may take to arrive whole once its first byte has come, on every
// connection. A client that holds objects may be quiet for as long as it likes.
std::chrono::milliseconds IdleTimeout();
// Whether the gateway keeps its diagnostic log "OPCLog.txt" beside the program (VANTA_LOG=1; off
// by default, as the gateway has always started).
bool GatewayLog();

}  // namespace vanta::settings
