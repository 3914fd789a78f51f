// The walks of the main window: "Database Scan" and "Full Scan" fill the current device's OID list
// from a GETNEXT walk of its agent, "TAG Scan" walks its interface table and adds the special items
// of every interface and the device's standard traps.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/SnmpRequests.h"

class QAction;

namespace vanta {
class TDeviceInfo;
}
namespace vanta::gui {
class Prompts;
}

namespace vanta::admin {

class TMibNames;
class TfrmMain;

class TDeviceWalks {
 public:
  TDeviceWalks(SnmpClient& client, const TMibNames& mib, gui::Prompts& prompts)
      : requests_(client), mib_(mib), prompts_(prompts) {}

  // Walks the whole MIB view of the current device, keeping the OIDs the MIB names know
  // (databaseOnly) or all of them.
  void WalkOIDs(TfrmMain& window, bool databaseOnly);
  void TagScan(TfrmMain& window);

 private:
  struct WalkCounts {
    int scanned = 0;
    int found = 0;
    int handled = 0;
  };

  void WalkDevice(TfrmMain& window, TDeviceInfo& device, bool databaseOnly);
  // Adds the OID record a walk creates for a returned binding (a known OID is left as it is).
  void AddWalkedOID(TDeviceInfo& device, const SnmpBinding& binding, bool databaseOnly,
                    WalkCounts& counts);
  // The OIDs of the device's ifIndex column.
  std::vector<std::string> InterfaceRows(TfrmMain& window, const TDeviceInfo& device);
  // The eight items of the interface whose ifIndex instance is `row`, named after its ifDescr.
  void AddInterfaceItems(TDeviceInfo& device, const std::string& row);
  // GETNEXT, sent again while it fails, up to eleven attempts in a row or until Stop; on the
  // last failure the walk ends with its error message.
  std::optional<SnmpBinding> NextOrFail(TfrmMain& window, QAction* stop, const TDeviceInfo& device,
                                        const std::string& oid);
  void ShowError(TfrmMain& window, const QString& text);

  TSnmpRequests requests_;
  const TMibNames& mib_;
  gui::Prompts& prompts_;
};

// The data type a walked value is stored with: Integer for INTEGER, Counter32, Gauge32/Unsigned32
// and TimeTicks, String for everything else (Counter64 included).
std::int32_t WalkedDataType(std::uint8_t asnType);

}  // namespace vanta::admin
