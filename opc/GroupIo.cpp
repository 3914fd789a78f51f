// sOPCGroup's synchronous I/O (IOPCSyncIO): reads and writes done in the client's call.
#include "opc/Group.h"
#include "platform/com/FileTime.h"

namespace vanta {

// --- IOPCSyncIO ----------------------------------------------------------------------------------

STDMETHODIMP sOPCGroup::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                             OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) {
  // A discarded group answers before any argument is checked, so even a call with null out
  // pointers gets RPC_E_DISCONNECTED.
  if (Dead()) return RPC_E_DISCONNECTED;
  if (ppItemValues == nullptr || ppErrors == nullptr || (dwCount > 0 && phServer == nullptr))
    return E_INVALIDARG;
  // Freed unless handed to the client; nothing inside them owns anything before they are filled.
  com::TaskMem<OPCITEMSTATE> states;
  com::TaskMem<HRESULT> errors;
  *states.Out() = com::TaskMemAlloc<OPCITEMSTATE>(dwCount);
  *errors.Out() = com::TaskMemAlloc<HRESULT>(dwCount);
  if (!states || !errors) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  bool touched = false;
  {
    std::lock_guard lock(lock_);
    com::StampConverter stamps;  // one look at TZ for all the items' time stamps
    for (DWORD i = 0; i < dwCount; ++i) {
      OPCITEMSTATE& state = states[i];
      sOPCItem* item = FindItemLocked(phServer[i]);
      // A failing item gets bad quality and its error, and turns the whole result into S_FALSE;
      // the loop goes on with the next handle.
      if (const HRESULT error = ItemError(item, OPC_READABLE, false); error != S_OK) {
        state.wQuality = OPC_QUALITY_BAD;
        errors[i] = error;
        result = S_FALSE;
      } else if (dwSource == OPC_DS_DEVICE || state_.active) {
        state.hClient = item->ClientHandle;
        // In an active group, a cache read of an inactive item still reports its client handle and
        // counts as touched, but no value is copied.
        if (dwSource == OPC_DS_DEVICE || item->Active) {
          state.ftTimeStamp = stamps.ToFileTime(ValueFor(*item, dwSource, &state.vDataValue));
          state.wQuality = item->Quality;
        } else {
          state.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
        }
        touched = true;
      } else {
        state.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
      }
    }
  }
  // The owner is marked only after lock_ is released, and only when some item was served.
  if (touched) TouchOwner();
  *ppItemValues = states.Detach();
  *ppErrors = errors.Detach();
  return result;
}

STDMETHODIMP sOPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                              HRESULT** ppErrors) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (ppErrors == nullptr || (dwCount > 0 && (phServer == nullptr || pItemValues == nullptr)))
    return E_INVALIDARG;
  auto* errors = com::TaskMemAlloc<HRESULT>(dwCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  // lock_ stays held across every WriteItem, so items are written in handle order and other calls
  // that take lock_ wait until the batch is done.
  std::lock_guard lock(lock_);
  for (DWORD i = 0; i < dwCount; ++i) {
    sOPCItem* item = FindItemLocked(phServer[i]);
    errors[i] = ItemError(item, OPC_WRITEABLE, false);
    if (errors[i] == S_OK) {
      WriteItem(*item, pItemValues[i]);
    } else {
      result = S_FALSE;
    }
  }
  *ppErrors = errors;
  return result;
}

}  // namespace vanta
