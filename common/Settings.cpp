/*
 * Reads each setting from its environment variable on every call, with nothing cached. Falls back
 * to the built-in default when the variable is unset, empty or, for numbers, not acceptable. Text
 * underlies all of them; Port and Milliseconds add strict parsing of whole decimal numbers.
 */
#include "common/Settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace vanta::settings {
namespace {

std::string Text(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so VANTA_REGISTRY= gives the default path.
  return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}

// A port setting that is not a number in 1..65535 falls back to the default rather than to 0.
std::uint16_t Port(const char* name, std::uint16_t fallback) {
  const std::string text = Text(name, "");
  unsigned value = 0;
  // from_chars takes no sign or blank and must use up the whole text: "8080" gives 8080, while
  // "8080x", " 80", "0" or "70000" give the fallback.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535) {
    return fallback;
  }
  return static_cast<std::uint16_t>(value);
}

// A duration in milliseconds; anything but a positive number falls back to the default.
std::chrono::milliseconds Milliseconds(const char* name, std::chrono::milliseconds fallback) {
  const std::string text = Text(name, "");
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A text beyond the uint32 range, such as 5000000000, fails with result_out_of_range and also
  // falls back.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) {
    return fallback;
  }
  return std::chrono::milliseconds(value);
}

}  // namespace

std::uint16_t AgentPort() { return Port("VANTA_SNMP_PORT", 161); }
std::uint16_t TrapPort() { return Port("VANTA_TRAP_PORT", 162); }
std::string TrapBindAddress() { return Text("VANTA_TRAP_ADDRESS", "0.0.0.0"); }
std::string RegistryFile() { return Text("VANTA_REGISTRY", "/var/lib/vanta-snmp/registry"); }
std::string SystemdUnitDir() { return Text("VANTA_UNIT_DIR", "/etc/systemd/system"); }

std::string ServiceManager() { return Text("VANTA_SYSTEMCTL", "/usr/bin/systemctl"); }

std::chrono::milliseconds CallTimeout() {
  return Milliseconds("VANTA_CALL_TIMEOUT_MS", std::chrono::seconds(30));
}

std::chrono::milliseconds IdleTimeout() {
  return Milliseconds("VANTA_IDLE_TIMEOUT_MS", std::chrono::seconds(15));
}

// Only exactly "1" turns the log on; "true" or "yes" leave it off.
bool GatewayLog() { return Text("VANTA_LOG", "") == "1"; }

std::string RuntimeDir() {
  if (geteuid() == 0) return Text("VANTA_RUNTIME_DIR", "/run/vanta-snmp");
  const std::string xdg = Text("XDG_RUNTIME_DIR", "");
  // With XDG_RUNTIME_DIR=/run/user/1000 this is /run/user/1000/vanta-snmp; without it, uid 1000
  // gets /tmp/vanta-snmp-1000. VANTA_RUNTIME_DIR overrides both.
  const std::string fallback =
      xdg.empty() ? "/tmp/vanta-snmp-" + std::to_string(geteuid()) : xdg + "/vanta-snmp";
  return Text("VANTA_RUNTIME_DIR", fallback);
}

}  // namespace vanta::settings
