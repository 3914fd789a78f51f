// A gateway core with its engine, built in process the way snmpgate builds them, and what a client
// would see of a node after a refresh.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/MainStructures.h"
#include "gateway/Core.h"
#include "platform/com/Text.h"
#include "snmp/SNMPTraps.h"
#include "snmp/SnmpClient.h"
#include "snmp/tests/Peers.h"

namespace vanta::test {

// What a client would see of one node after a refresh.
struct ReadResult {
  VARTYPE type = VT_EMPTY;
  std::string text;
  std::int32_t number = 0;
  bool flag = false;
  double real = 0;
  WORD quality = 0;
  TDateTime timestamp = 0;
};

// A gateway core with its engine, as snmpgate builds it, reading `configPath`.
class Gateway {
 public:
  Gateway(const std::string& configPath, Clock& clock)
      : clock_(clock),
        engine_(clock),
        core_(std::make_unique<TSNMPOPCServer>(
            engine_, client_, clock,
            std::make_unique<TSNMPTraps>(clock, "127.0.0.1", test::FreeUdpPort()), configPath)) {
    core_->InstallHandlers();
    engine_.SetReady();
    engine_.InitAddressSpace();
  }

  sOPC& engine() { return engine_; }
  TSNMPOPCServer& core() { return *core_; }
  TDeviceInfo& Device(int index) { return *core_->Devices().ByIndex(index); }

  // item ID -> node ID of every node, and the items' canonical types.
  std::map<std::string, std::int32_t> NodeIds() const {
    std::map<std::string, std::int32_t> ids;
    engine_.ForEachNode([&](const sOPCNode& node) { ids[node.ItemId] = node.NodeId; });
    return ids;
  }

  ReadResult Read(const std::string& itemId) {
    NodeRef node = engine_.FindNode(itemId, -1);
    EXPECT_NE(node, nullptr) << itemId;
    if (!node) return {};
    engine_.ItemRead(*node, "", VT_EMPTY);
    std::lock_guard lock(node->ValueLock);
    ReadResult r;
    r.type = V_VT(&node->Value);
    if (r.type == VT_BSTR) r.text = com::WideToUtf8(V_BSTR(&node->Value));
    if (r.type == VT_I4) r.number = V_I4(&node->Value);
    if (r.type == VT_BOOL) r.flag = V_BOOL(&node->Value) != VARIANT_FALSE;
    if (r.type == VT_R8) r.real = V_R8(&node->Value);
    r.quality = node->Quality;
    r.timestamp = node->TimeStamp;
    return r;
  }

 private:
  Clock& clock_;
  sOPC engine_;
  NetSnmpClient client_;
  std::unique_ptr<TSNMPOPCServer> core_;
};

inline void Save(const TDevices& devices, const std::string& path) {
  std::string reason;
  ASSERT_TRUE(devices.SaveToFile(path, reason)) << reason;
}

}  // namespace vanta::test
