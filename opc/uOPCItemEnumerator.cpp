/*
 * Hands a group's item attributes to a client in batches from a shared, read-only list. Each
 * method takes the enumerator's lock, so concurrent calls on one enumerator advance a single
 * position. Next copies strings into task memory that the caller frees, Skip and Reset only move
 * the position, and Clone makes another enumerator over the same list.
 */
#include "opc/uOPCItemEnumerator.h"

#include <algorithm>


namespace vanta {
namespace {

// Releases the strings and variant of the first count entries, then the block itself, when a batch
// cannot be finished.
void FreeAttributes(OPCITEMATTRIBUTES* array, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    CoTaskMemFree(array[i].szAccessPath);
    CoTaskMemFree(array[i].szItemID);
    VariantClear(&array[i].vEUInfo);
  }
  CoTaskMemFree(array);
}

}  // namespace

STDMETHODIMP sOPCItemEnumerator::Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray,
                                      ULONG* pceltFetched) {
  if (ppItemArray == nullptr || pceltFetched == nullptr) return E_INVALIDARG;
  *ppItemArray = nullptr;
  *pceltFetched = 0;
  // A zero count returns out-of-range rather than an empty success.
  if (celt == 0) return RPC_X_ENUM_VALUE_OUT_OF_RANGE;
  std::lock_guard lock(lock_);
  if (position_ >= items_->size()) return RPC_X_ENUM_VALUE_OUT_OF_RANGE;
  // Only as many entries as the list can still give: a huge count must not allocate a huge block.
  const std::size_t n = std::min<std::size_t>(celt, items_->size() - position_);
  auto* array = com::TaskMemAlloc<OPCITEMATTRIBUTES>(n);
  if (array == nullptr) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < n; ++i) {
    const ItemAttributes& item = (*items_)[position_ + i];
    OPCITEMATTRIBUTES& out = array[i];
    out.szAccessPath = com::TaskMemStringFromUtf8(item.accessPath);
    out.szItemID = com::TaskMemStringFromUtf8(item.itemId);
    if (out.szAccessPath == nullptr || out.szItemID == nullptr) {
      // i+1 includes the entry whose copy failed, and the position stays put, so a retry sees the
      // same items.
      FreeAttributes(array, i + 1);
      return E_OUTOFMEMORY;
    }
    // -1 is VARIANT_TRUE.
    out.bActive = item.active ? -1 : 0;
    out.hClient = item.clientHandle;
    out.hServer = item.serverHandle;
    out.dwAccessRights = item.accessRights;
    out.vtRequestedDataType = item.requestedType;
    out.vtCanonicalDataType = item.canonicalType;
    out.dwEUType = OPC_NOENUM;
  }
  position_ += n;
  *ppItemArray = array;
  *pceltFetched = static_cast<ULONG>(n);
  return n == celt ? S_OK : S_FALSE;
}

STDMETHODIMP sOPCItemEnumerator::Skip(ULONG celt) {
  std::lock_guard lock(lock_);
  // At position 8 of 10, skipping 5 stops at the end and returns S_FALSE.
  if (position_ + celt > items_->size()) {
    position_ = items_->size();
    return S_FALSE;
  }
  position_ += celt;
  return S_OK;
}

STDMETHODIMP sOPCItemEnumerator::Reset() {
  std::lock_guard lock(lock_);
  position_ = 0;
  return S_OK;
}

STDMETHODIMP sOPCItemEnumerator::Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) {
  if (ppEnumItemAttributes == nullptr) return E_INVALIDARG;
  *ppEnumItemAttributes = nullptr;
  // Any exception from Create is turned into an HRESULT so it does not cross the COM boundary.
  try {
    *ppEnumItemAttributes = Create(items_).Detach();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace vanta
