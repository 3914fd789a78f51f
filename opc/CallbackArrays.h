// The arrays one data callback of a group carries (OnDataChange, OnReadComplete,
// OnWriteComplete).
#pragma once

#include "opc/OpcDa.h"

namespace vanta {

// The result arrays of one callback, in task memory. They exist while the transaction executes
// and are freed (values cleared first) when the callback has returned.
class CallbackArrays {
 public:
  CallbackArrays() = default;
  ~CallbackArrays();
  CallbackArrays(const CallbackArrays&) = delete;
  CallbackArrays& operator=(const CallbackArrays&) = delete;

  // Allocates every array (without values, qualities and time stamps for a write); false, with
  // nothing kept, when memory runs out.
  bool Init(DWORD count, bool withValues);

  DWORD count = 0;
  OPCHANDLE* clientHandles = nullptr;
  VARIANT* values = nullptr;
  WORD* qualities = nullptr;
  FILETIME* timeStamps = nullptr;
  HRESULT* errors = nullptr;

  // S_OK when every quality is good, otherwise S_FALSE.
  HRESULT MasterQuality() const;

 private:
  void Free();
};

}  // namespace vanta
