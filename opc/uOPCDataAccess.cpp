/*
 * Serves one client connection as an OPC server object. It creates, finds, lists, renames, clones
 * and removes the client's groups, answers status, locale and property calls, hands browsing to
 * its sOPCBrowse and offers a shutdown connection point. Create waits for the engine, publishes
 * the object in the shared owner link, through which groups call back for renames and clones, and
 * attaches it to the engine; the destructor undoes these steps in reverse and discards every
 * group. groupsLock_ guards the group list and the client name, and calls that build a group hold
 * the engine's address space so a reload cannot discard it half-made. Strings and arrays handed to
 * the client are allocated in task memory that the client frees.
 */
#include "opc/uOPCDataAccess.h"

#include <cstdio>
#include <random>

#include "opc/uLogging.h"
#include "opc/uOPCStringEnumerator.h"
#include "platform/com/Text.h"

namespace vanta {
namespace {

// Time bias a new group gets when the client passes no pTimeBias.
constexpr LONG kDefaultTimeBias = 180;
// Highest suffix UniqueGroupNameLocked tries, so a name has at most 9998 numbered variants before
// AddGroup or CloneGroup answer OPC_E_DUPLICATENAME.
constexpr int kMaxNameSuffix = 9998;

// A null client string becomes an empty string rather than a failure; each caller decides what an
// empty name or ID means.
std::string Utf8OrEmpty(LPCWSTR text) { return text == nullptr ? std::string() : com::WideToUtf8(text); }

// "0x" and two groups of at least six upper-case hexadecimal digits: a random number below 10000
// plus the tick count, then a random number below 99999999. The generator is seeded once.
std::string GenerateGroupName(std::uint32_t tick) {
  // Both statics are shared by every call, and the mutex serialises them because AddGroup can run
  // on several client threads at once.
  static std::mutex lock;
  static std::mt19937 random{std::random_device{}()};
  std::uint32_t first, second;
  {
    std::lock_guard guard(lock);
    // Example: tick 1000 and a random 42 give first = 1042 = 0x412, printed as "000412". The
    // addition wraps as unsigned arithmetic if the tick is near its maximum.
    first = std::uniform_int_distribution<std::uint32_t>(0, 9999)(random) + tick;
    second = std::uniform_int_distribution<std::uint32_t>(0, 99999998)(random);
  }
  char text[32];
  // %06X pads to six digits but never truncates, so either group can be longer; 32 bytes hold
  // "0x", two eight-digit groups and the terminator.
  std::snprintf(text, sizeof text, "0x%06X%06X", first, second);
  return text;
}

// The client owns and frees the copy. A null out pointer gives E_INVALIDARG; a failed allocation
// leaves *out null and gives E_OUTOFMEMORY.
HRESULT ReturnString(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = com::TaskMemStringFromUtf8(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

com::ComPtr<sOPCDataAccess> sOPCDataAccess::Create(sOPC& engine) {
  // A client that connects while the host is still starting waits here until it is ready.
  engine.WaitUntilReady();
  com::ComPtr<sOPCDataAccess> server = ComObject::Create(engine);
  {
    // Groups reach RenameGroup and CloneGroup only through this pointer, read under the same lock.
    // The destructor clears it under that lock, so a group never calls into a freed server.
    std::lock_guard lock(server->link_->lock);
    server->link_->server = server.Get();
  }
  // Attached only once fully set up, so the engine's walks over its servers see a complete object.
  engine.AttachServer(server.Get());
  return server;
}

sOPCDataAccess::sOPCDataAccess(sOPC& engine)
    : engine_(engine),
      link_(std::make_shared<sOwnerLink>()),
      browse_(engine),
      shutdownPoint_(*this, IID_IOPCShutdown),
      startTime_(engine.clock().Now()) {
  Log("init OPC DataAccess " + LogId());
  // Every new server object makes this call, not only the first one.
  engine_.InitAddressSpace();
}

sOPCDataAccess::~sOPCDataAccess() {
  Log("destroy OPC DataAccess " + LogId());
  // Detaching first keeps the engine's walks over its servers away from what is freed below.
  engine_.DetachServer(this);
  {
    std::lock_guard lock(link_->lock);
    // Groups the client still holds after this point find a null server, and their SetName and
    // CloneGroup answer RPC_E_DISCONNECTED.
    link_->server = nullptr;
  }
  // TakeGroups empties the list under the lock. The returned function, called at once here,
  // discards each group outside groupsLock_, stopping its update thread.
  TakeGroups()();
  shutdownPoint_.Disconnect();
}

std::string sOPCDataAccess::LogId() const {
  // The object's address as a decimal number tells server objects apart in the log.
  return std::to_string(reinterpret_cast<std::uintptr_t>(this));
}

// --- groups ------------------------------------------------------------------------------------

bool sOPCDataAccess::GroupNameInUseLocked(const std::string& name, const sOPCGroup* except) const {
  // except lets a rename keep the group's own current name without counting it as a clash with
  // itself.
  for (const auto& group : groups_) {
    if (group.Get() != except && group->Name() == name) return true;
  }
  return false;
}

// Example: with "Pump" and "Pump_1" taken, the loop tries "Pump_1" and then returns "Pump_2". Each
// try scans the whole list.
std::string sOPCDataAccess::UniqueGroupNameLocked(const std::string& name) const {
  if (!GroupNameInUseLocked(name, nullptr)) return name;
  for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
    std::string candidate = name + "_" + std::to_string(suffix);
    if (!GroupNameInUseLocked(candidate, nullptr)) return candidate;
  }
  return {};
}

// First match in creation order; returned as a ComPtr so the caller can still use the group after
// the lock is released.
com::ComPtr<sOPCGroup> sOPCDataAccess::FindGroupByNameLocked(const std::string& name) const {
  for (const auto& group : groups_) {
    if (group->Name() == name) return group;
  }
  return nullptr;
}

STDMETHODIMP sOPCDataAccess::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                      OPCHANDLE hClientGroup, LONG* pTimeBias,
                                      FLOAT* pPercentDeadband, DWORD dwLCID,
                                      OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                      REFIID riid, IUnknown** ppUnk) {
  // The required out pointers are checked before anything is written. pTimeBias and
  // pPercentDeadband may be null and fall back to defaults.
  if (ppUnk == nullptr || phServerGroup == nullptr || pRevisedUpdateRate == nullptr)
    return E_INVALIDARG;
  *ppUnk = nullptr;
  std::string name = Utf8OrEmpty(szName);
  // An unnamed group gets a generated name, which still goes through the uniqueness check below.
  if (name.empty()) name = GenerateGroupName(engine_.clock().TickCount());
  sOPCGroup::State state;
  state.active = bActive != 0;
  // Example: a requested rate of 20 is revised to 100, so the call ends with
  // OPC_S_UNSUPPORTEDRATE; 500 stays 500 and gives S_OK.
  state.updateRate = ReviseUpdateRate(dwRequestedUpdateRate);
  state.clientHandle = hClientGroup;
  state.timeBias = pTimeBias != nullptr ? *pTimeBias : kDefaultTimeBias;
  state.percentDeadband = pPercentDeadband != nullptr ? *pPercentDeadband : 0.0f;
  state.lcid = dwLCID;
  // This interface is refused before any group is made, so nothing has to be undone.
  if (riid == IID_IOPCItemProperties) return E_NOINTERFACE;

  // A group joins the list either before a reload discards every group or after it.
  const auto stable = engine_.HoldAddressSpace();
  com::ComPtr<sOPCGroup> group;
  try {
    // Creating a group starts its update thread and may throw; the client then gets a zero handle
    // and E_OUTOFMEMORY.
    group = sOPCGroup::Create(engine_, link_);
  } catch (...) {
    *phServerGroup = 0;
    return E_OUTOFMEMORY;
  }
  // The client gets the interface it asked for; a group it cannot be handed is not kept.
  IUnknown* handedOut = nullptr;
  if (FAILED(group->QueryInterface(riid, reinterpret_cast<void**>(&handedOut)))) {
    // Discard stops the update thread that Create already started. Dropping the ComPtr alone would
    // leave that thread holding the group.
    group->Discard();
    *phServerGroup = 0;
    return E_NOINTERFACE;
  }
  {
    std::lock_guard lock(groupsLock_);
    // The name is made unique under the same lock that adds the group, so two concurrent AddGroup
    // calls cannot pick the same name.
    state.name = UniqueGroupNameLocked(name);
    if (state.name.empty()) {
      // The interface reference obtained above is released before the group is discarded, so the
      // client is left holding nothing.
      handedOut->Release();
      group->Discard();
      *phServerGroup = 0;
      return OPC_E_DUPLICATENAME;
    }
    // State is set before the group joins the list, so any lookup that finds the group sees its
    // final name.
    group->SetInitialState(state);
    groups_.push_back(group);
  }
  *phServerGroup = group->ServerHandle();
  *pRevisedUpdateRate = state.updateRate;
  *ppUnk = handedOut;
  return state.updateRate == dwRequestedUpdateRate ? S_OK : OPC_S_UNSUPPORTEDRATE;
}

STDMETHODIMP sOPCDataAccess::GetErrorString(HRESULT dwError, LCID, LPWSTR* ppString) {
  // Every code is reported as unknown in any locale, with its signed decimal value; E_FAIL, for
  // instance, appears as -2147467259.
  return ReturnString("Unknown Error Code: " + std::to_string(dwError), ppString);
}

STDMETHODIMP sOPCDataAccess::GetGroupByName(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) {
  if (ppUnk == nullptr) return E_INVALIDARG;
  *ppUnk = nullptr;
  com::ComPtr<sOPCGroup> group;
  {
    std::lock_guard lock(groupsLock_);
    // A null name becomes empty and matches only a group whose name is empty.
    group = FindGroupByNameLocked(Utf8OrEmpty(szName));
  }
  // An unknown name gives E_INVALIDARG. QueryInterface runs on the copied ComPtr after the lock
  // has been released.
  if (!group) return E_INVALIDARG;
  return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

STDMETHODIMP sOPCDataAccess::GetStatus(OPCSERVERSTATUS** ppServerStatus) {
  if (ppServerStatus == nullptr) return E_INVALIDARG;
  *ppServerStatus = nullptr;
  // One status block in task memory, which the client owns together with its vendor string. If the
  // string allocation fails, the block is freed so nothing leaks.
  auto* status = com::TaskMemAlloc<OPCSERVERSTATUS>(1);
  if (status == nullptr) return E_OUTOFMEMORY;
  status->szVendorInfo = com::TaskMemStringFromUtf8(engine_.ProgID() + " created by Vanta SNMP Tools, https://vanta-snmp.example");
  if (status->szVendorInfo == nullptr) {
    CoTaskMemFree(status);
    return E_OUTOFMEMORY;
  }
  status->ftStartTime = com::DateTimeToFileTime(startTime_);
  status->ftCurrentTime = com::DateTimeToFileTime(engine_.clock().Now());
  // Last time a group stored into the shared owner link: a synchronous read that served items, or
  // a callback attempt with a sink present.
  status->ftLastUpdateTime = com::DateTimeToFileTime(link_->lastUpdateTime.load());
  status->dwServerState = OPC_STATUS_RUNNING;
  // GroupCount takes groupsLock_ only for the size; every other field comes from the engine, the
  // link's atomic or constants.
  status->dwGroupCount = static_cast<DWORD>(GroupCount());
  status->dwBandWidth = 0xFFFFFFFFu;
  status->wMajorVersion = 2;
  status->wMinorVersion = 0;
  status->wBuildNumber = 249;
  *ppServerStatus = status;
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) {
  com::ComPtr<sOPCGroup> removed;
  {
    std::lock_guard lock(groupsLock_);
    // Groups are matched by their server handle, the value AddGroup returned to the client.
    const auto found = std::find_if(groups_.begin(), groups_.end(), [&](const auto& group) {
      return group->ServerHandle() == hServerGroup;
    });
    if (found == groups_.end()) return E_INVALIDARG;
    // The list and the update thread hold one reference each; anything above is the client's.
    (*found)->AddRef();
    // AddRef followed by Release returns the count that was already there. Example: list, update
    // thread and one client reference give 3, so without bForce the group stays and the call
    // answers OPC_S_INUSE.
    const ULONG references = (*found)->Release();
    if (references > 2 && !bForce) return OPC_S_INUSE;
    // The group leaves the list while the lock is held. Discard, which may wait for the update
    // thread, runs only after the lock is released.
    removed = std::move(*found);
    groups_.erase(found);
  }
  removed->Discard();
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid,
                                                   IUnknown** ppUnk) {
  if (ppUnk == nullptr) return E_INVALIDARG;
  *ppUnk = nullptr;
  // The two public scopes list public groups and the two all scopes list every group. Any other
  // value lists only groups whose IsPublic() is false.
  const bool publicOnly = dwScope == OPC_ENUM_PUBLIC_CONNECTIONS || dwScope == OPC_ENUM_PUBLIC;
  const bool all = dwScope == OPC_ENUM_ALL_CONNECTIONS || dwScope == OPC_ENUM_ALL;
  std::vector<std::string> names;
  {
    std::lock_guard lock(groupsLock_);
    for (const auto& group : groups_) {
      if (all || group->IsPublic() == publicOnly) names.push_back(group->Name());
    }
  }
  // The enumerator offers only IEnumString: other requests (IEnumUnknown) fail here.
  return sOPCStringEnumerator::Create(names)->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

// A group calls this while holding its owner link's lock. This method takes groupsLock_, and
// Rename then takes the group's own lock.
HRESULT sOPCDataAccess::RenameGroup(sOPCGroup& group, const std::string& name) {
  std::lock_guard lock(groupsLock_);
  // The group's own current name does not count, so renaming a group to the name it already has
  // succeeds.
  if (GroupNameInUseLocked(name, &group)) return OPC_E_DUPLICATENAME;
  group.Rename(name);
  return S_OK;
}

HRESULT sOPCDataAccess::CloneGroup(const sOPCGroup& source, const std::string& name,
                                   IUnknown** ppUnk) {
  const auto stable = engine_.HoldAddressSpace();  // a clone of a group a reload is discarding
  if (source.Dead()) return RPC_E_DISCONNECTED;     // would outlive it with the old nodes
  std::lock_guard lock(groupsLock_);
  // Example: cloning to "Pump" while "Pump" exists yields "Pump_1". An existing name is not an
  // error for a clone, as it is for SetName.
  const std::string unique = UniqueGroupNameLocked(name);
  if (unique.empty()) return OPC_E_DUPLICATENAME;
  com::ComPtr<sOPCGroup> clone;
  try {
    clone = sOPCGroup::Create(engine_, link_);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // CopyInto takes both groups' locks and gives the clone fresh item handles; the clone starts
  // inactive and private.
  source.CopyInto(*clone, unique);
  // The clone joins the list before the client gets it. The reference added for *ppUnk belongs to
  // the client, separate from the list's.
  groups_.push_back(clone);
  *ppUnk = clone->UnknownOf();
  (*ppUnk)->AddRef();
  return S_OK;
}

// --- IOPCCommon ----------------------------------------------------------------------------------

STDMETHODIMP sOPCDataAccess::SetLocaleID(LCID dwLcid) {
  // Only the system default locale is accepted. Until it is set, GetLocaleID reports 0, the
  // field's initial value.
  if (dwLcid != kSystemDefaultLocale) return E_INVALIDARG;
  locale_ = dwLcid;
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::GetLocaleID(LCID* pdwLcid) {
  if (pdwLcid == nullptr) return E_INVALIDARG;
  *pdwLcid = locale_;
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) {
  if (pdwCount == nullptr || pdwLcid == nullptr) return E_INVALIDARG;
  *pdwLcid = com::TaskMemAlloc<LCID>(1);
  if (*pdwLcid == nullptr) return E_OUTOFMEMORY;
  (*pdwLcid)[0] = kSystemDefaultLocale;
  *pdwCount = 1;
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::GetErrorString(HRESULT dwError, LPWSTR* ppString) {
  return ReturnString("Unknown Data Access error code: " + std::to_string(dwError), ppString);
}

STDMETHODIMP sOPCDataAccess::SetClientName(LPCWSTR szName) {
  // clientName_ has no lock of its own and shares groupsLock_.
  std::lock_guard lock(groupsLock_);
  clientName_ = Utf8OrEmpty(szName);
  return S_OK;
}

// --- IOPCServerPublicGroups ----------------------------------------------------------------------

STDMETHODIMP sOPCDataAccess::GetPublicGroupByName(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) {
  // Public and private groups share one list, so this lookup also finds a private group of that
  // name.
  return GetGroupByName(szName, riid, ppUnk);
}

STDMETHODIMP sOPCDataAccess::RemovePublicGroup(OPCHANDLE hServerGroup, BOOL bForce) {
  // Same removal as RemoveGroup; it does not check whether the group is public.
  return RemoveGroup(hServerGroup, bForce);
}

// --- IOPCBrowseServerAddressSpace ----------------------------------------------------------------

STDMETHODIMP sOPCDataAccess::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) {
  if (pNameSpaceType == nullptr) return E_INVALIDARG;
  *pNameSpaceType = OPC_NS_HIERARCHIAL;
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection,
                                                  LPCWSTR szString) {
  // The browse position lives in browse_, one per server object, so each client browses
  // independently.
  return browse_.ChangeBrowsePosition(dwBrowseDirection, Utf8OrEmpty(szString));
}

STDMETHODIMP sOPCDataAccess::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType,
                                              LPCWSTR szFilterCriteria, VARTYPE vtDataTypeFilter,
                                              DWORD dwAccessRightsFilter,
                                              IEnumString** ppIEnumString) {
  if (ppIEnumString == nullptr) return E_INVALIDARG;
  const std::vector<std::string> names = browse_.BrowseOPCItemIDs(
      dwBrowseFilterType, Utf8OrEmpty(szFilterCriteria), vtDataTypeFilter, dwAccessRightsFilter);
  *ppIEnumString = sOPCStringEnumerator::Create(names).Detach();
  // An enumerator is handed out even when nothing matched. The client must release it, and S_FALSE
  // tells it the enumerator is empty.
  return names.empty() ? S_FALSE : S_OK;
}

STDMETHODIMP sOPCDataAccess::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) {
  if (szItemID == nullptr) return E_INVALIDARG;
  *szItemID = nullptr;
  std::string itemId;
  const HRESULT hr = browse_.GetItemID(Utf8OrEmpty(szItemDataID), itemId);
  return FAILED(hr) ? hr : ReturnString(itemId, szItemID);
}

STDMETHODIMP sOPCDataAccess::BrowseAccessPaths(LPCWSTR, IEnumString** ppIEnumString) {
  // Access paths are not offered; the out pointer is cleared when one is given.
  if (ppIEnumString != nullptr) *ppIEnumString = nullptr;
  return E_NOTIMPL;
}

// --- IOPCItemProperties --------------------------------------------------------------------------

STDMETHODIMP sOPCDataAccess::QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount,
                                                      DWORD** ppPropertyIDs,
                                                      LPWSTR** ppDescriptions,
                                                      VARTYPE** ppvtDataTypes) {
  if (pdwCount == nullptr || ppPropertyIDs == nullptr || ppDescriptions == nullptr ||
      ppvtDataTypes == nullptr)
    return E_INVALIDARG;
  // The item must exist, yet no properties are reported: a count of zero and null arrays, with
  // S_OK.
  if (!engine_.FindNode(Utf8OrEmpty(szItemID), -1)) return OPC_E_INVALIDITEMID;
  *pdwCount = 0;
  *ppPropertyIDs = nullptr;
  *ppDescriptions = nullptr;
  *ppvtDataTypes = nullptr;
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD*,
                                               VARIANT** ppvData, HRESULT** ppErrors) {
  if (ppvData == nullptr || ppErrors == nullptr) return E_INVALIDARG;
  if (!engine_.FindNode(Utf8OrEmpty(szItemID), -1)) return OPC_E_INVALIDITEMID;
  auto* data = com::TaskMemAlloc<VARIANT>(dwCount);  // zero-filled: VT_EMPTY
  auto* errors = com::TaskMemAlloc<HRESULT>(dwCount);
  // If either allocation fails, both are freed before returning; CoTaskMemFree ignores null.
  if (data == nullptr || errors == nullptr) {
    CoTaskMemFree(data);
    CoTaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  *ppvData = data;
  *ppErrors = errors;
  return S_OK;
}

STDMETHODIMP sOPCDataAccess::LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD*,
                                           LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) {
  if (ppszNewItemIDs == nullptr || ppErrors == nullptr) return E_INVALIDARG;
  if (!engine_.FindNode(Utf8OrEmpty(szItemID), -1)) return OPC_E_INVALIDITEMID;
  // A zero count is rejected here, whereas GetItemProperties goes on with one.
  if (dwCount == 0) return E_INVALIDARG;
  auto* ids = com::TaskMemAlloc<LPWSTR>(dwCount);  // all null: no property has an item of its own
  auto* errors = com::TaskMemAlloc<HRESULT>(dwCount);
  if (ids == nullptr || errors == nullptr) {
    CoTaskMemFree(ids);
    CoTaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  *ppszNewItemIDs = ids;
  *ppErrors = errors;
  return S_OK;
}

// --- IConnectionPointContainer -------------------------------------------------------------------

STDMETHODIMP sOPCDataAccess::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum != nullptr) *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP sOPCDataAccess::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  // Only the shutdown point exists; any other IID gets CONNECT_E_NOCONNECTION.
  return com::FindConnectionPointIn({&shutdownPoint_}, riid, ppCP, CONNECT_E_NOCONNECTION);
}

// --- IPersistFile --------------------------------------------------------------------------------

STDMETHODIMP sOPCDataAccess::GetClassID(CLSID*) { return S_FALSE; }
STDMETHODIMP sOPCDataAccess::IsDirty() { return S_FALSE; }
STDMETHODIMP sOPCDataAccess::Load(LPCOLESTR, DWORD) { return S_FALSE; }
STDMETHODIMP sOPCDataAccess::Save(LPCOLESTR, BOOL) { return S_FALSE; }
STDMETHODIMP sOPCDataAccess::SaveCompleted(LPCOLESTR) { return S_FALSE; }
STDMETHODIMP sOPCDataAccess::GetCurFile(LPOLESTR*) { return S_FALSE; }

// --- sOPCServerLink ------------------------------------------------------------------------------

com::ComPtr<IOPCShutdown> sOPCDataAccess::ShutdownSink() {
  return shutdownPoint_.SinkAs<IOPCShutdown>();
}

std::size_t sOPCDataAccess::GroupCount() {
  std::lock_guard lock(groupsLock_);
  return groups_.size();
}

std::function<void()> sOPCDataAccess::TakeGroups() {
  std::vector<com::ComPtr<sOPCGroup>> taken;
  {
    std::lock_guard lock(groupsLock_);
    // The swap leaves the server's list empty under the lock. The groups move into the returned
    // function, which discards them whenever it is called, without groupsLock_ held.
    taken.swap(groups_);
  }
  return [taken = std::move(taken)] {
    for (const auto& group : taken) group->Discard();
  };
}

}  // namespace vanta
