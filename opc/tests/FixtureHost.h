// The host behind the OPC behaviour tests: a fixed address space whose device values the test sets.
// The in-process fixture and the remoting layer's test server both serve it, so the same test
// bodies meet the same server wherever it runs.
//   Router1 (branch) . Normal_Tags (branch) . sysUpTime (VT_I4, read), sysName (VT_BSTR, read)
//   Switch (branch) . ifSpeed (VT_I4, read), ifAlias (VT_BSTR, read and write)
//   Uptime (VT_R8, read) directly under the root, Setpoint (VT_I4, write only) under the root
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "opc/uOPC.h"

namespace vanta::testing {

class FixtureAddressSpace {
 public:
  // Sets the engine up, installs the host's handlers in it and marks it ready. The engine must
  // outlive this object's use by the engine.
  explicit FixtureAddressSpace(sOPC& engine);

  // The device value the item-read handler copies into the item's node.
  void SetValue(const std::string& itemId, int value, WORD quality, double timeStamp);
  // How often the host was asked to refresh the item.
  int ReadCount(const std::string& itemId);
  // The host's reload: shut down all clients, discard all groups, rebuild the address space.
  void Reload();
  std::size_t GroupCount() const { return engine_.GroupCount(); }

 private:
  struct DeviceRecord {
    int value = 0;
    WORD quality = OPC_QUALITY_OUT_OF_SERVICE;
    double timeStamp = 0.0;
    int reads = 0;
  };

  void Build();
  void Read(sOPCNode& node);

  sOPC& engine_;
  std::mutex lock_;
  std::map<std::string, DeviceRecord> records_;
};

}  // namespace vanta::testing
