/*
 * Allocates and frees the task-memory arrays carried by one OPC data callback. Init allocates a
 * fixed count of zero-filled arrays. InitUnfilled allocates slots that the caller fills and
 * counts. Both call Free first, so one object can be filled again and again. Free clears the
 * values that own something, gives back every block, and resets to count 0 with valuesOwn true;
 * the destructor runs it too.
 */
#include "opc/CallbackArrays.h"

namespace vanta {

CallbackArrays::~CallbackArrays() { Free(); }

bool CallbackArrays::Init(DWORD n, bool withValues) {
  Free();
  count = n;
  clientHandles = com::TaskMemAlloc<OPCHANDLE>(n);
  errors = com::TaskMemAlloc<HRESULT>(n);
  // For a write, withValues is false and values, qualities and timeStamps stay null.
  bool ok = clientHandles != nullptr && errors != nullptr;
  if (withValues) {
    values = com::TaskMemAlloc<VARIANT>(n);  // zero-filled: every VARIANT starts VT_EMPTY
    qualities = com::TaskMemAlloc<WORD>(n);
    timeStamps = com::TaskMemAlloc<FILETIME>(n);
    ok = ok && values != nullptr && qualities != nullptr && timeStamps != nullptr;
  }
  // If any allocation fails, the blocks that did succeed are freed as well, so false leaves the
  // object empty with count 0.
  if (!ok) Free();
  return ok;
}

bool CallbackArrays::InitUnfilled(DWORD capacity) {
  Free();
  clientHandles = com::TaskMemAllocUnfilled<OPCHANDLE>(capacity);
  errors = com::TaskMemAllocUnfilled<HRESULT>(capacity);
  values = com::TaskMemAllocUnfilled<VARIANT>(capacity);
  qualities = com::TaskMemAllocUnfilled<WORD>(capacity);
  timeStamps = com::TaskMemAllocUnfilled<FILETIME>(capacity);
  // The slots hold arbitrary bytes until the caller fills them. Free therefore looks at values
  // only after the caller sets valuesOwn, and only up to count.
  valuesOwn = false;
  const bool ok = clientHandles != nullptr && errors != nullptr && values != nullptr &&
                  qualities != nullptr && timeStamps != nullptr;
  if (!ok) Free();
  return ok;
}

HRESULT CallbackArrays::MasterQuality() const {
  // Only the first count slots are checked, so count 0 gives S_OK. For qualities good, good, bad,
  // the loop returns S_FALSE at the third.
  for (DWORD i = 0; i < count; ++i) {
    if (!IsGoodQuality(qualities[i])) return S_FALSE;
  }
  return S_OK;
}

void CallbackArrays::Free() {
  // Only values that own something are cleared: the memory goes right after, and writing every
  // plain value empty would dirty all of it first.
  for (DWORD i = 0; valuesOwn && values != nullptr && i < count; ++i) {
    if (!IsPlainVarType(values[i].vt)) VariantClear(&values[i]);
  }
  for (void* block : {static_cast<void*>(clientHandles), static_cast<void*>(values),
                      static_cast<void*>(qualities), static_cast<void*>(timeStamps),
                      static_cast<void*>(errors)}) {
    // CoTaskMemFree does nothing for a null pointer, so blocks that were never allocated need no
    // special case.
    CoTaskMemFree(block);
  }
  clientHandles = nullptr;
  values = nullptr;
  qualities = nullptr;
  timeStamps = nullptr;
  errors = nullptr;
  count = 0;
  // valuesOwn returns to its default so that a later Init frees its values by looking at them.
  valuesOwn = true;
}

}  // namespace vanta
