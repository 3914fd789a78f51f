// A group: the client's unit of subscription, with its items, its queue of asynchronous
// transactions, its data-callback connection point and its own update thread.
//
// Lifetime. The owner's group list and the update thread each hold a counted reference; the rest
// are the client's. A group leaves its owner's list only through Discard (RemoveGroup, the
// engine's ClearAllGroups, the owner's destruction), which marks it dead, stops its thread and
// frees its items and queued work: every later client call answers RPC_E_DISCONNECTED, as a
// disconnected object does. Discard called on the group's own thread (a client removing or
// releasing things from inside the group's callback) does not wait for that thread; the thread's
// own reference keeps the object alive until its tick has unwound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opc/OpcDa.h"
#include "opc/AsyncTransaction.h"
#include "opc/CallbackArrays.h"
#include "opc/uOPCItem.h"
#include "opc/uTimer.h"
#include "platform/com/ConnectionPoint.h"

namespace vanta {

class sOPC;
class sOPCDataAccess;

// What a group shares with the server object that created it. The server object clears `server`
// (under `lock`) before it goes away, so a group never calls a freed owner.
struct sOwnerLink {
  std::mutex lock;
  sOPCDataAccess* server = nullptr;
  std::atomic<TDateTime> lastUpdateTime{0.0};
};

// Update-rate revision: requests below 50 ms become 100 ms.
DWORD ReviseUpdateRate(DWORD requested);

class sOPCGroup
    : public com::ComObject<sOPCGroup, IOPCItemMgt, IOPCGroupStateMgt, IOPCPublicGroupStateMgt,
                            IOPCSyncIO, IOPCAsyncIO2, IConnectionPointContainer> {
 public:
  // Group state as AddGroup and CloneGroup give it.
  struct State {
    std::string name;
    bool active = false;
    DWORD updateRate = 0;  // already revised
    OPCHANDLE clientHandle = 0;
    LONG timeBias = 0;
    FLOAT percentDeadband = 0.0f;
    DWORD lcid = 0;
  };

  // A new group with its update thread running. The caller appends it to the owner's list or
  // discards it.
  static com::ComPtr<sOPCGroup> Create(sOPC& engine, std::shared_ptr<sOwnerLink> owner);

  void Discard();
  bool Dead() const { return dead_.load(); }

  OPCHANDLE ServerHandle() const { return serverHandle_; }
  std::string Name() const;
  bool IsPublic() const;
  void SetInitialState(const State& state);
  // The owner has checked the name against its other groups.
  void Rename(const std::string& name);
  // A new group on the same owner with this group's state and copies of its items, for
  // CloneGroup (Public false, inactive, `name` as given).
  void CopyInto(sOPCGroup& clone, const std::string& name) const;

  // IOPCItemMgt
  STDMETHOD(AddItems)(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                      HRESULT** ppErrors) override;
  STDMETHOD(ValidateItems)(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                           OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) override;
  STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
  STDMETHOD(SetActiveState)(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                            HRESULT** ppErrors) override;
  STDMETHOD(SetClientHandles)(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                              HRESULT** ppErrors) override;
  STDMETHOD(SetDatatypes)(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                          HRESULT** ppErrors) override;
  STDMETHOD(CreateEnumerator)(REFIID riid, IUnknown** ppUnk) override;

  // IOPCGroupStateMgt (GetState) and IOPCPublicGroupStateMgt (GetState) share a name; both are
  // implemented below under the interface's own signature.
  STDMETHOD(GetState)(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                      FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                      OPCHANDLE* phServerGroup) override;
  STDMETHOD(SetState)(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                      LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                      OPCHANDLE* phClientGroup) override;
  STDMETHOD(SetName)(LPCWSTR szName) override;
  STDMETHOD(CloneGroup)(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) override;

  STDMETHOD(GetState)(BOOL* pPublic) override;
  STDMETHOD(MoveToPublic)() override;

  // IOPCSyncIO and IOPCAsyncIO2 share Read and Write names with different signatures.
  STDMETHOD(Read)(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                  OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override;
  STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                   HRESULT** ppErrors) override;

  STDMETHOD(Read)(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                  HRESULT** ppErrors) override;
  STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                   DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) override;
  STDMETHOD(Refresh2)(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override;
  STDMETHOD(Cancel2)(DWORD dwCancelID) override;
  STDMETHOD(SetEnable)(BOOL bEnable) override;
  STDMETHOD(GetEnable)(BOOL* pbEnable) override;

  // IConnectionPointContainer
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

  // One tick of the update thread: the queued transactions, then a subscription pass when the
  // update rate has elapsed. Public for the benchmark, which drives passes itself. Returns how
  // long the thread may sleep before the next pass is due (kNoPassDue: until it is woken).
  std::chrono::nanoseconds Tick();
  static constexpr std::chrono::nanoseconds kNoPassDue = std::chrono::nanoseconds::max();
  // One subscription pass at once, whatever the clock says.
  void RunSubscriptionPass();

 private:
  friend class com::ComObject<sOPCGroup, IOPCItemMgt, IOPCGroupStateMgt, IOPCPublicGroupStateMgt,
                              IOPCSyncIO, IOPCAsyncIO2, IConnectionPointContainer>;
  sOPCGroup(sOPC& engine, std::shared_ptr<sOwnerLink> owner);
  ~sOPCGroup() override;

  static void ThreadMain(com::ComPtr<sOPCGroup> self);
  // Has the update thread look at the group again at once (see Tick): a transaction was queued,
  // or the rate, the active state or the items changed when the next pass is due.
  void WakeUpdateThread();
  // Group lock held: how long until the next subscription pass is due.
  std::chrono::nanoseconds UntilNextPass() const;
  // The BOOL the group's getters give for true and false.
  static BOOL ToBool(bool value) { return value ? -1 : 0; }

  sOPCItem* FindItemLocked(OPCHANDLE serverHandle) const;
  // The value of an item for a source (cache or device) into `value`; returns the node's time
  // stamp as it stands with that value. Group lock held.
  TDateTime ValueFor(sOPCItem& item, DWORD source, VARIANT* value);
  // The same with the engine's read handlers (sOPC::ReadHandlers) and the node's value lock held
  // by the caller, who reads many items in a row.
  TDateTime ValueForHeld(sOPCItem& item, DWORD source, VARIANT* value);
  void WriteItem(sOPCItem& item, const VARIANT& value);
  void TouchOwner();

  // Per-handle edits shared by SetActiveState, SetClientHandles and SetDatatypes.
  template <class Edit>
  HRESULT EditItems(DWORD count, const OPCHANDLE* serverHandles, HRESULT** errors, Edit edit);
  HRESULT QueueTransaction(std::unique_ptr<sOPCAsyncIO2> transaction, DWORD* cancelId);

  // What a read or write transaction served: the group's client handle, how many items were
  // served, and S_FALSE when any was not.
  struct ServedItems {
    OPCHANDLE group = 0;
    DWORD count = 0;
    HRESULT masterError = S_OK;
  };
  // Checks each item of a read (`right` OPC_READABLE) or write transaction under the group's
  // lock and runs `serve(item, index)` for those that pass; the others get their error in
  // `arrays`. False when nothing can be reported (no memory, or `serve` raised: logged as
  // `label`).
  template <class Serve>
  bool ServeItems(const sOPCAsyncIO2& transaction, DWORD right, CallbackArrays& arrays,
                  ServedItems& served, const char* label, Serve serve);
  // Calls the data callback with `call` when `notify` and a sink is advised (and `anything` was
  // served), outside every lock; an advised sink marks the owner as updated either way.
  template <class Call>
  void CallClient(bool notify, bool anything, Call call);

  void Execute(sOPCAsyncIO2& transaction, bool notify);
  void ExecuteRead(sOPCAsyncIO2& transaction, bool notify);
  void ExecuteWrite(sOPCAsyncIO2& transaction, bool notify);
  void ExecuteRefresh(sOPCAsyncIO2& transaction, bool notify);

  sOPC& engine_;
  const std::shared_ptr<sOwnerLink> owner_;
  const OPCHANDLE serverHandle_;
  com::ConnectionPoint dataCallbackPoint_;
  std::atomic<bool> dead_{false};
  std::atomic<bool> callbacksEnabled_{true};

  // Everything below is guarded by lock_, which is never held while calling a client.
  mutable std::mutex lock_;
  State state_;
  bool public_ = false;
  std::vector<std::unique_ptr<sOPCItem>> items_;
  std::deque<std::unique_ptr<sOPCAsyncIO2>> pending_;
  sTimer updateClock_;

  // The update thread.
  std::mutex threadLock_;
  std::condition_variable wake_;
  bool stop_ = false;           // guarded by threadLock_
  bool wakeRequested_ = false;  // guarded by threadLock_
  std::thread thread_;
  // Set while the update thread waits in a client callback. A client that removes the group from
  // inside that callback may do so on another thread (its call arrives through the remoting layer),
  // and waiting there for the update thread would wait for the callback that is waiting for us.
  std::atomic<bool> inClientCall_{false};
  class ClientCallScope;
};

}  // namespace vanta
