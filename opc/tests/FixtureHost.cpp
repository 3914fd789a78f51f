/*
 * Serves a fixed address space of branches and items to the engine and answers item reads from an
 * in-memory table of device records keyed by item ID. The constructor registers the build, read
 * and write handlers and marks the engine ready, so the address space is built the first time a
 * client initializes it. SetValue, ReadCount and Read all take lock_, so tests can change values
 * while clients read. Reload drops clients and groups before it rebuilds.
 */
#include "opc/tests/FixtureHost.h"

#include <cstdint>

#include "opc/uOPCDataAccess.h"

namespace vanta::testing {
namespace {

// Like the gateway's, the read handler finds its record by node id: the item ID is the engine's to
// rewrite while it rebuilds.
std::string ItemIdOfNode(std::int32_t nodeId) {
  // Maps each node id given in Build to its item ID. Ids not in the map return an empty string.
  static const std::map<std::int32_t, std::string> kIds = {
      {12, "Router1.Normal_Tags.sysUpTime"}, {13, "Router1.Normal_Tags.sysName"},
      {21, "Switch.ifSpeed"}, {22, "Switch.ifAlias"}, {30, "Uptime"}, {31, "Setpoint"}};
  const auto found = kIds.find(nodeId);
  return found == kIds.end() ? std::string() : found->second;
}

}  // namespace

FixtureAddressSpace::FixtureAddressSpace(sOPC& engine) : engine_(engine) {
  engine_.Setup(kOPCServerProgID, "test server", false, false);
  engine_.SetOnInitAddressSpace([this] { Build(); });
  engine_.SetOnItemRead([this](sOPCNode& node, const std::string&, VARTYPE) { Read(node); });
  // Like the gateway's: a client's write reaches the host and changes nothing.
  engine_.SetOnItemWrite([](sOPCNode&, const VARIANT&, VARTYPE, const std::string&) {});
  engine_.SetReady();
}

void FixtureAddressSpace::SetValue(const std::string& itemId, int value, WORD quality,
                                   double timeStamp) {
  std::lock_guard lock(lock_);
  // operator[] creates the record on first use, so setting a value is what makes an item readable
  // through Read.
  DeviceRecord& record = records_[itemId];
  record.value = value;
  record.quality = quality;
  record.timeStamp = timeStamp;
}

int FixtureAddressSpace::ReadCount(const std::string& itemId) {
  std::lock_guard lock(lock_);
  // operator[] also creates a default record for an unknown item ID, so later reads of that item
  // will find it.
  return records_[itemId].reads;
}

void FixtureAddressSpace::Reload() {
  // Clients and groups are dropped before the nodes are cleared, and then ReinitAddressSpace runs
  // Build again.
  engine_.ShutdownAllClients();
  engine_.ClearAllGroups();
  engine_.ClearNodes();
  engine_.ReinitAddressSpace();
}

void FixtureAddressSpace::Build() {
  engine_.ClearNodes();
  // Capacity 16 leaves room for the nine nodes added below, and TrimNodes then cuts the table down
  // to them.
  engine_.SetCapacity(16);
  engine_.AddBranch(0, 10, "Router1");
  engine_.AddBranch(10, 11, "Normal_Tags");
  engine_.AddItem(11, 12, "sysUpTime", VT_I4, OPC_READABLE);
  engine_.AddItem(11, 13, "sysName", VT_BSTR, OPC_READABLE);
  engine_.AddBranch(0, 20, "Switch");
  engine_.AddItem(20, 21, "ifSpeed", VT_I4, OPC_READABLE);
  engine_.AddItem(20, 22, "ifAlias", VT_BSTR, OPC_READABLE | OPC_WRITEABLE);
  engine_.AddItem(0, 30, "Uptime", VT_R8, OPC_READABLE);
  engine_.AddItem(0, 31, "Setpoint", VT_I4, OPC_WRITEABLE);
  engine_.TrimNodes();
}

// Nodes without a record keep their current value, quality and timestamp. BSTR items receive the
// integer as decimal text, and all others receive VT_I4. reads counts each read that found a
// record.
void FixtureAddressSpace::Read(sOPCNode& node) {
  std::lock_guard lock(lock_);
  const auto found = records_.find(ItemIdOfNode(node.NodeId));
  if (found == records_.end()) return;
  DeviceRecord& record = found->second;
  ++record.reads;
  VariantClear(&node.Value);
  if (node.CanonicalType == VT_BSTR) {
    node.Value.vt = VT_BSTR;
    node.Value.bstrVal = SysAllocString(std::to_wstring(record.value).c_str());
  } else {
    node.Value.vt = VT_I4;
    node.Value.lVal = record.value;
  }
  node.Quality = record.quality;
  node.TimeStamp = record.timeStamp;
}

}  // namespace vanta::testing
