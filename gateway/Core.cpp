#include "gateway/Core.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "common/Constants.h"
#include "common/Numbers.h"
#include "platform/com/Text.h"
#include "snmp/DevicesScan.h"

namespace vanta {
namespace {

// Per item the engine needs room for at most two nodes (value and filtered value); ten more per
// device cover its branches and device items.
constexpr std::int32_t kNodesPerDevice = 10;
constexpr double kBytesPerOid = 35;
constexpr double kBytesPerTag = 70;
constexpr double kLinkBitsPerSecond = 10'000'000;
// A device counts as polling when its last poll is younger than ten of its periods.
constexpr std::uint64_t kRecentPeriods = 10;
constexpr const char* kOidNotAvailable = "OID not available";

constexpr const char* kScanActiveName = "Device Scan Active";
constexpr const char* kResponseTimeName = "Average Device Response Time";
constexpr const char* kDeviceFlowName = "Estimated Device SNMP Data Flow (Bytes/Sec)";
constexpr const char* kDeviceLinkName =
    "Estimated Device Percent SNMP Link Utilization (10Mbps link)";
constexpr const char* kServerFlowName = "Estimated Server SNMP Data Flow (Bytes/Sec)";
constexpr const char* kServerLinkName =
    "Estimated Server Percent SNMP Link Utilization (10Mbps link)";

// Bytes per second a device's polls cost, before rounding.
double DataFlowOf(const TDeviceInfo& d) {
  // A zero period cannot come from a verified file; it must not turn into an infinite figure.
  if (d.RefreshRate == 0) return 0;
  return 1000.0 / d.RefreshRate * (kBytesPerOid * d.OIDCount() + kBytesPerTag * d.TagCount());
}

// Whether the node's current value, rendered as text, is `text`. Nothing is allocated for the
// types items have: every item of every subscribed group passes here once per update. A string
// value holds the text's bytes as characters (StoreValue), so it is compared character for byte
// over its whole length: any byte value, NUL included, compares equal to itself.
bool ValueTextIs(const VARIANT& value, const std::string& text) {
  switch (V_VT(&value)) {
    case VT_I4: {
      char buffer[16];
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), V_I4(&value));
      return std::string_view(buffer, static_cast<std::size_t>(end - buffer)) == text;
    }
    case VT_BOOL:
      return text == (V_BOOL(&value) != VARIANT_FALSE ? "True" : "False");
    case VT_BSTR:
      return com::IsLatin1Text({V_BSTR(&value) == nullptr ? L"" : V_BSTR(&value),
                                SysStringLen(V_BSTR(&value))},
                               text);
    default: {
      VARIANT rendered;
      VariantInit(&rendered);
      if (FAILED(VariantChangeType(&rendered, &value, 0, VT_BSTR))) return text.empty();
      const bool same = com::WideToUtf8(V_BSTR(&rendered)) == text;
      VariantClear(&rendered);
      return same;
    }
  }
}

// Stores the text in the node as the item's type; false (and the value left alone) when it does
// not convert, which a device that sends no number for an Integer item does at every read.
[[nodiscard]] bool StoreValue(VARIANT& value, VARTYPE type, const std::string& text) {
  VARIANT converted;
  VariantInit(&converted);
  switch (type) {
    case VT_I4: {
      const std::optional<std::int32_t> number = ParseInt32(text);
      if (!number) return false;
      V_VT(&converted) = VT_I4;
      V_I4(&converted) = *number;
      break;
    }
    case VT_BOOL:
      V_VT(&converted) = VT_BOOL;
      V_BOOL(&converted) = (text.empty() || text == "False") ? VARIANT_FALSE : VARIANT_TRUE;
      break;
    default:
      V_VT(&converted) = VT_BSTR;
      V_BSTR(&converted) = com::Bstr::FromLatin1(text).Detach();  // one character per byte
      break;
  }
  VariantClear(&value);
  value = converted;  // ownership of the string moves to the node
  return true;
}

// Whether the item's value comes from the device's polls: its OIDs and statistical tags. Trap
// items come from the traps the device sends, which a failed poll says nothing about.
bool FromPolls(const TItemMapEntry& entry, const TDeviceInfo& d) {
  switch (entry.Source) {
    case ItemSource::OidValue:
    case ItemSource::OidFiltered:
    case ItemSource::TagFiltered:
      return true;
    case ItemSource::TagValue:
      return !IsTrapKind(d.TagByIndex(static_cast<std::uint32_t>(entry.Entry))->Kind);
    default:
      return false;
  }
}

// An item of a device that stopped answering: it keeps the last value the device sent, with a
// quality that says the link failed, so a dead device never reads as a live one with empty or
// zero values. The time stamp moves when the failure begins (and when a value still changes),
// so a subscriber hears of the failure once rather than at every update. A last text that never
// made a value (never polled, "OID not available", not a number) leaves the node's value alone:
// the failure is what the item has to say.
void ReadFailed(sOPCNode& node, VARTYPE type, const std::string& text, TDateTime timestamp,
                TDateTime failedSince) {
  const TDateTime stamp = std::max(timestamp, failedSince);
  bool changed = node.Quality != kQualityCommFailure || node.TimeStamp < failedSince;
  if (timestamp != 0 && text != kOidNotAvailable && !ValueTextIs(node.Value, text) &&
      StoreValue(node.Value, type, text)) {
    changed = true;
  }
  if (changed) node.TimeStamp = stamp;
  node.Quality = kQualityCommFailure;
}

}  // namespace

std::string MakeItemName(std::string_view text, char delimiter) {
  std::string name(text);
  if (delimiter == '.' || delimiter == ' ' || delimiter == '\0') return name;
  for (char& c : name) {
    if (c == '.') c = delimiter;
  }
  return name;
}

std::int32_t DeviceDataFlow(const TDeviceInfo& device) { return RoundToInt32(DataFlowOf(device)); }

std::int32_t DeviceLinkPercent(const TDeviceInfo& device) {
  return RoundToInt32(DataFlowOf(device) * 8 / kLinkBitsPerSecond * 100);
}

// --- life ----------------------------------------------------------------------------------------

TSNMPOPCServer::TSNMPOPCServer(sOPC& engine, SnmpClient& client, const Clock& clock,
                               std::unique_ptr<TTrapListener> traps, std::string configPath)
    : engine_(engine),
      client_(client),
      clock_(clock),
      configPath_(std::move(configPath)),
      devices_(std::make_unique<TDevices>(std::move(traps))) {
  devices_->Reset();
  StartScan();
}

TSNMPOPCServer::~TSNMPOPCServer() {
  // Waits for reads in progress; afterwards the engine no longer reaches this object.
  engine_.SetOnItemRead({});
  engine_.SetOnItemWrite({});
  engine_.SetOnInitAddressSpace({});
  ShutdownServer();
  std::lock_guard lock(lock_);
  try {
    StopScan();
    devices_.reset();
  } catch (...) {
    // Ending the process goes on whatever a step of the stop reports.
  }
}

void TSNMPOPCServer::InstallHandlers() {
  engine_.SetOnItemRead([this](sOPCNode& node, const std::string& path, VARTYPE type) {
    ReadItem(node, path, type);
  });
  engine_.SetOnItemWrite([this](sOPCNode& node, const VARIANT& value, VARTYPE type,
                                const std::string& path) { WriteItem(node, value, type, path); });
  engine_.SetOnInitAddressSpace([this] { LoadNamespace(); });
}

void TSNMPOPCServer::StartScan() {
  // The supervisor raises its own priority when it starts.
  scan_ = std::make_unique<TDevicesScan>(devices_.get(), client_, clock_);
  scan_->Resume();
}

void TSNMPOPCServer::StopScan() {
  if (!scan_) return;
  scan_->Terminate();
  scan_->WaitFor();
  scan_.reset();
}

// --- the address space ---------------------------------------------------------------------------

void TSNMPOPCServer::LoadNamespace() {
  // Clients are asked to shut down by the reload, once no lock is held: this runs under the
  // engine's build lock, which a client reconnecting from its shutdown callback would wait for.
  engine_.ClearNodes();
  std::string reason;
  {
    std::unique_lock model(modelLock_);
    // A failed load leaves no item map behind, so the engine's one error item (and any node of
    // the previous build a client still holds) reads as unchanged instead of as a device value.
    itemMap_.clear();
    if (!devices_->LoadFromFile(configPath_, reason)) {
      loadError_ = "cannot load " + configPath_ + ": " + reason;
      // The engine writes the exception to the log when the log is on; standard error reaches
      // the journal of a service and the terminal of a gateway started by hand.
      std::cerr << "snmpgate: " << loadError_ << std::endl;
      throw std::runtime_error(loadError_);
    }
    loadError_.clear();
    BuildItemMap();
  }
}

void TSNMPOPCServer::BuildItemMap() {
  const std::int32_t count = devices_->Count();
  std::size_t total = 0;
  for (std::int32_t j = 0; j < count; ++j) {
    const TDeviceInfo& d = *devices_->ByIndex(j);
    total += 2 * static_cast<std::size_t>(d.OIDCount() + d.TagCount()) + kNodesPerDevice;
  }
  itemMap_.reserve(total + 10);
  engine_.SetCapacity(2 * total + 10);

  std::int32_t nextItem = 3 * count + 1;
  auto addItem = [&](std::int32_t parent, const std::string& name, TItemMapEntry entry) {
    engine_.AddItem(parent, nextItem++, name, entry.DataType, OPC_READABLE);
    itemMap_.push_back(entry);
  };
  for (std::int32_t j = 0; j < count; ++j) {
    const TDeviceInfo& d = *devices_->ByIndex(j);
    const std::int32_t deviceNode = 3 * j + 1;
    engine_.AddBranch(0, deviceNode, MakeItemName(d.Address.View(), d.NameDelimiter));
    engine_.AddBranch(deviceNode, deviceNode + 1, "Normal_Tags");
    engine_.AddBranch(deviceNode, deviceNode + 2, "Special_Tags");
    addItem(deviceNode, kScanActiveName, {j, 0, ItemSource::DeviceScanActive, VT_BOOL});
    addItem(deviceNode, kResponseTimeName, {j, 0, ItemSource::DeviceResponseTime, VT_I4});
    addItem(deviceNode, kDeviceFlowName, {j, 0, ItemSource::DeviceDataFlow, VT_I4});
    addItem(deviceNode, kDeviceLinkName, {j, 0, ItemSource::DeviceLinkPercent, VT_I4});
    for (std::int32_t i = 0; i < d.OIDCount(); ++i) {
      const TOIDInfo& oid = *d.OIDByIndex(i);
      const VARTYPE type = oid.IsInteger() ? VT_I4 : VT_BSTR;
      const std::string name = MakeItemName(oid.OPCName.View(), d.NameDelimiter);
      addItem(deviceNode + 1, name, {j, i, ItemSource::OidValue, type});
      if (oid.FilterEnabled) {
        addItem(deviceNode + 1, name + "_Filtered", {j, i, ItemSource::OidFiltered, type});
      }
    }
    for (std::int32_t i = 0; i < d.TagCount(); ++i) {
      const TTAGInfo& tag = *d.TagByIndex(i);
      if (!tag.Selected) continue;
      const bool trap = IsTrapKind(tag.Kind);
      const std::string name = MakeItemName(tag.OPCName.View(), d.NameDelimiter);
      addItem(deviceNode + 2, name, {j, i, ItemSource::TagValue, trap ? VT_BOOL : VT_I4});
      if (tag.FilterEnabled && !trap) {
        addItem(deviceNode + 2, name + "_Filtered", {j, i, ItemSource::TagFiltered, VT_I4});
      }
    }
  }
  addItem(0, kServerFlowName, {-1, 0, ItemSource::ServerDataFlow, VT_I4});
  addItem(0, kServerLinkName, {-1, 0, ItemSource::ServerLinkPercent, VT_I4});
  engine_.TrimNodes();
}

std::string TSNMPOPCServer::LoadError() const {
  std::shared_lock model(modelLock_);
  return loadError_;
}

std::size_t TSNMPOPCServer::ItemCount() const {
  std::shared_lock model(modelLock_);
  return itemMap_.size();
}

// --- values --------------------------------------------------------------------------------------

bool TSNMPOPCServer::PolledRecently(const TDeviceInfo& d, std::uint32_t tick) const {
  const std::uint32_t last = d.LastScanTick.load(std::memory_order_relaxed);
  return tick >= last && tick - last < kRecentPeriods * d.RefreshRate;
}

std::int32_t TSNMPOPCServer::ServerDataFlow() const {
  const std::uint32_t tick = clock_.TickCount();
  std::int32_t sum = 0;
  for (std::int32_t j = 0, n = devices_->Count(); j < n; ++j) {
    const TDeviceInfo& d = *devices_->ByIndex(j);
    if (d.ScanActive.load(std::memory_order_relaxed) && PolledRecently(d, tick)) {
      sum += DeviceDataFlow(d);
    }
  }
  return sum;
}

void TSNMPOPCServer::ReadSourceText(const TItemMapEntry& entry, const TDeviceInfo& d,
                                    std::string& text, TDateTime& timestamp) const {
  const auto index = static_cast<std::uint32_t>(entry.Entry);
  switch (entry.Source) {
    case ItemSource::OidValue:
    case ItemSource::OidFiltered: {
      const TLiveValue::Snapshot live = d.OIDByIndex(index)->Read();
      text = entry.Source == ItemSource::OidValue ? live.Value : live.FilteredValue;
      timestamp = live.Timestamp;
      return;
    }
    case ItemSource::TagValue:
    case ItemSource::TagFiltered: {
      const TLiveValue::Snapshot live = d.TagByIndex(index)->Read();
      text = entry.Source == ItemSource::TagValue ? live.Value : live.FilteredValue;
      timestamp = live.Timestamp;
      return;
    }
    case ItemSource::DeviceResponseTime:
      text = std::to_string(d.ResponseTime.load(std::memory_order_relaxed));
      break;
    case ItemSource::DeviceDataFlow:
      text = std::to_string(DeviceDataFlow(d));
      break;
    default:
      text = std::to_string(DeviceLinkPercent(d));
      break;
  }
  timestamp = clock_.Now();
}

void TSNMPOPCServer::ReadItem(sOPCNode& node, const std::string& /*accessPath*/,
                              VARTYPE /*requestedType*/) {
  std::shared_lock model(modelLock_);
  const std::int64_t n =
      static_cast<std::int64_t>(node.NodeId) - (3 * static_cast<std::int64_t>(devices_->Count()) + 1);
  if (n < 0 || n >= static_cast<std::int64_t>(itemMap_.size())) return;
  const TItemMapEntry& entry = itemMap_[static_cast<std::size_t>(n)];

  if (entry.Source == ItemSource::ServerDataFlow || entry.Source == ItemSource::ServerLinkPercent) {
    const std::int32_t flow = ServerDataFlow();
    VariantClear(&node.Value);
    if (entry.Source == ItemSource::ServerDataFlow) {
      V_VT(&node.Value) = VT_I4;
      V_I4(&node.Value) = flow;
    } else {
      V_VT(&node.Value) = VT_R8;
      V_R8(&node.Value) = std::trunc(8.0 * flow / kLinkBitsPerSecond * 100);
    }
    node.TimeStamp = clock_.Now();
    node.Quality = kQualityGood;
    return;
  }

  const TDeviceInfo& d = *devices_->ByIndex(static_cast<std::uint32_t>(entry.Device));
  const bool scanActive = d.ScanActive.load(std::memory_order_relaxed);
  if (entry.Source == ItemSource::DeviceScanActive) {
    VariantClear(&node.Value);
    V_VT(&node.Value) = VT_BOOL;
    V_BOOL(&node.Value) = scanActive ? VARIANT_TRUE : VARIANT_FALSE;
    node.TimeStamp = clock_.Now();
    node.Quality = kQualityGood;
    return;
  }

  std::string text;
  TDateTime timestamp = 0;
  ReadSourceText(entry, d, text, timestamp);
  if (!scanActive) {
    node.Quality = kQualityNotConnected;
    node.TimeStamp = clock_.Now();
    return;
  }
  const TDateTime failedSince = d.PollFailedSince.load(std::memory_order_relaxed);
  if (failedSince != 0 && FromPolls(entry, d)) {
    ReadFailed(node, entry.DataType, text, timestamp, failedSince);
    return;
  }
  if (text == kOidNotAvailable) {
    node.Quality = kQualityBad;
    node.TimeStamp = clock_.Now();
    return;
  }
  if (node.Quality != kQualityGood || !ValueTextIs(node.Value, text)) {
    if (!StoreValue(node.Value, entry.DataType, text)) {
      // No value of the item's type: out of service, empty, at the time of the read.
      VariantClear(&node.Value);
      node.TimeStamp = clock_.Now();
      node.Quality = kQualityOutOfService;
      return;
    }
    node.TimeStamp = timestamp;
  }
  if (timestamp == 0) {
    node.TimeStamp = clock_.Now();
    node.Quality = kQualityNotConnected;
  } else {
    node.Quality = kQualityGood;
  }
}

void TSNMPOPCServer::WriteItem(sOPCNode& /*node*/, const VARIANT& /*value*/,
                               VARTYPE /*requestedType*/, const std::string& /*accessPath*/) {
  // Every item is read-only; a write changes nothing.
}

// --- commands ------------------------------------------------------------------------------------

void TSNMPOPCServer::ReloadNamespace() {
  sOPC::ShutdownSinks clients;
  {
    std::lock_guard lock(lock_);
    StopScan();
    // Groups and nodes go and the table is built again (through LoadNamespace; a failure leaves
    // the error item) while the engine holds back new server objects and groups.
    clients = engine_.ReloadAddressSpace();
    StartScan();
  }
  // Told only now, with no lock held: a client that reconnects from its shutdown callback gets
  // a server object of the new address space instead of waiting for this reload to end.
  sOPC::RequestShutdown(clients);
}

void TSNMPOPCServer::ShutdownClients() { engine_.ShutdownAllClients(); }

void TSNMPOPCServer::ShutdownServer() {
  {
    std::lock_guard lock(shutdownLock_);
    shutdownRequested_.store(true);
  }
  shutdownChanged_.notify_all();
}

bool TSNMPOPCServer::WaitForShutdown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shutdownLock_);
  return shutdownChanged_.wait_for(lock, timeout, [this] { return shutdownRequested_.load(); });
}

void TSNMPOPCServer::SetDeviceState(std::int32_t index, bool state) {
  std::shared_lock model(modelLock_);
  if (index < 0) return;
  if (TDeviceInfo* d = devices_->ByIndex(static_cast<std::uint32_t>(index))) d->SetScanActive(state);
}

TSNMPOPCServer::Status TSNMPOPCServer::GetStatus() {
  Status status;
  {
    std::shared_lock model(modelLock_);
    const std::uint32_t tick = clock_.TickCount();
    status.TotalDevices = devices_->Count();
    bool overlap = false;
    for (std::int32_t j = 0; j < status.TotalDevices; ++j) {
      const TDeviceInfo& d = *devices_->ByIndex(j);
      if (!d.ScanActive.load(std::memory_order_relaxed)) continue;
      ++status.ActiveDevices;
      status.ActiveItems += d.OIDCount() + d.TagCount();
      status.Active = status.Active || PolledRecently(d, tick);
      overlap = overlap || d.ResponseTime.load(std::memory_order_relaxed) >
                               static_cast<std::int64_t>(d.RefreshRate);
    }
    status.Load = overlap ? "Scan Overlap" : "Normal";
    const std::int32_t average = devices_->AverageIdlePasses();
    std::lock_guard smoothing(statusLock_);
    smoothedIdlePasses_ =
        RoundToInt32(smoothedIdlePasses_ + (average - smoothedIdlePasses_) * 0.2);
    status.IdleLoops = smoothedIdlePasses_;
  }
  status.ServerCount = static_cast<std::int32_t>(engine_.ServerCount());
  status.GroupCount = static_cast<std::int32_t>(engine_.GroupCount());
  return status;
}

bool TSNMPOPCServer::GetDeviceStatusByIndex(std::int32_t index, DeviceStatus& status) const {
  std::shared_lock model(modelLock_);
  if (index < 0) return false;
  const TDeviceInfo* d = devices_->ByIndex(static_cast<std::uint32_t>(index));
  if (d == nullptr) return false;
  status.Address = d->Address.Str();
  status.Description = d->Description.Str();
  status.RefreshRate = std::to_string(d->RefreshRate);
  status.ResponseTime = std::to_string(d->ResponseTime.load(std::memory_order_relaxed));
  status.Items = std::to_string(d->OIDCount() + d->TagCount());
  status.Enabled = d->ScanActive.load(std::memory_order_relaxed);
  return true;
}

}  // namespace vanta
