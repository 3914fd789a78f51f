/*
 * Owns the task-memory arrays of one group callback and clears a queued write's value copies. Init
 * first releases anything held, then allocates every array for count entries; if any allocation
 * fails it frees them all, so the object is either fully allocated or empty.
 */
#include "opc/uOPCAsyncIO2.h"

#include "opc/uGlobals.h"

namespace vanta {

CallbackArrays::~CallbackArrays() { Free(); }

bool CallbackArrays::Init(DWORD n, bool withValues) {
  Free();
  count = n;
  clientHandles = TaskMemAlloc<OPCHANDLE>(n);
  errors = TaskMemAlloc<HRESULT>(n);
  bool ok = clientHandles != nullptr && errors != nullptr;
  if (withValues) {
    values = TaskMemAlloc<VARIANT>(n);  // zero-filled: every VARIANT starts VT_EMPTY
    qualities = TaskMemAlloc<WORD>(n);
    timeStamps = TaskMemAlloc<FILETIME>(n);
    ok = ok && values != nullptr && qualities != nullptr && timeStamps != nullptr;
  }
  if (!ok) Free();
  return ok;
}

HRESULT CallbackArrays::MasterQuality() const {
  for (DWORD i = 0; i < count; ++i) {
    // Only the bits under OPC_QUALITY_MASK are compared; qualities exists only after Init with
    // values.
    if ((qualities[i] & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD) return S_FALSE;
  }
  return S_OK;
}

void CallbackArrays::Free() {
  if (values != nullptr) {
    // The VARIANTs are cleared before their array is freed, so contents they own are released too.
    for (DWORD i = 0; i < count; ++i) VariantClear(&values[i]);
  }
  for (void* block : {static_cast<void*>(clientHandles), static_cast<void*>(values),
                      static_cast<void*>(qualities), static_cast<void*>(timeStamps),
                      static_cast<void*>(errors)}) {
    // CoTaskMemFree ignores null, so arrays that were never allocated need no check.
    CoTaskMemFree(block);
  }
  clientHandles = nullptr;
  values = nullptr;
  qualities = nullptr;
  timeStamps = nullptr;
  errors = nullptr;
  count = 0;
}

sOPCAsyncIO2::~sOPCAsyncIO2() {
  for (VARIANT& v : WriteValues) VariantClear(&v);
}

}  // namespace vanta
