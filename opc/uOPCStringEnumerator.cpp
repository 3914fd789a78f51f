/*
 * Builds the OPC form of the string enumerator from UTF-8 names and changes only its argument
 * checks, end-of-list answers and clone position. Next still fetches through the base class's
 * locked Fetch, and Clone shares the same immutable name list but starts again at position zero.
 */
#include "opc/uOPCStringEnumerator.h"

#include "platform/com/Text.h"

namespace vanta {

com::ComPtr<sOPCStringEnumerator> sOPCStringEnumerator::Create(
    const std::vector<std::string>& utf8Names) {
  Names names;
  names.reserve(utf8Names.size());
  for (const std::string& name : utf8Names) names.push_back(com::Utf8ToWide(name));
  return com::Adopt(new sOPCStringEnumerator(std::make_shared<const Names>(std::move(names)), 0));
}

STDMETHODIMP sOPCStringEnumerator::Next(ULONG count, LPOLESTR* items, ULONG* fetched) {
  // The cast makes count 0, and counts above LONG_MAX (which read as negative), answer the
  // out-of-range code before any pointer is checked.
  if (static_cast<LONG>(count) <= 0) return RPC_X_ENUM_VALUE_OUT_OF_RANGE;
  if (fetched == nullptr || items == nullptr) return E_INVALIDARG;
  *fetched = 0;
  ULONG n = 0;
  const HRESULT hr = Fetch(count, items, n);
  if (FAILED(hr)) return hr;
  if (n == 0) return RPC_X_ENUM_VALUE_OUT_OF_RANGE;  // the position was at the end
  *fetched = n;
  // A partial batch (5 asked with 3 left) sets fetched to 3 and answers S_FALSE. The next call
  // then finds n == 0.
  return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP sOPCStringEnumerator::Clone(IEnumString** clone) {
  if (clone == nullptr) return E_INVALIDARG;
  *clone = nullptr;
  try {
    *clone = com::Adopt(new sOPCStringEnumerator(SharedNames(), 0)).Detach();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace vanta
