// The command object of the gateway: the monitor's face of the core, published through the
// remoting layer under its own class ID.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "gateway/Core.h"
#include "remote/ServerCommand.h"

namespace vanta {

// How the command objects reach the core. Its owner makes one, hands it to the command class's
// factory and closes it before the core goes. A call counts itself in for its duration and holds
// no lock, so a reload that waits for its clients' answers keeps no other command, and no other
// thread, waiting on it; only Close waits for the calls in progress.
class CoreAccess {
 public:
  explicit CoreAccess(TSNMPOPCServer& core) : core_(&core) {}
  CoreAccess(const CoreAccess&) = delete;
  CoreAccess& operator=(const CoreAccess&) = delete;

  // The core for one call, or none once the access is closed.
  class Use {
   public:
    explicit Use(CoreAccess& access);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    TSNMPOPCServer* operator->() const { return core_; }
    explicit operator bool() const { return core_ != nullptr; }

   private:
    CoreAccess& access_;
    TSNMPOPCServer* core_;
  };

  // From now on calls find no core; returns once the calls in progress have ended.
  void Close();

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  TSNMPOPCServer* core_;
  std::size_t calls_ = 0;
};

// The command object: no state of its own, every call goes to the core through the access it was
// made with. Every method answers S_OK; without a core it only clears its string out-parameters
// (and reports zero traps).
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
  explicit TSNMPOPCServerCommand(std::shared_ptr<CoreAccess> core) : core_(std::move(core)) {}
  ~TSNMPOPCServerCommand() override = default;

  const std::shared_ptr<CoreAccess> core_;
};

}  // namespace vanta
