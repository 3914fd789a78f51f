/*
 * This file implements the command object's methods and the counted route by which they reach the
 * core. Each method holds a CoreAccess::Use for its duration. The Use constructor copies the core
 * pointer under the access's mutex and counts a call in only if a core is still there, and its
 * destructor counts the call out and wakes Close when the count reaches zero. Close clears the
 * pointer first, so later Uses find no core, and then waits for the calls in progress.
 * Out-parameters go through local helpers that skip null pointers, and every method returns S_OK.
 */
#include "gateway/CommandObject.h"

#include "platform/com/Text.h"

namespace vanta {

namespace {

// Out-parameters arrive uninitialised: they are set, never freed.
void ClearString(BSTR* s) {
  // A null out-pointer is skipped, so callers may leave any output out.
  if (s != nullptr) *s = nullptr;
}

void SetString(BSTR* s, const std::string& text) {
  if (s != nullptr) *s = com::Bstr::FromUtf8(text).Detach();
}

template <class T>
void Set(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace

// Reading the pointer under lock_ ties each Use to one side of Close. A Use made after Close sees
// null and counts nothing, while one made before is counted and Close waits for it.
CoreAccess::Use::Use(CoreAccess& access) : access_(access) {
  std::lock_guard lock(access_.lock_);
  core_ = access_.core_;
  if (core_ != nullptr) ++access_.calls_;
}

CoreAccess::Use::~Use() {
  // A Use that found no core never counted in, so it must not count out.
  if (core_ == nullptr) return;
  std::lock_guard lock(access_.lock_);
  if (--access_.calls_ == 0) access_.idle_.notify_all();
}

void CoreAccess::Close() {
  std::unique_lock lock(lock_);
  core_ = nullptr;
  // The predicate covers spurious wake-ups, and Close returns at once when no call is in progress.
  idle_.wait(lock, [this] { return calls_ == 0; });
}

HRESULT TSNMPOPCServerCommand::ReloadNamespace() {
  // The Use is declared in the if-initializer, so it counts the call for exactly as long as the
  // core is being used.
  if (CoreAccess::Use core(*core_); core) core->ReloadNamespace();
  return S_OK;
}

HRESULT TSNMPOPCServerCommand::ShutdownServer() {
  if (CoreAccess::Use core(*core_); core) core->ShutdownServer();
  return S_OK;
}

HRESULT TSNMPOPCServerCommand::SetDeviceState(LONG aDevIndex, VARIANT_BOOL aState) {
  if (CoreAccess::Use core(*core_); core) core->SetDeviceState(aDevIndex, aState != VARIANT_FALSE);
  return S_OK;
}

HRESULT TSNMPOPCServerCommand::ShutdownClients() {
  if (CoreAccess::Use core(*core_); core) core->ShutdownClients();
  return S_OK;
}

HRESULT TSNMPOPCServerCommand::GetStatus(LONG* aTotDevCount, LONG* aDevCount, LONG* aItmCount,
                                         LONG* aIdlLoops, VARIANT_BOOL* aActive, BSTR* aLoad,
                                         LONG* aSrvCount, LONG* aGrpCount) {
  // The string is cleared before the core is looked at, so without a core the caller still gets a
  // null BSTR. The numeric outputs stay as the caller left them.
  ClearString(aLoad);
  CoreAccess::Use core(*core_);
  if (!core) return S_OK;
  const TSNMPOPCServer::Status s = core->GetStatus();
  Set<LONG>(aTotDevCount, s.TotalDevices);
  Set<LONG>(aDevCount, s.ActiveDevices);
  Set<LONG>(aItmCount, s.ActiveItems);
  Set<LONG>(aIdlLoops, s.IdleLoops);
  Set<VARIANT_BOOL>(aActive, s.Active ? VARIANT_TRUE : VARIANT_FALSE);
  SetString(aLoad, s.Load);
  Set<LONG>(aSrvCount, s.ServerCount);
  Set<LONG>(aGrpCount, s.GroupCount);
  return S_OK;
}

HRESULT TSNMPOPCServerCommand::GetDeviceStatusByIndex(LONG aDevIndex, BSTR* aDevAddress,
                                                      BSTR* aDevDescr, BSTR* aDevScan,
                                                      BSTR* aDevResp, BSTR* aDevItems,
                                                      VARIANT_BOOL* aDevEnabled) {
  // All five strings are nulled first. A closed access or an index the core rejects then returns
  // S_OK with null strings, and aDevEnabled stays untouched.
  for (BSTR* s : {aDevAddress, aDevDescr, aDevScan, aDevResp, aDevItems}) ClearString(s);
  CoreAccess::Use core(*core_);
  TSNMPOPCServer::DeviceStatus status;
  if (!core || !core->GetDeviceStatusByIndex(aDevIndex, status)) return S_OK;
  SetString(aDevAddress, status.Address);
  SetString(aDevDescr, status.Description);
  SetString(aDevScan, status.RefreshRate);
  SetString(aDevResp, status.ResponseTime);
  SetString(aDevItems, status.Items);
  Set<VARIANT_BOOL>(aDevEnabled, status.Enabled ? VARIANT_TRUE : VARIANT_FALSE);
  return S_OK;
}

HRESULT TSNMPOPCServerCommand::GetTrapCounts(ULONGLONG* aReceived, ULONGLONG* aMalformed,
                                             ULONGLONG* aOverBounds) {
  // When no core or no trap listener is found, the outputs get the values a default-constructed
  // TrapCounts holds.
  TrapCounts counts;
  // The core is asked for Traps() twice, and the counts are read only when the listener is there.
  if (CoreAccess::Use core(*core_); core && core->Devices().Traps() != nullptr) {
    counts = core->Devices().Traps()->Counts();
  }
  Set<ULONGLONG>(aReceived, counts.received);
  Set<ULONGLONG>(aMalformed, counts.malformed);
  Set<ULONGLONG>(aOverBounds, counts.overBounds);
  return S_OK;
}

HRESULT TSNMPOPCServerCommand::GetConfigurationError(BSTR* aReason) {
  ClearString(aReason);
  // An empty LoadError still produces a BSTR, made from empty text.
  if (CoreAccess::Use core(*core_); core) SetString(aReason, core->LoadError());
  return S_OK;
}

}  // namespace vanta
