// The discovery commands of gateadmin, as the program installs them in its main window.
#pragma once

#include "admin/DeviceWalks.h"
#include "admin/Discovery.h"

namespace vanta::admin {

class TFrontEndDiscovery : public TDiscovery {
 public:
  TFrontEndDiscovery(SnmpClient& client, const TMibNames& mib, gui::Prompts& prompts)
      : walks_(client, mib, prompts) {}

  bool Offers(TDiscoveryCommand command) const override;
  void DatabaseScan(TfrmMain& window) override { walks_.WalkOIDs(window, true); }
  void FullScan(TfrmMain& window) override { walks_.WalkOIDs(window, false); }
  void TagScan(TfrmMain& window) override { walks_.TagScan(window); }
  bool ManageMibDatabase(TfrmMain& window) override;
  int NetworkScan(TfrmMain& window) override;

 private:
  TDeviceWalks walks_;
};

}  // namespace vanta::admin
