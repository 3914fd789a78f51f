#include "admin/FrontEndDiscovery.h"

namespace vanta::admin {

bool TFrontEndDiscovery::Offers(TDiscoveryCommand command) const {
  return command == TDiscoveryCommand::Walks;
}

bool TFrontEndDiscovery::ManageMibDatabase(TfrmMain&) { return false; }

int TFrontEndDiscovery::NetworkScan(TfrmMain&) { return 0; }

}  // namespace vanta::admin
