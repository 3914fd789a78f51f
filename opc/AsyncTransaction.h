// A queued asynchronous transaction of a group (IOPCAsyncIO2 Read, Write, Refresh2) and the
// subscription pass, which the update thread runs like one.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "opc/OpcDa.h"

namespace vanta {

enum class TransactionKind : std::uint8_t { Read = 0, Write = 1, Refresh = 2, Subscription = 3 };

struct sOPCAsyncIO2 {
  sOPCAsyncIO2(TransactionKind kind, DWORD transactionId, DWORD source, DWORD cancelId)
      : Kind(kind), TransactionId(transactionId), Source(source), CancelId(cancelId) {}
  ~sOPCAsyncIO2() {
    for (VARIANT& v : WriteValues) VariantClear(&v);
  }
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
