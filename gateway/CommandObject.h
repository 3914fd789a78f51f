// The command object of the gateway: the monitor's face of the process-wide core, published
// through the remoting layer under its own class ID.
#pragma once

#include "gateway/Core.h"
#include "remote/ServerCommand.h"

namespace vanta {

// The command object: no state of its own, every call goes to the process-wide core. Every
// method answers S_OK; without a core it only clears its string out-parameters (and reports
// zero traps).
class TSNMPOPCServerCommand
    : public com::ComObject<TSNMPOPCServerCommand, ISNMPServerCommand, IServerDiagnostics> {
 public:
  STDMETHOD(ReloadNamespace)() override;
  STDMETHOD(ShutdownServer)() override;
  STDMETHOD(SetDeviceState)(LONG aDevIndex, VARIANT_BOOL aState) override;
  STDMETHOD(ShutdownClients)() override;
  STDMETHOD(GetStatus)(LONG* aTotDevCount, LONG* aDevCount, LONG* aItmCount, LONG* aIdlLoops,
                       VARIANT_BOOL* aActive, BSTR* aLoad, LONG* aSrvCount,
                       LONG* aGrpCount) override;
  STDMETHOD(GetDeviceStatusByIndex)(LONG aDevIndex, BSTR* aDevAddress, BSTR* aDevDescr,
                                    BSTR* aDevScan, BSTR* aDevResp, BSTR* aDevItems,
                                    VARIANT_BOOL* aDevEnabled) override;

  STDMETHOD(GetTrapCounts)(ULONGLONG* aReceived, ULONGLONG* aMalformed,
                           ULONGLONG* aOverBounds) override;
  STDMETHOD(GetConfigurationError)(BSTR* aReason) override;

 private:
  friend class com::ComObject<TSNMPOPCServerCommand, ISNMPServerCommand, IServerDiagnostics>;
  TSNMPOPCServerCommand() = default;
  ~TSNMPOPCServerCommand() override = default;
};

}  // namespace vanta
