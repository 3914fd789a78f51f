// sOPCGroup's asynchronous I/O (IOPCAsyncIO2): the queue of transactions and their execution on
// the update thread, refreshes and subscription passes included, with the calls of the client.
#include <algorithm>

#include "opc/Group.h"
#include "opc/Handles.h"
#include "opc/uLogging.h"
#include "opc/uOPC.h"
#include "platform/com/FileTime.h"

namespace vanta {
namespace {

// How many items ahead a pass asks for the memory of the nodes it reads (twice as many for the
// items themselves): a few hundred nanoseconds of work ahead, the time memory takes to answer.
constexpr std::size_t kAhead = 8;

}  // namespace

// Marks the update thread as calling its client, then looks whether the group was discarded
// meanwhile. Discard marks the group dead before it looks at the mark, so one of the two always
// sees the other: either the call is not made, or Discard does not wait for a thread that is
// inside it (the client may call back into the server, which may be waiting for Discard).
class sOPCGroup::ClientCallScope {
 public:
  explicit ClientCallScope(sOPCGroup& group) : group_(group) {
    group_.inClientCall_ = true;
    entered_ = !group_.Dead();
  }
  ~ClientCallScope() { group_.inClientCall_ = false; }
  ClientCallScope(const ClientCallScope&) = delete;
  ClientCallScope& operator=(const ClientCallScope&) = delete;

  bool Entered() const { return entered_; }

 private:
  sOPCGroup& group_;
  bool entered_ = false;
};

// --- IOPCAsyncIO2 --------------------------------------------------------------------------------

HRESULT sOPCGroup::QueueTransaction(std::unique_ptr<sOPCAsyncIO2> transaction, DWORD* cancelId) {
  *cancelId = transaction->CancelId;
  {
    std::lock_guard lock(lock_);
    pending_.push_back(std::move(transaction));
  }
  WakeUpdateThread();
  return S_OK;
}

STDMETHODIMP sOPCGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                             DWORD* pdwCancelID, HRESULT** ppErrors) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (!dataCallbackPoint_.Sink()) return CONNECT_E_NOCONNECTION;
  if (dwCount == 0 || dwTransactionID == 0 || phServer == nullptr || pdwCancelID == nullptr ||
      ppErrors == nullptr)
    return E_INVALIDARG;
  auto* errors = com::TaskMemAlloc<HRESULT>(dwCount);  // all S_OK: handles are checked on execution
  if (errors == nullptr) return E_OUTOFMEMORY;
  auto transaction = std::make_unique<sOPCAsyncIO2>(TransactionKind::Read, dwTransactionID,
                                                    OPC_DS_DEVICE, CreateHandles().NextCancelId());
  transaction->ServerHandles.assign(phServer, phServer + dwCount);
  *ppErrors = errors;
  return QueueTransaction(std::move(transaction), pdwCancelID);
}

STDMETHODIMP sOPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                              DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (!dataCallbackPoint_.Sink()) return CONNECT_E_NOCONNECTION;
  if (dwCount == 0 || dwTransactionID == 0 || phServer == nullptr || pItemValues == nullptr ||
      pdwCancelID == nullptr || ppErrors == nullptr)
    return E_INVALIDARG;
  auto* errors = com::TaskMemAlloc<HRESULT>(dwCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  auto transaction = std::make_unique<sOPCAsyncIO2>(TransactionKind::Write, dwTransactionID,
                                                    OPC_DS_DEVICE, CreateHandles().NextCancelId());
  transaction->ServerHandles.assign(phServer, phServer + dwCount);
  transaction->WriteValues.resize(dwCount);
  for (DWORD i = 0; i < dwCount; ++i) {
    VariantInit(&transaction->WriteValues[i]);
    VariantCopy(&transaction->WriteValues[i], &pItemValues[i]);
  }
  *ppErrors = errors;
  return QueueTransaction(std::move(transaction), pdwCancelID);
}

STDMETHODIMP sOPCGroup::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID,
                                 DWORD* pdwCancelID) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (!dataCallbackPoint_.Sink()) return CONNECT_E_NOCONNECTION;
  if (dwTransactionID == 0 || pdwCancelID == nullptr) return E_INVALIDARG;
  {
    std::lock_guard lock(lock_);
    const bool anyActive =
        std::any_of(items_.begin(), items_.end(), [](const auto& item) { return item->Active; });
    if (!state_.active || !anyActive) return E_FAIL;
  }
  return QueueTransaction(std::make_unique<sOPCAsyncIO2>(TransactionKind::Refresh, dwTransactionID,
                                                         dwSource, CreateHandles().NextCancelId()),
                          pdwCancelID);
}

STDMETHODIMP sOPCGroup::Cancel2(DWORD dwCancelID) {
  if (Dead()) return RPC_E_DISCONNECTED;
  std::lock_guard lock(lock_);
  for (const auto& transaction : pending_) {
    if (transaction->CancelId == dwCancelID) {
      transaction->Cancelled = true;
      return S_OK;
    }
  }
  return E_FAIL;
}

STDMETHODIMP sOPCGroup::SetEnable(BOOL bEnable) {
  if (Dead()) return RPC_E_DISCONNECTED;
  callbacksEnabled_ = bEnable != 0;
  return S_OK;
}

STDMETHODIMP sOPCGroup::GetEnable(BOOL* pbEnable) {
  if (pbEnable == nullptr) return E_INVALIDARG;
  if (Dead()) return RPC_E_DISCONNECTED;
  *pbEnable = ToBool(callbacksEnabled_);
  return S_OK;
}

void sOPCGroup::Execute(sOPCAsyncIO2& transaction, bool notify) {
  if (transaction.Cancelled) return;
  switch (transaction.Kind) {
    case TransactionKind::Read:
      ExecuteRead(transaction, notify);
      break;
    case TransactionKind::Write:
      ExecuteWrite(transaction, notify);
      break;
    default:
      ExecuteRefresh(transaction, notify);
      break;
  }
}

template <class Serve>
bool sOPCGroup::ServeItems(const sOPCAsyncIO2& transaction, DWORD right, CallbackArrays& arrays,
                           ServedItems& served, const char* label, Serve serve) {
  const DWORD count = static_cast<DWORD>(transaction.ServerHandles.size());
  try {
    std::lock_guard lock(lock_);
    served.group = state_.clientHandle;
    if (!arrays.Init(count, right == OPC_READABLE)) {
      Log("sOPCAsyncIO2.Init: out of memory");
      return false;
    }
    for (DWORD i = 0; i < count; ++i) {
      sOPCItem* item = FindItemLocked(transaction.ServerHandles[i]);
      arrays.errors[i] = ItemError(item, right, true);
      if (arrays.errors[i] == S_OK) {
        arrays.clientHandles[i] = item->ClientHandle;
        serve(*item, i);
        ++served.count;
      } else {
        // An inactive item is reported out of service; the others have no quality to give.
        if (arrays.errors[i] == E_FAIL && arrays.qualities != nullptr) {
          arrays.qualities[i] = OPC_QUALITY_OUT_OF_SERVICE;
        }
        served.masterError = S_FALSE;
      }
    }
    return true;
  } catch (...) {
    LogException(label);
    return false;
  }
}

template <class Call>
void sOPCGroup::CallClient(bool notify, bool anything, Call call) {
  if (!notify) return;
  const auto callback = dataCallbackPoint_.SinkAs<IOPCDataCallback>();
  if (!callback) return;
  TouchOwner();
  if (!anything) return;
  const ClientCallScope inCall(*this);
  if (!inCall.Entered()) return;
  call(*callback);
}

void sOPCGroup::ExecuteRead(sOPCAsyncIO2& transaction, bool notify) {
  CallbackArrays arrays;
  ServedItems served;
  com::StampConverter stamps;  // one look at TZ for all the items' time stamps
  const bool ran = ServeItems(transaction, OPC_READABLE, arrays, served, "sOPCAsyncIO2.Read",
                              [&](sOPCItem& item, DWORD i) {
                                const TDateTime stamp =
                                    ValueFor(item, transaction.Source, &arrays.values[i]);
                                arrays.timeStamps[i] = stamps.ToFileTime(stamp);
                                arrays.qualities[i] = item.Quality;
                              });
  if (!ran) return;
  CallClient(notify, served.count > 0, [&](IOPCDataCallback& callback) {
    callback.OnReadComplete(transaction.TransactionId, served.group, arrays.MasterQuality(),
                            served.masterError, arrays.count, arrays.clientHandles, arrays.values,
                            arrays.qualities, arrays.timeStamps, arrays.errors);
  });
}

void sOPCGroup::ExecuteWrite(sOPCAsyncIO2& transaction, bool notify) {
  CallbackArrays arrays;
  ServedItems served;
  const bool ran = ServeItems(transaction, OPC_WRITEABLE, arrays, served, "sOPCAsyncIO2.Write",
                              [&](sOPCItem& item, DWORD i) {
                                WriteItem(item, transaction.WriteValues[i]);
                              });
  if (!ran) return;
  CallClient(notify, served.count > 0, [&](IOPCDataCallback& callback) {
    callback.OnWriteComplete(transaction.TransactionId, served.group, served.masterError,
                             arrays.count, arrays.clientHandles, arrays.errors);
  });
}

void sOPCGroup::ExecuteRefresh(sOPCAsyncIO2& transaction, bool notify) {
  const bool pass = transaction.Kind == TransactionKind::Subscription;
  CallbackArrays arrays;
  OPCHANDLE groupHandle;
  HRESULT masterQuality;
  {
    std::lock_guard lock(lock_);
    groupHandle = state_.clientHandle;
    // Each readable active item is read (from the device for a pass or a refresh from it) into
    // the next slot of the arrays, which are sized for every item of the group; a pass keeps it
    // only when its time stamp has moved since it was last sent. One value lock for a run of
    // neighbouring nodes (a stripe), and the host's read handlers held once for the whole pass.
    // The items are looked at once: with thousands of them, a first look to count the readable
    // ones cost as much again in memory traffic as the slots it saved.
    if (items_.empty()) return;
    if (!arrays.InitUnfilled(static_cast<DWORD>(items_.size()))) {
      Log("sOPCAsyncIO2.Init: out of memory");
      return;
    }
    const DWORD source = pass ? OPC_DS_DEVICE : transaction.Source;
    // The slots filled so far, and whether every quality sent is good, in locals: a count kept
    // in the arrays would be read and written back for every item, since the stores into the
    // arrays may alias it; and the qualities need no second walk for the master quality.
    DWORD kept = 0;
    bool allGood = true;
    const auto handlers = engine_.ReadHandlers();
    com::StampConverter stamps;  // one look at TZ for all the items' time stamps
    HeldStripe stripe;  // one lock for a run of neighbouring nodes (see ValueLockStripe)
    const std::size_t count = items_.size();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& item = items_[i];
      // The memory of the items and nodes a few steps ahead is asked for now, so that it has
      // arrived when the walk gets there: a pass runs a second after the last, by when neither
      // is in the core's caches any more, and waiting for each in turn was most of its time.
      if (i + 2 * kAhead < count) __builtin_prefetch(items_[i + 2 * kAhead].get());
      if (i + kAhead < count) __builtin_prefetch(items_[i + kAhead]->Node.get());
      if (!item->Active || (item->Node->AccessRights & OPC_READABLE) == 0) continue;
      stripe.Hold(item->Node->ValueLock);
      const DWORD k = kept;  // the next free slot
      VARIANT& value = arrays.values[k];
      value.vt = VT_EMPTY;
      const TDateTime stamp = ValueForHeld(*item, source, &value);
      if (pass && item->LastSent == stamp) {
        VariantClear(&value);  // the slot goes to the next item
        continue;
      }
      if (pass) item->LastSent = stamp;
      if (!IsPlainVarType(value.vt)) arrays.valuesOwn = true;
      arrays.qualities[k] = item->Quality;
      allGood = allGood && IsGoodQuality(item->Quality);
      arrays.timeStamps[k] = stamps.ToFileTime(stamp);
      arrays.clientHandles[k] = item->ClientHandle;
      arrays.errors[k] = S_OK;
      ++kept;
    }
    arrays.count = kept;
    if (kept == 0) return;
    masterQuality = allGood ? S_OK : S_FALSE;
  }
  try {
    CallClient(notify, true, [&](IOPCDataCallback& callback) {
      callback.OnDataChange(transaction.TransactionId, groupHandle, masterQuality, S_OK,
                            arrays.count, arrays.clientHandles, arrays.values, arrays.qualities,
                            arrays.timeStamps, arrays.errors);
    });
  } catch (...) {
    LogException("sOPCAsyncIO2.Refresh");
  }
}

}  // namespace vanta
