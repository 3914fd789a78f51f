// The discovery commands of gateadmin, as the program installs them in its main window.
#pragma once

#include <QString>

#include "admin/DeviceWalks.h"
#include "admin/Discovery.h"

namespace vanta::gui {
class HelpSystem;
}

namespace vanta::admin {

class TMIBData;
class TMibCompiler;
class TfrmMIB;
class TfrmScan;

// What the commands work with besides the window.
struct TDiscoveryServices {
  SnmpClient& snmp;
  TMIBData& mib;
  TMibCompiler* compiler;  // none: "Import MIB File" stays disabled
  gui::Prompts& prompts;
  gui::HelpSystem& help;
  QString programDir;
};

class TFrontEndDiscovery : public TDiscovery {
 public:
  explicit TFrontEndDiscovery(const TDiscoveryServices& services);

  bool Offers(TDiscoveryCommand) const override { return true; }  // every command is here
  void DatabaseScan(TfrmMain& window) override { walks_.WalkOIDs(window, true); }
  void FullScan(TfrmMain& window) override { walks_.WalkOIDs(window, false); }
  void TagScan(TfrmMain& window) override { walks_.TagScan(window); }
  bool ManageMibDatabase(TfrmMain& window) override;
  int NetworkScan(TfrmMain& window) override;

  // The MIB manager, made on first use and kept, as the operator expects its size and columns to
  // stay between openings.
  TfrmMIB& MibManager(TfrmMain& window);
  TfrmScan& ScanDialog(TfrmMain& window);

 private:
  TDiscoveryServices services_;
  TDeviceWalks walks_;
  TfrmMIB* frmMIB_ = nullptr;    // children of the window
  TfrmScan* frmScan_ = nullptr;
};

// Start-up: the MIB database from ../DATA/ServerMib.dat beside the program. Any failure leaves it
// empty, without a word: every OID is then "Unknown".
void LoadStartupMibDatabase(TMIBData& mib, const QString& programDir);

}  // namespace vanta::admin
