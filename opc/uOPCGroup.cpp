/*
 * Implements one OPC group: its items, each pointing at a node of the engine's table, its state,
 * synchronous reads and writes, and asynchronous transactions answered through an IOPCDataCallback
 * sink. Each group has its own update thread, which wakes every 20 ms and runs queued Read, Write
 * and Refresh2 transactions one by one. Once the update rate has elapsed, the thread also runs a
 * subscription pass that sends only values whose time stamp changed. lock_ guards state, items and
 * the queue, while each node's ValueLock guards its value, quality and time stamp; host access
 * goes through ValueFor and WriteItem. Discard stops the thread and clears everything, after which
 * the calls that check Dead() answer RPC_E_DISCONNECTED; the group reaches its server only through
 * the owner link, under that link's lock.
 */
#include "opc/uOPCGroup.h"

#include <algorithm>
#include <chrono>

#include "opc/uGlobals.h"
#include "opc/uLogging.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "opc/uOPCItemEnumerator.h"
#include "platform/com/Text.h"

namespace vanta {
namespace {

// Period of the update thread: queued transactions are served, and the subscription timer checked,
// once per wake-up.
constexpr auto kTickInterval = std::chrono::milliseconds(20);
// Requested update rates below this are revised to kRevisedRate.
constexpr DWORD kMinimumRate = 50;
constexpr DWORD kRevisedRate = 100;

// TRUE is handed out as -1 (all bits set) for the active, public and enabled flags.
BOOL ToBool(bool value) { return value ? -1 : 0; }

// Why an item a read or write names cannot be served with `right` (OPC_READABLE or
// OPC_WRITEABLE): an unknown handle, a missing access right, or for queued transactions, which
// serve active items only, an inactive item. S_OK when it can.
HRESULT ItemError(const sOPCItem* item, DWORD right, bool activeOnly) {
  if (item == nullptr) return OPC_E_INVALIDHANDLE;
  // The checks run in this order. Example: an inactive item without write rights in a queued write
  // reports E_FAIL, not OPC_E_BADRIGHTS.
  if (activeOnly && !item->Active) return E_FAIL;
  if ((item->Node->AccessRights & right) == 0) return OPC_E_BADRIGHTS;
  return S_OK;
}

// The two result arrays most item calls return; both freed unless handed to the client.
template <class Result>
struct ResultArrays {
  // Both pointers start null, so Free is harmless after an Allocate that failed part way.
  Result* results = nullptr;
  HRESULT* errors = nullptr;

  // On failure one array may already exist, so callers then call Free. With withResults false only
  // the errors array is allocated.
  bool Allocate(DWORD count, bool withResults) {
    errors = TaskMemAlloc<HRESULT>(count);
    if (withResults) results = TaskMemAlloc<Result>(count);
    return errors != nullptr && (!withResults || results != nullptr);
  }
  // Nulls both pointers, so a second Free does nothing.
  void Free() {
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    results = nullptr;
    errors = nullptr;
  }
};

}  // namespace

// Example: 30 and 0 become 100, while 50 and 1000 stay as requested.
DWORD ReviseUpdateRate(DWORD requested) {
  return requested >= kMinimumRate ? requested : kRevisedRate;
}

com::ComPtr<sOPCGroup> sOPCGroup::Create(sOPC& engine, std::shared_ptr<sOwnerLink> owner) {
  com::ComPtr<sOPCGroup> group = ComObject::Create(engine, std::move(owner));
  // threadLock_ is held while the thread starts. Discard takes the same lock to move thread_ out,
  // so it always sees the started thread.
  std::lock_guard lock(group->threadLock_);
  // The thread holds its own ComPtr to the group, keeping it alive until ThreadMain returns even
  // after the client and server release theirs.
  group->thread_ = std::thread(&sOPCGroup::ThreadMain, group);
  return group;
}

sOPCGroup::sOPCGroup(sOPC& engine, std::shared_ptr<sOwnerLink> owner)
    : engine_(engine),
      owner_(std::move(owner)),
      serverHandle_(CreateHandles().NextGroupHandle()),
      dataCallbackPoint_(*this, IID_IOPCDataCallback) {
  Log("init OPC Group");
}

sOPCGroup::~sOPCGroup() { Log("destroy OPC Group"); }

// Runs on the group's own thread until Discard sets stop_.
void sOPCGroup::ThreadMain(com::ComPtr<sOPCGroup> self) {
  sOPCGroup& group = *self;
  for (;;) {
    {
      std::unique_lock lock(group.threadLock_);
      // With a predicate, wait_for returns true as soon as stop_ is set and notified, otherwise
      // false after 20 ms. Tick then runs without threadLock_ held.
      if (group.wake_.wait_for(lock, kTickInterval, [&] { return group.stop_; })) break;
    }
    group.Tick();
  }
}

// Marks the update thread as calling its client, then looks whether the group was discarded
// meanwhile. Discard marks the group dead before it looks at the mark, so one of the two always
// sees the other: either the call is not made, or Discard does not wait for a thread that is
// inside it (the client may call back into the server, which may be waiting for Discard).
class sOPCGroup::ClientCallScope {
 public:
  explicit ClientCallScope(sOPCGroup& group) : group_(group) {
    // The mark is set before the dead check. In the other order, Discard could miss a call that is
    // already on its way to the client.
    group_.inClientCall_ = true;
    entered_ = !group_.Dead();
  }
  // Cleared when the scope ends, whether or not the call was entered.
  ~ClientCallScope() { group_.inClientCall_ = false; }
  ClientCallScope(const ClientCallScope&) = delete;
  ClientCallScope& operator=(const ClientCallScope&) = delete;

  bool Entered() const { return entered_; }

 private:
  sOPCGroup& group_;
  bool entered_ = false;
};

void sOPCGroup::Discard() {
  // Only the first call goes on; later calls, and every Dead() check, see the group as dead.
  if (dead_.exchange(true)) return;
  std::thread thread;
  {
    std::lock_guard lock(threadLock_);
    // stop_ and the thread are handled under threadLock_, the lock Create held while storing
    // thread_.
    stop_ = true;
    thread = std::move(thread_);
  }
  // Wakes the thread from its 20 ms wait so it notices stop_ at once.
  wake_.notify_all();
  if (thread.joinable()) {
    // From inside this group's own callback the thread cannot be waited for; it ends by itself
    // once the tick has unwound and its reference keeps the group alive until then.
    if (thread.get_id() == std::this_thread::get_id() || inClientCall_) {
      // A detached thread keeps the group alive through its own ComPtr until it returns.
      thread.detach();
    } else {
      // Joining from any other thread waits for a running tick to finish, so the clearing below
      // cannot overlap with it.
      thread.join();
    }
  }
  dataCallbackPoint_.Disconnect();
  std::lock_guard lock(lock_);
  // Items, queued transactions and the update timer are cleared under lock_, so a later
  // subscription check finds no running timer.
  items_.clear();
  pending_.clear();
  updateClock_.Stop();
}

std::string sOPCGroup::Name() const {
  std::lock_guard lock(lock_);
  return state_.name;
}

bool sOPCGroup::IsPublic() const {
  std::lock_guard lock(lock_);
  return public_;
}

void sOPCGroup::SetInitialState(const State& state) {
  std::lock_guard lock(lock_);
  state_ = state;
}

void sOPCGroup::CopyInto(sOPCGroup& clone, const std::string& name) const {
  // scoped_lock takes both locks without a fixed order, so two groups cloned into each other at
  // once cannot deadlock.
  std::scoped_lock lock(lock_, clone.lock_);
  clone.state_ = state_;
  clone.state_.name = name;
  // The clone starts inactive and private whatever the source's state. Its items keep their node,
  // access path, activity, client handle, requested type and quality.
  clone.state_.active = false;
  clone.public_ = false;
  clone.callbacksEnabled_ = callbacksEnabled_.load();
  for (const auto& item : items_) {
    // Each copied item gets a fresh server handle.
    clone.items_.push_back(std::make_unique<sOPCItem>(
        item->Node, item->AccessPath, item->Active, item->ClientHandle, item->RequestedType,
        CreateHandles().NextItemHandle(), item->Quality));
  }
  // The update timer runs only while a group has items, as in AddItems and RemoveItems.
  if (!clone.items_.empty()) clone.updateClock_.Start();
}

// Linear search by server handle; returns null for a handle not in this group. lock_ must be held.
sOPCItem* sOPCGroup::FindItemLocked(OPCHANDLE serverHandle) const {
  for (const auto& item : items_) {
    if (item->ServerHandle == serverHandle) return item.get();
  }
  return nullptr;
}

TDateTime sOPCGroup::ValueFor(sOPCItem& item, DWORD source, VARIANT* value) {
  sOPCNode& node = *item.Node;
  {
    std::lock_guard lock(node.ValueLock);
    // The first request on a node always asks the host, whatever source the client named.
    if (!node.Touched) {
      node.Touched = true;
      source = OPC_DS_DEVICE;
    }
    // From the cache, an active item takes the node's quality and an inactive one is out of
    // service. A cache read of an already touched node never reaches the host.
    if (source == OPC_DS_CACHE) item.Quality = item.Active ? node.Quality : OPC_QUALITY_OUT_OF_SERVICE;
  }
  // ValueLock is released around the host read. The caller may still hold lock_: Read, ServeItems
  // and ExecuteRefresh all do.
  if (source == OPC_DS_DEVICE) engine_.ItemRead(node, item.AccessPath, item.RequestedType);
  std::lock_guard lock(node.ValueLock);
  if (source == OPC_DS_DEVICE) item.Quality = node.Quality;
  // value may be null when only the host read and the quality are wanted, as in ExecuteRefresh's
  // first loop.
  if (value != nullptr) VariantCopy(value, &node.Value);
  // The node's time stamp, read under ValueLock.
  return node.TimeStamp;
}

void sOPCGroup::WriteItem(sOPCItem& item, const VARIANT& value) {
  // Same order as a device read: first the engine write, then the item takes the node's quality
  // under ValueLock.
  engine_.ItemWrite(*item.Node, value, item.RequestedType, item.AccessPath);
  std::lock_guard lock(item.Node->ValueLock);
  item.Quality = item.Node->Quality;
}

// Stores the current time in the owner link shared with the server, which GetStatus reports as the
// last update time.
void sOPCGroup::TouchOwner() { owner_->lastUpdateTime.store(engine_.clock().Now()); }

// --- IOPCItemMgt ---------------------------------------------------------------------------------

STDMETHODIMP sOPCGroup::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray,
                                 OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) {
  // Items are either added before a reload discards this group, or looked up in the new table.
  const auto stable = engine_.HoldAddressSpace();
  // Checked after HoldAddressSpace, so a group that a reload has discarded is caught here.
  if (Dead()) return RPC_E_DISCONNECTED;
  // Zero items with a null array is allowed; the result arrays are still allocated.
  if (ppAddResults == nullptr || ppErrors == nullptr || (dwCount > 0 && pItemArray == nullptr))
    return E_INVALIDARG;
  ResultArrays<OPCITEMRESULT> out;
  if (!out.Allocate(dwCount, true)) {
    out.Free();
    return E_OUTOFMEMORY;
  }
  // The table lookups come first, outside the group's lock; then the items join in one step.
  std::vector<NodeRef> nodes(dwCount);
  for (DWORD i = 0; i < dwCount; ++i) {
    // An entry without an item ID keeps an empty NodeRef and is reported as unknown below.
    if (pItemArray[i].szItemID != nullptr)
      nodes[i] = engine_.FindNode(com::WideToUtf8(pItemArray[i].szItemID), -1);
  }
  HRESULT result = S_OK;
  // lock_ is held for the rest of the call; each node's ValueLock is taken only briefly inside it,
  // for the initial quality.
  std::lock_guard lock(lock_);
  for (DWORD i = 0; i < dwCount; ++i) {
    if (!nodes[i]) {
      out.errors[i] = OPC_E_UNKNOWNITEMID;
      // One failed entry makes the whole call S_FALSE; the other items are still added.
      result = S_FALSE;
      continue;
    }
    const OPCITEMDEF& def = pItemArray[i];
    WORD quality;
    {
      std::lock_guard nodeLock(nodes[i]->ValueLock);
      quality = nodes[i]->Quality;
    }
    auto item = std::make_unique<sOPCItem>(nodes[i], com::WideToUtf8(def.szAccessPath),
                                           def.bActive != 0, def.hClient, def.vtRequestedDataType,
                                           CreateHandles().NextItemHandle(), quality);
    // The first item to join starts the subscription timer.
    if (items_.empty()) updateClock_.Start();
    OPCITEMRESULT& r = out.results[i];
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
  // Unlike AddItems, a zero count is rejected.
  if (dwCount == 0 || pItemArray == nullptr || ppValidationResults == nullptr || ppErrors == nullptr)
    return E_INVALIDARG;
  ResultArrays<OPCITEMRESULT> out;
  if (!out.Allocate(dwCount, true)) {
    out.Free();
    return E_OUTOFMEMORY;
  }
  HRESULT result = S_OK;
  // Nothing is added: validation only reads the table, so lock_ is never taken.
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
    // Blob fields are filled only when bBlobUpdate is set.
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
  auto* errors = TaskMemAlloc<HRESULT>(dwCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  // Each handle is looked up under one lock. A handle listed twice is erased once and reported
  // OPC_E_INVALIDHANDLE the second time.
  std::lock_guard lock(lock_);
  for (DWORD i = 0; i < dwCount; ++i) {
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const auto& item) { return item->ServerHandle == phServer[i]; });
    if (found == items_.end()) {
      errors[i] = OPC_E_INVALIDHANDLE;
      result = S_FALSE;
      continue;
    }
    items_.erase(found);
    // The timer stops when the last item goes, so an empty group runs no subscription passes.
    if (items_.empty()) updateClock_.Stop();
  }
  *ppErrors = errors;
  return result;
}

// Shared by the three item-editing calls: the checks, one errors array and one pass under lock_.
// The pass hands each found item and its index to edit, so edit can read the caller's parallel
// array at that index.
template <class Edit>
HRESULT sOPCGroup::EditItems(DWORD count, const OPCHANDLE* serverHandles, HRESULT** errors,
                             Edit edit) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (errors == nullptr || (count > 0 && serverHandles == nullptr)) return E_INVALIDARG;
  auto* out = TaskMemAlloc<HRESULT>(count);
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
  // Checked before EditItems because the lambda indexes phClient for every item it finds.
  if (dwCount > 0 && phClient == nullptr) return E_INVALIDARG;
  return EditItems(dwCount, phServer, ppErrors,
                   [&](sOPCItem& item, DWORD i) { item.ClientHandle = phClient[i]; });
}

STDMETHODIMP sOPCGroup::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer,
                                     VARTYPE* pRequestedDatatypes, HRESULT** ppErrors) {
  // Checked first for the same reason: the lambda indexes pRequestedDatatypes.
  if (dwCount > 0 && pRequestedDatatypes == nullptr) return E_INVALIDARG;
  return EditItems(dwCount, phServer, ppErrors,
                   [&](sOPCItem& item, DWORD i) { item.RequestedType = pRequestedDatatypes[i]; });
}

STDMETHODIMP sOPCGroup::CreateEnumerator(REFIID, IUnknown** ppUnk) {
  if (ppUnk == nullptr) return E_INVALIDARG;
  *ppUnk = nullptr;
  if (Dead()) return RPC_E_DISCONNECTED;
  // The snapshot copies each item's data under lock_, so the enumerator holds no item pointers and
  // does not see later changes.
  auto snapshot = std::make_shared<sOPCItemEnumerator::Snapshot>();
  {
    std::lock_guard lock(lock_);
    // An empty group answers S_FALSE and leaves *ppUnk null.
    if (items_.empty()) return S_FALSE;
    snapshot->reserve(items_.size());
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

// --- IOPCGroupStateMgt ---------------------------------------------------------------------------

STDMETHODIMP sOPCGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName,
                                 LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                                 OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) {
  if (Dead()) return RPC_E_DISCONNECTED;
  std::lock_guard lock(lock_);
  // The name is allocated first, so a failed allocation returns before any other output is
  // written. Null out pointers are skipped.
  if (ppName != nullptr) {
    *ppName = TaskMemString(state_.name);
    if (*ppName == nullptr) return E_OUTOFMEMORY;
  }
  if (pUpdateRate != nullptr) *pUpdateRate = state_.updateRate;
  if (pActive != nullptr) *pActive = ToBool(state_.active);
  if (pTimeBias != nullptr) *pTimeBias = state_.timeBias;
  if (pPercentDeadband != nullptr) *pPercentDeadband = state_.percentDeadband;
  if (pLCID != nullptr) *pLCID = state_.lcid;
  if (phClientGroup != nullptr) *phClientGroup = state_.clientHandle;
  if (phServerGroup != nullptr) *phServerGroup = serverHandle_;
  return S_OK;
}

STDMETHODIMP sOPCGroup::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate,
                                 BOOL* pActive, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                 DWORD* pLCID, OPCHANDLE* phClientGroup) {
  if (Dead()) return RPC_E_DISCONNECTED;
  std::lock_guard lock(lock_);
  // Example: a requested rate of 10 is stored as 100 and reported back. With no requested rate,
  // the current rate is reported.
  if (pRequestedUpdateRate != nullptr) state_.updateRate = ReviseUpdateRate(*pRequestedUpdateRate);
  if (pActive != nullptr) state_.active = *pActive != 0;
  if (pTimeBias != nullptr) state_.timeBias = *pTimeBias;
  if (pPercentDeadband != nullptr) state_.percentDeadband = *pPercentDeadband;
  if (pLCID != nullptr) state_.lcid = *pLCID;
  if (phClientGroup != nullptr) state_.clientHandle = *phClientGroup;
  if (pRevisedUpdateRate != nullptr) *pRevisedUpdateRate = state_.updateRate;
  return S_OK;
}

STDMETHODIMP sOPCGroup::SetName(LPCWSTR szName) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (szName == nullptr || *szName == L'\0') return E_INVALIDARG;
  // The link lock is held across RenameGroup. The server's destructor clears server under this
  // same lock, so it cannot run meanwhile.
  std::lock_guard ownerLock(owner_->lock);
  if (owner_->server == nullptr) return RPC_E_DISCONNECTED;
  return owner_->server->RenameGroup(*this, com::WideToUtf8(szName));
}

void sOPCGroup::Rename(const std::string& name) {
  std::lock_guard lock(lock_);
  state_.name = name;
}

STDMETHODIMP sOPCGroup::CloneGroup(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) {
  if (ppUnk == nullptr) return E_INVALIDARG;
  *ppUnk = nullptr;
  if (Dead()) return RPC_E_DISCONNECTED;
  // Only these two IIDs are accepted; the clone is handed out as its IUnknown in both cases.
  if (riid != IID_IOPCItemMgt && riid != IID_IUnknown) return E_NOINTERFACE;
  std::lock_guard ownerLock(owner_->lock);
  if (owner_->server == nullptr) return RPC_E_DISCONNECTED;
  return owner_->server->CloneGroup(*this, com::WideToUtf8(szName), ppUnk);
}

// --- IOPCPublicGroupStateMgt ---------------------------------------------------------------------

STDMETHODIMP sOPCGroup::GetState(BOOL* pPublic) {
  if (pPublic == nullptr) return E_INVALIDARG;
  if (Dead()) return RPC_E_DISCONNECTED;
  std::lock_guard lock(lock_);
  *pPublic = ToBool(public_);
  return S_OK;
}

STDMETHODIMP sOPCGroup::MoveToPublic() {
  // A live group is always in its owner's list, so the owner would find it by its name.
  if (Dead()) return RPC_E_DISCONNECTED;
  std::lock_guard lock(lock_);
  // Moving a group that is already public fails.
  if (public_) return E_FAIL;
  public_ = true;
  return S_OK;
}

// --- IOPCSyncIO ----------------------------------------------------------------------------------

STDMETHODIMP sOPCGroup::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                             OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (ppItemValues == nullptr || ppErrors == nullptr || (dwCount > 0 && phServer == nullptr))
    return E_INVALIDARG;
  ResultArrays<OPCITEMSTATE> out;
  if (!out.Allocate(dwCount, true)) {
    out.Free();
    return E_OUTOFMEMORY;
  }
  HRESULT result = S_OK;
  // Set when any item was served, so the owner's last-update time moves only for a read that
  // returned something.
  bool touched = false;
  {
    std::lock_guard lock(lock_);
    for (DWORD i = 0; i < dwCount; ++i) {
      OPCITEMSTATE& state = out.results[i];
      sOPCItem* item = FindItemLocked(phServer[i]);
      // activeOnly is false here: inactive items are no error in a synchronous read and fall under
      // the source rules below.
      if (const HRESULT error = ItemError(item, OPC_READABLE, false); error != S_OK) {
        state.wQuality = OPC_QUALITY_BAD;
        out.errors[i] = error;
        result = S_FALSE;
      } else if (dwSource == OPC_DS_DEVICE || state_.active) {
        state.hClient = item->ClientHandle;
        // Cache read on an active group: an inactive item gets its client handle and
        // out-of-service quality, but no value.
        if (dwSource == OPC_DS_DEVICE || item->Active) {
          // ValueFor may read from the host while lock_ is held, so other calls on this group wait
          // for it.
          state.ftTimeStamp = DateTimeToFileTime(ValueFor(*item, dwSource, &state.vDataValue));
          state.wQuality = item->Quality;
        } else {
          state.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
        }
        touched = true;
      } else {
        state.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
      }
    }
  }
  // TouchOwner runs only after lock_ is released.
  if (touched) TouchOwner();
  *ppItemValues = out.results;
  *ppErrors = out.errors;
  return result;
}

STDMETHODIMP sOPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                              HRESULT** ppErrors) {
  if (Dead()) return RPC_E_DISCONNECTED;
  if (ppErrors == nullptr || (dwCount > 0 && (phServer == nullptr || pItemValues == nullptr)))
    return E_INVALIDARG;
  auto* errors = TaskMemAlloc<HRESULT>(dwCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  std::lock_guard lock(lock_);
  for (DWORD i = 0; i < dwCount; ++i) {
    sOPCItem* item = FindItemLocked(phServer[i]);
    // Inactive items are written too; only unknown handles and missing write rights fail.
    errors[i] = ItemError(item, OPC_WRITEABLE, false);
    if (errors[i] == S_OK) {
      // WriteItem runs under lock_, so the engine write holds up other calls on this group.
      WriteItem(*item, pItemValues[i]);
    } else {
      result = S_FALSE;
    }
  }
  *ppErrors = errors;
  return result;
}

// --- IOPCAsyncIO2 --------------------------------------------------------------------------------

HRESULT sOPCGroup::QueueTransaction(std::unique_ptr<sOPCAsyncIO2> transaction, DWORD* cancelId) {
  *cancelId = transaction->CancelId;
  // The cancel ID reaches the client before the transaction is queued; the update thread takes the
  // transaction on its next tick.
  std::lock_guard lock(lock_);
  pending_.push_back(std::move(transaction));
  return S_OK;
}

STDMETHODIMP sOPCGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                             DWORD* pdwCancelID, HRESULT** ppErrors) {
  if (Dead()) return RPC_E_DISCONNECTED;
  // Asynchronous results reach the client only through this sink, so the call fails without one.
  if (!dataCallbackPoint_.Sink()) return CONNECT_E_NOCONNECTION;
  // Transaction ID 0 is rejected; subscription passes carry 0.
  if (dwCount == 0 || dwTransactionID == 0 || phServer == nullptr || pdwCancelID == nullptr ||
      ppErrors == nullptr)
    return E_INVALIDARG;
  auto* errors = TaskMemAlloc<HRESULT>(dwCount);  // all S_OK: handles are checked on execution
  if (errors == nullptr) return E_OUTOFMEMORY;
  auto transaction = std::make_unique<sOPCAsyncIO2>(TransactionKind::Read, dwTransactionID,
                                                    OPC_DS_DEVICE, CreateHandles().NextCancelId());
  // Handles are copied, not checked; ServeItems checks them when the transaction runs.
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
  auto* errors = TaskMemAlloc<HRESULT>(dwCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  auto transaction = std::make_unique<sOPCAsyncIO2>(TransactionKind::Write, dwTransactionID,
                                                    OPC_DS_DEVICE, CreateHandles().NextCancelId());
  transaction->ServerHandles.assign(phServer, phServer + dwCount);
  transaction->WriteValues.resize(dwCount);
  // Values are deep-copied into the transaction, so the client's array may be freed once the call
  // returns; the write itself happens on the update thread.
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
    // A refresh needs an active group with at least one active item. Otherwise the call answers
    // E_FAIL and nothing is queued.
    if (!state_.active || !anyActive) return E_FAIL;
  }
  // dwSource is kept: a device refresh first reads every marked item from the host, and a cache
  // refresh does not.
  return QueueTransaction(std::make_unique<sOPCAsyncIO2>(TransactionKind::Refresh, dwTransactionID,
                                                         dwSource, CreateHandles().NextCancelId()),
                          pdwCancelID);
}

STDMETHODIMP sOPCGroup::Cancel2(DWORD dwCancelID) {
  if (Dead()) return RPC_E_DISCONNECTED;
  std::lock_guard lock(lock_);
  // Only transactions still queued can be found. One the update thread already took gives E_FAIL,
  // and the flag makes Execute skip the rest.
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
  // Tick reads this as its notify flag. With callbacks disabled, queued transactions still run and
  // still write, but no callback is made.
  callbacksEnabled_ = bEnable != 0;
  return S_OK;
}

STDMETHODIMP sOPCGroup::GetEnable(BOOL* pbEnable) {
  if (pbEnable == nullptr) return E_INVALIDARG;
  if (Dead()) return RPC_E_DISCONNECTED;
  *pbEnable = ToBool(callbacksEnabled_);
  return S_OK;
}

// --- IConnectionPointContainer -------------------------------------------------------------------

STDMETHODIMP sOPCGroup::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum != nullptr) *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP sOPCGroup::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (Dead()) {
    if (ppCP != nullptr) *ppCP = nullptr;
    return RPC_E_DISCONNECTED;
  }
  // Only the data callback point exists; other IIDs get E_NOINTERFACE.
  return com::FindConnectionPointIn({&dataCallbackPoint_}, riid, ppCP, E_NOINTERFACE);
}

// --- the update thread ---------------------------------------------------------------------------

void sOPCGroup::Tick() {
  // Transactions are taken one at a time under lock_ and run without it, so a callback can call
  // back into this group.
  for (;;) {
    std::unique_ptr<sOPCAsyncIO2> transaction;
    {
      std::lock_guard lock(lock_);
      if (pending_.empty()) break;
      transaction = std::move(pending_.front());
      pending_.pop_front();
    }
    try {
      // callbacksEnabled_ is read anew for each transaction.
      Execute(*transaction, callbacksEnabled_);
    } catch (...) {
      LogException("sOPCGroup.Timer 1");
    }
    if (Dead()) return;  // a callback discarded the group
  }
  {
    std::lock_guard lock(lock_);
    // Example: with a rate of 100, a tick at 80 ms returns, while the first tick past 100 ms
    // restarts the timer and runs a pass. A group without items has no running timer.
    if (!updateClock_.Running() || updateClock_.ElapsedMs() <= state_.updateRate) return;
    // The timer restarts even for an inactive group, so a group that is activated waits up to one
    // interval for its first pass.
    updateClock_.Start();
    if (!state_.active || items_.empty()) return;
  }
  try {
    RunSubscriptionPass();
  } catch (...) {
    LogException("sOPCGroup.Timer 2");
  }
}

void sOPCGroup::RunSubscriptionPass() {
  // A temporary transaction whose transaction ID, source and cancel ID are all 0; ExecuteRefresh
  // tells it apart by its kind.
  sOPCAsyncIO2 pass(TransactionKind::Subscription, 0, 0, 0);
  ExecuteRefresh(pass, callbacksEnabled_);
}

void sOPCGroup::Execute(sOPCAsyncIO2& transaction, bool notify) {
  // A cancelled transaction is dropped without a callback.
  if (transaction.Cancelled) return;
  switch (transaction.Kind) {
    case TransactionKind::Read:
      ExecuteRead(transaction, notify);
      break;
    case TransactionKind::Write:
      ExecuteWrite(transaction, notify);
      break;
    // Refresh and Subscription both end up in ExecuteRefresh.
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
    // All serving, host reads and writes included, runs under lock_; the client is called later,
    // without the lock.
    std::lock_guard lock(lock_);
    // The group's client handle is taken under the same lock as the items, so the callback reports
    // a consistent pair.
    served.group = state_.clientHandle;
    // The values array is allocated only for reads.
    if (!arrays.Init(count, right == OPC_READABLE)) {
      Log("sOPCAsyncIO2.Init: out of memory");
      return false;
    }
    for (DWORD i = 0; i < count; ++i) {
      sOPCItem* item = FindItemLocked(transaction.ServerHandles[i]);
      // activeOnly is true: queued transactions serve active items only.
      arrays.errors[i] = ItemError(item, right, true);
      if (arrays.errors[i] == S_OK) {
        arrays.clientHandles[i] = item->ClientHandle;
        serve(*item, i);
        // served.count decides whether the client is called at all.
        ++served.count;
      } else {
        // An inactive item is reported out of service; the others have no quality to give.
        if (arrays.errors[i] == E_FAIL && arrays.qualities != nullptr) {
          arrays.qualities[i] = OPC_QUALITY_OUT_OF_SERVICE;
        }
        // Any failed item makes the callback's master error S_FALSE.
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
  // With callbacks disabled nothing happens, not even TouchOwner.
  if (!notify) return;
  const auto callback = dataCallbackPoint_.SinkAs<IOPCDataCallback>();
  if (!callback) return;
  // The owner's time is touched as soon as a sink exists, even when nothing was served and no call
  // follows.
  TouchOwner();
  if (!anything) return;
  // While the scope lives, Discard detaches instead of joining. If the group was discarded first,
  // the call is skipped.
  const ClientCallScope inCall(*this);
  if (!inCall.Entered()) return;
  call(*callback);
}

void sOPCGroup::ExecuteRead(sOPCAsyncIO2& transaction, bool notify) {
  CallbackArrays arrays;
  ServedItems served;
  const bool ran = ServeItems(transaction, OPC_READABLE, arrays, served, "sOPCAsyncIO2.Read",
                              [&](sOPCItem& item, DWORD i) {
                                const TDateTime stamp =
                                    ValueFor(item, transaction.Source, &arrays.values[i]);
                                arrays.timeStamps[i] = DateTimeToFileTime(stamp);
                                arrays.qualities[i] = item.Quality;
                              });
  // After a failed allocation or an exception the client gets no OnReadComplete for this
  // transaction.
  if (!ran) return;
  // Called only when at least one item was served. The arrays still cover every requested handle,
  // in request order.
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
  // OnWriteComplete gets only the client handles and the per-item errors, no values or qualities.
  CallClient(notify, served.count > 0, [&](IOPCDataCallback& callback) {
    callback.OnWriteComplete(transaction.TransactionId, served.group, served.masterError,
                             arrays.count, arrays.clientHandles, arrays.errors);
  });
}

void sOPCGroup::ExecuteRefresh(sOPCAsyncIO2& transaction, bool notify) {
  // True for the timer's subscription pass, false for a client's Refresh2.
  const bool pass = transaction.Kind == TransactionKind::Subscription;
  CallbackArrays arrays;
  OPCHANDLE groupHandle;
  {
    std::lock_guard lock(lock_);
    groupHandle = state_.clientHandle;
    for (const auto& item : items_) {
      // Mark 1 picks active, readable items. Those chosen for the callback become 2 below, so the
      // count and the fill loop agree.
      item->Mark = item->Active && (item->Node->AccessRights & OPC_READABLE) != 0 ? 1 : 0;
    }
    // A subscription pass and a device refresh first read every marked item from the host; a cache
    // refresh uses what the node holds.
    if (pass || transaction.Source == OPC_DS_DEVICE) {
      for (const auto& item : items_) {
        if (item->Mark == 1) ValueFor(*item, OPC_DS_DEVICE, nullptr);
      }
    }
    DWORD count = 0;
    for (const auto& item : items_) {
      if (item->Mark != 1) continue;
      bool selected = true;
      if (pass) {
        std::lock_guard nodeLock(item->Node->ValueLock);
        // A pass sends only items whose node time stamp differs from the one last sent; a Refresh2
        // sends every marked item.
        selected = item->LastSent != item->Node->TimeStamp;
      }
      if (selected) {
        item->Mark = 2;
        ++count;
      }
    }
    // With nothing to send there is no callback and no TouchOwner, as in a pass where no value
    // changed.
    if (count == 0) return;
    if (!arrays.Init(count, true)) {
      Log("sOPCAsyncIO2.Init: out of memory");
      return;
    }
    DWORD k = 0;
    for (const auto& item : items_) {
      if (item->Mark != 2) continue;
      // Values come from the cache, after the host reads above; in a cache refresh a node never
      // read before still goes to the host here.
      const TDateTime stamp = ValueFor(*item, OPC_DS_CACHE, &arrays.values[k]);
      // Only a pass records the stamp it sent, so a Refresh2 does not suppress the next pass's
      // change report.
      if (pass) item->LastSent = stamp;
      arrays.qualities[k] = item->Quality;
      arrays.timeStamps[k] = DateTimeToFileTime(stamp);
      arrays.clientHandles[k] = item->ClientHandle;
      ++k;
    }
  }
  // The client is called after lock_ is released. OnDataChange always reports S_OK as its master
  // error.
  try {
    CallClient(notify, true, [&](IOPCDataCallback& callback) {
      callback.OnDataChange(transaction.TransactionId, groupHandle, arrays.MasterQuality(), S_OK,
                            arrays.count, arrays.clientHandles, arrays.values, arrays.qualities,
                            arrays.timeStamps, arrays.errors);
    });
  } catch (...) {
    LogException("sOPCAsyncIO2.Refresh");
  }
}

}  // namespace vanta
