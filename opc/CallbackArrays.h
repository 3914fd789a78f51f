// The arrays one data callback of a group carries (OnDataChange, OnReadComplete,
// OnWriteComplete).
#pragma once

#include "opc/OpcDa.h"

namespace vanta {

// Whether a quality counts as good for a callback's master quality.
inline bool IsGoodQuality(WORD quality) {
  return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
}

// The result arrays of one callback, in task memory. They exist while the transaction executes
// and are freed (values cleared first) when the callback has returned.
class CallbackArrays {
 public:
  CallbackArrays() = default;
  ~CallbackArrays();
  CallbackArrays(const CallbackArrays&) = delete;
  CallbackArrays& operator=(const CallbackArrays&) = delete;

  // Allocates every array (without values, qualities and time stamps for a write), zero-filled:
  // every value VT_EMPTY, every error S_OK. False, with nothing kept, when memory runs out.
  bool Init(DWORD count, bool withValues);
  // Allocates the arrays of a data change for up to `capacity` slots, unfilled: the caller fills
  // each slot it keeps, from the first on, and counts it in `count` (0 at first), marking a value
  // that owns something in `valuesOwn`. A subscription pass writes each slot it sends anyway, and
  // filling all of them first cost it as much as a tenth of its time.
  bool InitUnfilled(DWORD capacity);

  DWORD count = 0;
  OPCHANDLE* clientHandles = nullptr;
  VARIANT* values = nullptr;
  WORD* qualities = nullptr;
  FILETIME* timeStamps = nullptr;
  HRESULT* errors = nullptr;
  // Whether a value may own something (a text, an array) that must be given back before the
  // arrays are freed; when none does, freeing them needs no look at the values.
  bool valuesOwn = true;

  // S_OK when every quality is good (IsGoodQuality), otherwise S_FALSE.
  HRESULT MasterQuality() const;

 private:
  void Free();
};

}  // namespace vanta
