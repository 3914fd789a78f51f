// sOPCGroup: creation, end, state (IOPCGroupStateMgt, IOPCPublicGroupStateMgt) and the data
// callback's connection point.
#include "opc/Group.h"

#include "opc/Handles.h"
#include "opc/uLogging.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/Text.h"

namespace vanta {
namespace {

constexpr DWORD kMinimumRate = 50;
// A requested rate below 50 ms is revised to 100, not to 50: a request of 20 becomes 100, while 50
// stays 50.
constexpr DWORD kRevisedRate = 100;

}  // namespace

DWORD ReviseUpdateRate(DWORD requested) {
  return requested >= kMinimumRate ? requested : kRevisedRate;
}

com::ComPtr<sOPCGroup> sOPCGroup::Create(sOPC& engine, std::shared_ptr<sOwnerLink> owner) {
  com::ComPtr<sOPCGroup> group = ComObject::Create(engine, std::move(owner));
  // The thread is started while threadLock_ is held, so Discard, which takes the same lock to move
  // thread_ out, cannot see it before it is assigned. The thread receives the ComPtr itself, and
  // that reference keeps the group alive while ThreadMain runs.
  std::lock_guard lock(group->threadLock_);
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

void sOPCGroup::Discard() {
  // The exchange lets only the first Discard do the work; any later call returns at once.
  if (dead_.exchange(true)) return;
  std::thread thread;
  {
    std::lock_guard lock(threadLock_);
    // stop_ is set and thread_ is taken out under threadLock_. The wake-up follows outside that
    // lock.
    stop_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) {
    // From inside this group's own callback the thread cannot be waited for; it ends by itself
    // once the tick has unwound and its reference keeps the group alive until then.
    if (thread.get_id() == std::this_thread::get_id() || inClientCall_) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  // The data callback is disconnected only once the thread has been joined or detached. Items,
  // pending transactions and the update clock are then cleared under lock_.
  dataCallbackPoint_.Disconnect();
  std::lock_guard lock(lock_);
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
  // scoped_lock takes both locks together with deadlock avoidance, so two groups cloned into each
  // other at the same time cannot block each other.
  std::scoped_lock lock(lock_, clone.lock_);
  clone.state_ = state_;
  clone.state_.name = name;
  // The clone starts inactive and private under the new name. Each item keeps its client handle,
  // type, access path and quality, but gets a fresh server handle.
  clone.state_.active = false;
  clone.public_ = false;
  clone.callbacksEnabled_ = callbacksEnabled_.load();
  for (const auto& item : items_) {
    clone.items_.push_back(std::make_unique<sOPCItem>(
        item->Node, item->AccessPath, item->Active, item->ClientHandle, item->RequestedType,
        CreateHandles().NextItemHandle(), item->Quality));
  }
  // The update clock starts, and the thread is woken, only when at least one item was copied.
  if (!clone.items_.empty()) {
    clone.updateClock_.Start();
    clone.WakeUpdateThread();
  }
}

void sOPCGroup::TouchOwner() { owner_->lastUpdateTime.store(engine_.clock().Now()); }

// --- IOPCGroupStateMgt ---------------------------------------------------------------------------

STDMETHODIMP sOPCGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName,
                                 LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                                 OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) {
  // Every call on a discarded group answers RPC_E_DISCONNECTED.
  if (Dead()) return RPC_E_DISCONNECTED;
  std::lock_guard lock(lock_);
  if (ppName != nullptr) {
    *ppName = com::TaskMemStringFromUtf8(state_.name);
    // The name is handed out as task memory for the caller to free. If that allocation fails, the
    // call returns before writing any other output.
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
  // A null pointer leaves that part of the state unchanged. The rate passes through
  // ReviseUpdateRate, and the revised rate reported is the stored one, so a caller passing only
  // pRevisedUpdateRate reads back the current rate.
  if (pRequestedUpdateRate != nullptr) state_.updateRate = ReviseUpdateRate(*pRequestedUpdateRate);
  if (pActive != nullptr) state_.active = *pActive != 0;
  if (pTimeBias != nullptr) state_.timeBias = *pTimeBias;
  if (pPercentDeadband != nullptr) state_.percentDeadband = *pPercentDeadband;
  if (pLCID != nullptr) state_.lcid = *pLCID;
  if (phClientGroup != nullptr) state_.clientHandle = *phClientGroup;
  if (pRevisedUpdateRate != nullptr) *pRevisedUpdateRate = state_.updateRate;
  WakeUpdateThread();  // the next pass may be due sooner
  return S_OK;
}

STDMETHODIMP sOPCGroup::SetName(LPCWSTR szName) {
  if (Dead()) return RPC_E_DISCONNECTED;
  // A null or empty name is refused before the owner is locked.
  if (szName == nullptr || *szName == L'\0') return E_INVALIDARG;
  std::lock_guard ownerLock(owner_->lock);
  // A null server in the owner means the group's server is gone. Otherwise the server performs the
  // rename while the owner's lock is held.
  if (owner_->server == nullptr) return RPC_E_DISCONNECTED;
  return owner_->server->RenameGroup(*this, com::WideToUtf8(szName));
}

void sOPCGroup::Rename(const std::string& name) {
  std::lock_guard lock(lock_);
  // Sets the name under lock_ without any checks of its own.
  state_.name = name;
}

STDMETHODIMP sOPCGroup::CloneGroup(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) {
  if (ppUnk == nullptr) return E_INVALIDARG;
  *ppUnk = nullptr;
  if (Dead()) return RPC_E_DISCONNECTED;
  // A clone can be asked for only as IOPCItemMgt or IUnknown.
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
  // Moving a group that is already public fails with E_FAIL. Nothing here sets public_ back to
  // false, except CopyInto on the clone it fills.
  if (public_) return E_FAIL;
  public_ = true;
  return S_OK;
}

// --- IConnectionPointContainer -------------------------------------------------------------------

STDMETHODIMP sOPCGroup::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  // Enumeration is not offered; the output is nulled first so the caller never reads an unset
  // pointer.
  if (ppEnum != nullptr) *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP sOPCGroup::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (Dead()) {
    if (ppCP != nullptr) *ppCP = nullptr;
    return RPC_E_DISCONNECTED;
  }
  // The data callback's point is the only one offered; any other IID gets E_NOINTERFACE.
  return com::FindConnectionPointIn({&dataCallbackPoint_}, riid, ppCP, E_NOINTERFACE);
}

}  // namespace vanta
