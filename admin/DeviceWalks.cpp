#include "admin/DeviceWalks.h"

#include <QAction>
#include <QCoreApplication>
#include <array>

#include "admin/MainForm.h"
#include "admin/MibNames.h"
#include "common/Constants.h"
#include "common/MainStructures.h"
#include "gui/Prompts.h"
#include "gui/Text.h"
#include "snmp/SnmpValue.h"

namespace vanta::admin {
namespace {

// Every walk request waits this long for its answer, whatever the device's own read timeout says:
// a walk asks thousands of times and the operator watches it.
constexpr std::uint32_t kWalkTimeoutMs = 1000;
constexpr int kAttempts = 11;
constexpr int kMostRepeats = 10;

const QString kOIDHeader = QStringLiteral("Device OID/OPC List");
const QString kTagHeader = QStringLiteral("Special TAG/OPC List");
const QString kNoDevice = QStringLiteral("You must select a Device to WALK.");
const QString kWalkFailed = QStringLiteral("An error has occurred while WALKING the Device.");
constexpr std::string_view kUnknown = "Unknown";

constexpr std::string_view kIfEntry = "1.3.6.1.2.1.2.2.1.";  // with the final dot: columns only
constexpr std::string_view kIfIndex = "1.3.6.1.2.1.2.2.1.1.";  // instances of ifIndex only
constexpr const char* kIfDescr = "1.3.6.1.2.1.2.2.1.2.";

SnmpTarget WalkTarget(const TDeviceInfo& device) {
  return SnmpTarget{device.Address.Str(), device.Community.Str(), device.Version, kWalkTimeoutMs};
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void LetEventsRun() { QCoreApplication::processEvents(); }

// The special items of one interface n (description D) that TAG Scan generates.
struct InterfaceItem {
  const char* name;
  const char* description;  // appended to D
  std::uint8_t kind;
  std::array<const char*, 3> columns;  // ifEntry columns of the parameters; a trap's first is its OID
};

constexpr InterfaceItem kInterfaceItems[] = {
    {"Interface_Utilization_", " interface utilization.", kKindLinkUtilization, {"10", "16", "5"}},
    {"Interface_RawInputErrors_", " interface input error rate.", kKindInputErrorRateRaw, {"14", nullptr, nullptr}},
    {"Interface_RawOutputErrors_", " interface output error rate.", kKindOutputErrorRateRaw, {"20", nullptr, nullptr}},
    {"Interface_PercentInputErrors_", " interface input error rate (percent of total packets).",
     kKindInputErrorRatePercent, {"14", "11", "12"}},
    {"Interface_PercentOutputErrors_", " interface output error rate (percent of total packets).",
     kKindOutputErrorRatePercent, {"20", "17", "18"}},
    {"Interface_BroadcastRate_", " interface broadcast rate.", kKindBroadcastRate, {"12", "18", nullptr}},
    {"Interface_UnicastRate_", " interface unicast rate.", kKindUnicastRate, {"11", "17", nullptr}},
};

struct DeviceTrap {
  const char* name;
  const char* description;
  const char* oid;
};

constexpr DeviceTrap kDeviceTraps[] = {
    {"Device_AuthenticationFailureTrap", "Triggers when a user fails to authenticate.",
     "1.3.6.1.2.1.11.0.4"},
    {"Device_ColdStartTrap",
     "Triggers when device entity is reinitializing itself such that the agent configuration or "
     "the protocol entity implementation may be altered.",
     "1.3.6.1.2.1.11.0.0"},
    {"Device_WarmStartTrap",
     "Triggers when device entity is reinitializing itself such that neither the agent "
     "configuration nor the protocol entity implementation is altered.",
     "1.3.6.1.2.1.11.0.1"},
    {"Device_EGPNeighborLossTrap",
     "Triggers when an EGP neighbor for whom the sending protocol entity was an EGP peer has been "
     "marked down and the peer relationship no longer obtains.",
     "1.3.6.1.2.1.11.0.5"},
};

constexpr std::uint32_t kScanFilterTimeConstant = 5000;

}  // namespace

std::int32_t WalkedDataType(std::uint8_t asnType) {
  switch (asnType) {
    case asn::kInteger:
    case asn::kCounter:
    case asn::kGauge:
    case asn::kTimeTicks:
      return TOIDInfo::kInteger;
    default:
      return TOIDInfo::kString;
  }
}

void TDeviceWalks::ShowError(TfrmMain& window, const QString& text) {
  prompts_.Message(&window, gui::PromptKind::Error, text);
}

void TDeviceWalks::WalkOIDs(TfrmMain& window, bool databaseOnly) {
  window.BeginWalk(QStringLiteral("Walking SNMP device. Please wait......"), window.Command("btnWalkCancel"));
  if (TDeviceInfo* device = window.CurrentDevice()) {
    WalkDevice(window, *device, databaseOnly);
  } else {
    ShowError(window, kNoDevice);
  }
  // The rows found appear now, once: refilling per OID would cost more than the walk.
  window.RefillOIDList();
  window.RefillTagList();
  window.EndWalk();
  window.SetOIDHeader(kOIDHeader);
}

std::optional<SnmpBinding> TDeviceWalks::NextOrFail(TfrmMain& window, QAction* stop,
                                                    const TDeviceInfo& device, const std::string& oid) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (auto next = requests_.GetNext(WalkTarget(device), oid)) return next;
    LetEventsRun();
    // Stop ends the retries too: the operator should not wait out ten more time-outs.
    if (!window.WalkRunning()) return std::nullopt;
  }
  stop->setEnabled(false);
  ShowError(window, kWalkFailed);
  window.StopWalk();
  return std::nullopt;
}

void TDeviceWalks::AddWalkedOID(TDeviceInfo& device, const SnmpBinding& binding, bool databaseOnly,
                                WalkCounts& counts) {
  const std::string name = mib_.MibName(binding.oid);
  if (!databaseOnly || name != kUnknown) {
    // An OID the device has keeps its record: its name, publish flag and value stay as they are.
    device.AddOID(binding.oid, binding.oid + " (" + name + ")", false, WalkedDataType(binding.type),
                  binding.value);
    if (databaseOnly) ++counts.found;
  }
  if (databaseOnly) ++counts.scanned;
}

void TDeviceWalks::WalkDevice(TfrmMain& window, TDeviceInfo& device, bool databaseOnly) {
  QAction* stop = window.Command("btnWalkCancel");
  const QString header =
      kOIDHeader + QStringLiteral(" [") + gui::FromBytes(device.Address.View()) + QStringLiteral("] - ");
  // The first request asks for the object after the empty OID: the first one of the agent's view.
  std::optional<SnmpBinding> current = requests_.GetNext(WalkTarget(device), "");
  if (!current) {
    stop->setEnabled(false);
    ShowError(window, kWalkFailed);
    window.StopWalk();
    return;
  }
  std::string previous = "VOID";  // no OID equals it
  int repeats = 0;
  WalkCounts counts;
  while (repeats <= kMostRepeats && window.WalkRunning()) {
    // The walk ends where the agent answers with the OID it was asked for: the end of its view,
    // or an error reply that repeats the request.
    if (current->oid == previous) {
      ++repeats;
      continue;
    }
    repeats = 0;
    previous = current->oid;
    AddWalkedOID(device, *current, databaseOnly, counts);
    if (auto next = NextOrFail(window, stop, device, previous)) {
      // A reply without a binding names no object; it counts as not advancing.
      if (!next->oid.empty()) current = std::move(next);
    }
    window.SetOIDHeader(
        header + (databaseOnly ? QStringLiteral("%1 items scanned / %2 Database items found")
                                     .arg(counts.scanned)
                                     .arg(counts.found)
                               : QStringLiteral("%1 Scanned items").arg(counts.handled++)));
    LetEventsRun();  // a press of Stop is seen here
  }
}

void TDeviceWalks::TagScan(TfrmMain& window) {
  window.BeginWalk(QStringLiteral("Walking SNMP device for interface tables. Please wait......"),
                   window.Command("btnWalkSpecialCancel"));
  if (TDeviceInfo* device = window.CurrentDevice()) {
    // The items of the interfaces found so far are added even after Stop or a failed walk.
    for (const std::string& row : InterfaceRows(window, *device)) AddInterfaceItems(*device, row);
    for (const DeviceTrap& trap : kDeviceTraps) {
      device->AddTag(trap.oid, "", "", kKindSpecificTrap, trap.name, trap.description, false, false,
                     kScanFilterTimeConstant, true);
    }
  } else {
    ShowError(window, kNoDevice);
  }
  window.RefillOIDList();
  window.RefillTagList();
  window.EndWalk();
  window.SetTagHeader(kTagHeader);
}

std::vector<std::string> TDeviceWalks::InterfaceRows(TfrmMain& window, const TDeviceInfo& device) {
  QAction* stop = window.Command("btnWalkSpecialCancel");
  std::vector<std::string> rows;
  std::string current(kIfEntry);
  int turns = 0;
  while (StartsWith(current, kIfEntry) && window.WalkRunning()) {
    if (StartsWith(current, kIfIndex)) rows.push_back(current);
    ++turns;
    const std::optional<SnmpBinding> next = NextOrFail(window, stop, device, current);
    // An agent that answers with the OID it was asked for would keep this walk going until
    // Stop; the table ends there instead, as the OID walks end.
    if (!next || next->oid == current) break;
    current = next->oid;
    window.SetTagHeader(kTagHeader + QStringLiteral(" - %1 Scanned items").arg(turns));
    LetEventsRun();
  }
  return rows;
}

void TDeviceWalks::AddInterfaceItems(TDeviceInfo& device, const std::string& row) {
  const std::string n = row.substr(row.rfind('.') + 1);
  // ifDescr is read with SNMPv1 whatever the device speaks, as the polling of tags does.
  const std::optional<std::string> descr = requests_.GetOne(WalkTarget(device), kIfDescr + n);
  const std::string d = descr && !descr->empty() ? *descr : "Device";
  const auto column = [&n](const char* number) {
    return number == nullptr ? std::string() : std::string(kIfEntry) + number + "." + n;
  };
  for (const InterfaceItem& item : kInterfaceItems) {
    device.AddTag(column(item.columns[0]), column(item.columns[1]), column(item.columns[2]), item.kind,
                item.name + n, d + item.description, false, false, kScanFilterTimeConstant,
                item.kind == kKindLinkUtilization);
  }
  device.AddTag("1.3.6.1.2.1.11.0.2", column("1"), "", kKindSpecificTrap, "Interface_LinkDownTrap_" + n,
              "Triggers when interface " + d + " gets inactive.", false, false,
              kScanFilterTimeConstant, false);
  device.AddTag("1.3.6.1.2.1.11.0.3", column("1"), "", kKindSpecificTrap, "Interface_LinkUpTrap_" + n,
              "Triggers when interface " + d + " gets active.", false, false, kScanFilterTimeConstant,
              false);
}

}  // namespace vanta::admin
