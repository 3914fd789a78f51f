// sOPCGroup's items: IOPCItemMgt and how an item reads and writes its node.
#include <algorithm>

#include "opc/Group.h"
#include "opc/Handles.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "opc/uOPCItemEnumerator.h"
#include "platform/com/Text.h"

namespace vanta {
namespace {

// The two result arrays most item calls return; both freed unless handed to the client.
template <class Result>
struct ResultArrays {
  // Both stay null until Allocate; Free can run on any mix of set and null pointers because
  // CoTaskMemFree ignores null.
  Result* results = nullptr;
  HRESULT* errors = nullptr;

  // Allocates errors always and results only when asked; false means some needed array is null,
  // and the caller must Free to release the other.
  bool Allocate(DWORD count, bool withResults) {
    errors = com::TaskMemAlloc<HRESULT>(count);
    if (withResults) results = com::TaskMemAlloc<Result>(count);
    return errors != nullptr && (!withResults || results != nullptr);
  }
  void Free() {
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    results = nullptr;
    errors = nullptr;
  }
};

}  // namespace

// Linear search by server handle, with lock_ held by the caller; nullptr for an unknown handle,
// which callers turn into an error.
sOPCItem* sOPCGroup::FindItemLocked(OPCHANDLE serverHandle) const {
  for (const auto& item : items_) {
    if (item->ServerHandle == serverHandle) return item.get();
  }
  return nullptr;
}

// Takes the engine's read handlers first and the node's ValueLock second, both held until
// ValueForHeld returns.
TDateTime sOPCGroup::ValueFor(sOPCItem& item, DWORD source, VARIANT* value) {
  const auto handlers = engine_.ReadHandlers();
  std::lock_guard lock(item.Node->ValueLock);
  return ValueForHeld(item, source, value);
}

TDateTime sOPCGroup::ValueForHeld(sOPCItem& item, DWORD source, VARIANT* value) {
  sOPCNode& node = *item.Node;
  // The first request on a node always asks the host, whatever source the client named.
  if (!node.Touched) {
    node.Touched = true;
    source = OPC_DS_DEVICE;
  }
  if (source == OPC_DS_DEVICE) {
    engine_.ItemRead(node, item.AccessPath, item.RequestedType);
    item.Quality = node.Quality;
  } else {
    // Cache source: the item's quality follows the node only while the item is active.
    item.Quality = item.Active ? node.Quality : OPC_QUALITY_OUT_OF_SERVICE;
  }
  // A null value updates quality only; the time stamp is returned either way.
  if (value != nullptr) VariantCopy(value, &node.Value);
  return node.TimeStamp;
}

void sOPCGroup::WriteItem(sOPCItem& item, const VARIANT& value) {
  // ItemWrite runs without the node's ValueLock; the lock is taken afterwards only to copy the
  // node's quality back into the item.
  engine_.ItemWrite(*item.Node, value, item.RequestedType, item.AccessPath);
  std::lock_guard lock(item.Node->ValueLock);
  item.Quality = item.Node->Quality;
}

// --- IOPCItemMgt ---------------------------------------------------------------------------------

STDMETHODIMP sOPCGroup::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray,
                                 OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) {
  // Items are either added before a reload discards this group, or looked up in the new table.
  const auto stable = engine_.HoldAddressSpace();
  if (Dead()) return RPC_E_DISCONNECTED;
  if (ppAddResults == nullptr || ppErrors == nullptr || (dwCount > 0 && pItemArray == nullptr))
    return E_INVALIDARG;
  ResultArrays<OPCITEMRESULT> out;
  if (!out.Allocate(dwCount, true)) {
    out.Free();
    return E_OUTOFMEMORY;
  }
  // The table lookups come first, outside the group's lock; then the items join in one step.
  std::vector<NodeRef> nodes(dwCount);
  // A null item ID leaves its entry empty, so below it reports OPC_E_UNKNOWNITEMID rather than the
  // OPC_E_INVALIDITEMID that ValidateItems gives.
  for (DWORD i = 0; i < dwCount; ++i) {
    if (pItemArray[i].szItemID != nullptr)
      nodes[i] = engine_.FindNode(com::WideToUtf8(pItemArray[i].szItemID), -1);
  }
  HRESULT result = S_OK;
  std::lock_guard lock(lock_);
  for (DWORD i = 0; i < dwCount; ++i) {
    if (!nodes[i]) {
      out.errors[i] = OPC_E_UNKNOWNITEMID;
      result = S_FALSE;
      continue;
    }
    const OPCITEMDEF& def = pItemArray[i];
    // The new item starts with the node's current quality, read under the node's ValueLock.
    WORD quality;
    {
      std::lock_guard nodeLock(nodes[i]->ValueLock);
      quality = nodes[i]->Quality;
    }
    auto item = std::make_unique<sOPCItem>(nodes[i], com::WideToUtf8(def.szAccessPath),
                                           def.bActive != 0, def.hClient, def.vtRequestedDataType,
                                           CreateHandles().NextItemHandle(), quality);
    // Checked before push_back, so the clock starts and the thread wakes only when a batch brings
    // the first item into an empty group.
    if (items_.empty()) {
      updateClock_.Start();
      WakeUpdateThread();
    }
    OPCITEMRESULT& r = out.results[i];
    // The handle reported is the one the stored item keeps, freshly drawn from the process-wide
    // item counter.
    r.hServer = item->ServerHandle;
    r.vtCanonicalDataType = nodes[i]->CanonicalType;
    r.dwAccessRights = nodes[i]->AccessRights;
    r.dwBlobSize = nodes[i]->BlobSize;
    r.pBlob = nodes[i]->Blob;
    items_.push_back(std::move(item));
    out.errors[i] = S_OK;
  }
  *ppAddResults = out.results;
  *ppErrors = out.errors;
  return result;
}

STDMETHODIMP sOPCGroup::ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                      OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) {
  const auto stable = engine_.HoldAddressSpace();  // no half-built table during a reload
  if (Dead()) return RPC_E_DISCONNECTED;
  // Unlike AddItems, a count of zero is refused here.
  if (dwCount == 0 || pItemArray == nullptr || ppValidationResults == nullptr || ppErrors == nullptr)
    return E_INVALIDARG;
  ResultArrays<OPCITEMRESULT> out;
  if (!out.Allocate(dwCount, true)) {
    out.Free();
    return E_OUTOFMEMORY;
  }
  HRESULT result = S_OK;
  for (DWORD i = 0; i < dwCount; ++i) {
    // A definition without an item ID names nothing; the others are still examined.
    const NodeRef node = pItemArray[i].szItemID == nullptr
                             ? nullptr
                             : engine_.FindNode(com::WideToUtf8(pItemArray[i].szItemID), -1);
    if (!node) {
      out.errors[i] = pItemArray[i].szItemID == nullptr ? OPC_E_INVALIDITEMID : OPC_E_UNKNOWNITEMID;
      result = S_FALSE;
      continue;
    }
    OPCITEMRESULT& r = out.results[i];
    r.vtCanonicalDataType = node->CanonicalType;
    r.dwAccessRights = node->AccessRights;
    // Blob fields are filled only when the client asks for them.
    if (bBlobUpdate) {
      r.dwBlobSize = node->BlobSize;
      r.pBlob = node->Blob;
    }
  }
  *ppValidationResults = out.results;
  *ppErrors = out.errors;
  return result;
}

STDMETHODIMP sOPCGroup::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (ppErrors == nullptr || (dwCount > 0 && phServer == nullptr)) return E_INVALIDARG;
  auto* errors = com::TaskMemAlloc<HRESULT>(dwCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  std::lock_guard lock(lock_);
  for (DWORD i = 0; i < dwCount; ++i) {
    // A handle listed twice is removed by its first occurrence; the second finds nothing and gets
    // OPC_E_INVALIDHANDLE.
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const auto& item) { return item->ServerHandle == phServer[i]; });
    if (found == items_.end()) {
      errors[i] = OPC_E_INVALIDHANDLE;
      result = S_FALSE;
      continue;
    }
    items_.erase(found);
    // The update clock stops when the last item leaves; AddItems restarts it for the next first
    // item.
    if (items_.empty()) updateClock_.Stop();
  }
  *ppErrors = errors;
  return result;
}

// Shared body: dead and argument checks, one error array, then the edit for each known handle
// under lock_. The edit gets the index so it can read the caller's parallel array; unknown handles
// get OPC_E_INVALIDHANDLE and make the result S_FALSE.
template <class Edit>
HRESULT sOPCGroup::EditItems(DWORD count, const OPCHANDLE* serverHandles, HRESULT** errors,
                             Edit edit) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (errors == nullptr || (count > 0 && serverHandles == nullptr)) return E_INVALIDARG;
  auto* out = com::TaskMemAlloc<HRESULT>(count);
  if (out == nullptr) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  std::lock_guard lock(lock_);
  for (DWORD i = 0; i < count; ++i) {
    if (sOPCItem* item = FindItemLocked(serverHandles[i])) {
      edit(*item, i);
    } else {
      out[i] = OPC_E_INVALIDHANDLE;
      result = S_FALSE;
    }
  }
  *errors = out;
  return result;
}

STDMETHODIMP sOPCGroup::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                       HRESULT** ppErrors) {
  return EditItems(dwCount, phServer, ppErrors,
                   [&](sOPCItem& item, DWORD) { item.Active = bActive != 0; });
}

STDMETHODIMP sOPCGroup::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                         HRESULT** ppErrors) {
  // The extra array is checked before EditItems, so a null phClient gets E_INVALIDARG even on a
  // discarded group.
  if (dwCount > 0 && phClient == nullptr) return E_INVALIDARG;
  return EditItems(dwCount, phServer, ppErrors,
                   [&](sOPCItem& item, DWORD i) { item.ClientHandle = phClient[i]; });
}

STDMETHODIMP sOPCGroup::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer,
                                     VARTYPE* pRequestedDatatypes, HRESULT** ppErrors) {
  if (dwCount > 0 && pRequestedDatatypes == nullptr) return E_INVALIDARG;
  return EditItems(dwCount, phServer, ppErrors,
                   [&](sOPCItem& item, DWORD i) { item.RequestedType = pRequestedDatatypes[i]; });
}

// riid is not looked at; the enumerator is created the same way whatever interface is asked for.
STDMETHODIMP sOPCGroup::CreateEnumerator(REFIID, IUnknown** ppUnk) {
  if (ppUnk == nullptr) return E_INVALIDARG;
  *ppUnk = nullptr;
  // *ppUnk is cleared first, so it is null on every failure and on S_FALSE.
  if (Dead()) return RPC_E_DISCONNECTED;
  auto snapshot = std::make_shared<sOPCItemEnumerator::Snapshot>();
  {
    std::lock_guard lock(lock_);
    // No items: S_FALSE and no enumerator.
    if (items_.empty()) return S_FALSE;
    snapshot->reserve(items_.size());
    // The snapshot copies each item's fields under lock_, so the enumerator shows the items as
    // they stood now, unaffected by later edits or removals.
    for (const auto& item : items_) {
      snapshot->push_back({item->AccessPath, engine_.ItemIdOf(*item->Node), item->Active, item->ClientHandle,
                           item->ServerHandle, item->Node->AccessRights, item->RequestedType,
                           item->Node->CanonicalType});
    }
  }
  com::ComPtr<sOPCItemEnumerator> enumerator = sOPCItemEnumerator::Create(std::move(snapshot));
  *ppUnk = enumerator->UnknownOf();
  static_cast<void>(enumerator.Detach());  // the reference now travels in *ppUnk
  return S_OK;
}

}  // namespace vanta
