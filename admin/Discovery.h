// The commands of the main window that talk SNMP to devices or use the MIB database: the two OID
// walks, TAG Scan, the MIB manager and the network scan. The main window only wires its buttons
// to them; a button whose command is not offered stays disabled.
#pragma once

namespace vanta::admin {

class TfrmMain;

enum class TDiscoveryCommand { Walks, MibManager, NetworkScan };

class TDiscovery {
 public:
  virtual ~TDiscovery() = default;
  // Whether the command is available (its buttons are enabled when the window is idle).
  virtual bool Offers(TDiscoveryCommand command) const = 0;
  // Walks the current device, adding the OIDs the MIB database names ("Database Scan").
  virtual void DatabaseScan(TfrmMain& window) = 0;
  // Walks the current device, adding every OID it answers with ("Full Scan").
  virtual void FullScan(TfrmMain& window) = 0;
  // Walks the current device's interface table and adds its special items ("TAG Scan").
  virtual void TagScan(TfrmMain& window) = 0;
  // Opens the MIB manager; true when it closed with OK (the MIB names may have changed).
  virtual bool ManageMibDatabase(TfrmMain& window) = 0;
  // Scans address ranges for agents and adds the devices chosen; how many were added.
  virtual int NetworkScan(TfrmMain& window) = 0;
};

}  // namespace vanta::admin
