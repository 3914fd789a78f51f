// The gateway core: ties the device database and its polling to the OPC engine. It builds the
// address space from the configuration file whenever the engine asks, answers the engine's item
// reads from the texts the polling threads keep, and carries out the monitor's commands. The
// command objects (TSNMPOPCServerCommand) reach it through the CoreAccess their factory hands
// them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/MainStructures.h"
#include "opc/uOPC.h"

namespace vanta {

class SnmpClient;
class TDevicesScan;

// Where an item's value comes from.
enum class ItemSource : std::int32_t {
  OidValue = 0,
  TagValue = 1,
  OidFiltered = 2,
  TagFiltered = 3,
  DeviceScanActive = 101,
  DeviceResponseTime = 102,
  DeviceDataFlow = 103,
  DeviceLinkPercent = 104,
  ServerDataFlow = 105,
  ServerLinkPercent = 106,
};

// One OPC item: the device (-1 for the server items), the position in its OIDs or tags, the
// source and the item's type.
struct TItemMapEntry {
  std::int32_t Device = -1;
  std::int32_t Entry = 0;
  ItemSource Source = ItemSource::OidValue;
  VARTYPE DataType = VT_EMPTY;
};

// The device's name with every "." replaced by the delimiter, unless the delimiter is ".", a
// space or the zero character.
std::string MakeItemName(std::string_view text, char delimiter);

// Estimated SNMP traffic of a device: 35 bytes per OID and 70 per special tag and poll.
std::int32_t DeviceDataFlow(const TDeviceInfo& device);
// That traffic as a percentage of a 10 Mbit/s link.
std::int32_t DeviceLinkPercent(const TDeviceInfo& device);

class TSNMPOPCServer {
 public:
  struct Status {
    std::int32_t TotalDevices = 0;
    std::int32_t ActiveDevices = 0;
    std::int32_t ActiveItems = 0;
    std::int32_t IdleLoops = 0;
    bool Active = false;
    std::string Load;
    std::int32_t ServerCount = 0;
    std::int32_t GroupCount = 0;
  };
  struct DeviceStatus {
    std::string Address;
    std::string Description;
    std::string RefreshRate;
    std::string ResponseTime;
    std::string Items;
    bool Enabled = false;
  };

  // Creates the device list with `traps` as its trap listener (started here) and a running scan
  // supervisor. The configuration is read from
  // `configPath` (relative paths against the program's directory, which the engine's Setup made
  // current).
  TSNMPOPCServer(sOPC& engine, SnmpClient& client, const Clock& clock,
                 std::unique_ptr<TTrapListener> traps, std::string configPath);
  // Stops polling and frees the list (and with it the trap listener).
  ~TSNMPOPCServer();
  TSNMPOPCServer(const TSNMPOPCServer&) = delete;
  TSNMPOPCServer& operator=(const TSNMPOPCServer&) = delete;

  // The engine's three handlers.
  void LoadNamespace();
  void ReadItem(sOPCNode& node, const std::string& accessPath, VARTYPE requestedType);
  void WriteItem(sOPCNode& node, const VARIANT& value, VARTYPE requestedType,
                 const std::string& accessPath);
  // Installs the three handlers in the engine.
  void InstallHandlers();

  // The commands.
  void ReloadNamespace();
  void ShutdownClients();
  void ShutdownServer();
  void SetDeviceState(std::int32_t index, bool state);
  Status GetStatus();
  // False (and `status` untouched) for an index outside the list.
  bool GetDeviceStatusByIndex(std::int32_t index, DeviceStatus& status) const;

  bool ShutdownRequested() const { return shutdownRequested_.load(); }
  // Waits up to `timeout` for ShutdownServer; true once it was called. Lets the run loops end
  // at once instead of at their next poll.
  bool WaitForShutdown(std::chrono::milliseconds timeout);

  // For tests and the program: the device list and the number of items of the last build.
  const TDevices& Devices() const { return *devices_; }
  std::size_t ItemCount() const;
  // Why the last load of the configuration file failed; empty when it succeeded or none ran yet.
  std::string LoadError() const;

 private:
  void StartScan();
  void StopScan();
  // Text and time stamp of the item's value for sources 0 to 4 and 102 to 104.
  void ReadSourceText(const TItemMapEntry& entry, const TDeviceInfo& device, std::string& text,
                      TDateTime& timestamp) const;
  std::int32_t ServerDataFlow() const;
  bool PolledRecently(const TDeviceInfo& device, std::uint32_t tick) const;
  void BuildItemMap();

  sOPC& engine_;
  SnmpClient& client_;
  const Clock& clock_;
  const std::string configPath_;

  // Serialises reloads. Builds themselves run under the engine's build lock (the engine calls
  // LoadNamespace only while holding it), so the order is always this lock, then the engine's.
  // Neither is held while a client is called.
  std::mutex lock_;
  // Guards the device list's shape and the item map against item reads while a build replaces
  // them. Never held while calling a client.
  mutable std::shared_mutex modelLock_;
  std::unique_ptr<TDevices> devices_;
  std::unique_ptr<TDevicesScan> scan_;
  std::vector<TItemMapEntry> itemMap_;
  std::string loadError_;  // guarded by modelLock_ like the map it explains
  std::int32_t smoothedIdlePasses_ = 0;  // advanced by GetStatus
  std::mutex statusLock_;

  std::atomic<bool> shutdownRequested_{false};
  std::mutex shutdownLock_;
  std::condition_variable shutdownChanged_;
};

}  // namespace vanta
