// The device list owns a background trap listener (the SNMP layer provides it). The list only needs
// to start it and to let polling ask the trap table; this interface keeps the device database free
// of any SNMP code.
#pragma once

#include <cstdint>
#include <string>

namespace vanta {

// What the listener did with the datagrams that reached its port, since it was created.
struct TrapCounts {
  std::uint64_t received = 0;    // every datagram taken from the port, dropped or not
  std::uint64_t malformed = 0;   // of those, not a well-formed SNMPv1 trap
  std::uint64_t overBounds = 0;  // of those, a trap naming an OID longer than any real one
};

class TTrapListener {
 public:
  // Stops the listener thread and waits for it to end.
  virtual ~TTrapListener() = default;
  // Starts receiving; the listener is created suspended. Called once, by TDevices::Reset.
  virtual void Resume() = 0;
  // "True" when a trap with key param1 + "." + param2 arrived from the agent less than holdTime ms
  // ago, else "False".
  virtual std::string SpecificTrapState(const std::string& agent, const std::string& param1,
                                        const std::string& param2, std::uint32_t holdTime) = 0;
  // "True" when any trap arrived from the agent less than holdTime ms ago, else "False".
  virtual std::string AnyTrapState(const std::string& agent, std::uint32_t holdTime) = 0;
  virtual TrapCounts Counts() const = 0;
};

}  // namespace vanta
