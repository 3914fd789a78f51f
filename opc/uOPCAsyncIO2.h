// Queued asynchronous transactions of a group and the arrays one callback carries.
#pragma once

#include <atomic>
#include <vector>

#include "opc/OpcDa.h"

namespace vanta {

enum class TransactionKind : std::uint8_t { Read = 0, Write = 1, Refresh = 2, Subscription = 3 };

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

struct sOPCAsyncIO2 {
  sOPCAsyncIO2(TransactionKind kind, DWORD transactionId, DWORD source, DWORD cancelId)
      : Kind(kind), TransactionId(transactionId), Source(source), CancelId(cancelId) {}
  ~sOPCAsyncIO2();
  sOPCAsyncIO2(const sOPCAsyncIO2&) = delete;
  sOPCAsyncIO2& operator=(const sOPCAsyncIO2&) = delete;

  const TransactionKind Kind;
  const DWORD TransactionId;  // the client's; 0 for a subscription pass
  const DWORD Source;         // OPC_DS_CACHE or OPC_DS_DEVICE; 0 for a pass
  const DWORD CancelId;
  std::atomic<bool> Cancelled{false};
  std::vector<OPCHANDLE> ServerHandles;  // read and write
  std::vector<VARIANT> WriteValues;      // write; owned copies
};

}  // namespace vanta
