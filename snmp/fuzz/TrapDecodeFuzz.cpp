// Feeds arbitrary datagrams to the trap decoder and, when one decodes, to the trap table, as the
// listener does with whatever arrives on its port.
#include <cstddef>
#include <cstdint>
#include <span>

#include "snmp/TrapDecoder.h"
#include "snmp/TrapTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vanta::TrapTable table(vanta::TrapTableLimits{16, 4});
  const auto trap = vanta::DecodeTrap(std::span(data, size));
  if (trap && vanta::WithinOidBound(*trap)) {
    const std::string key = vanta::TrapKey(*trap);
    table.Record(trap->agentAddress, key, trap->timeStamp);
    table.SpecificTrapState(trap->agentAddress, key, 0, 1000);
    table.AnyTrapState(trap->agentAddress, 0, 1000);
  }
  return 0;
}
