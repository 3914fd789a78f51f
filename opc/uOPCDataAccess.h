// The server object: one per client connection, all sharing the engine's address space. It owns
// the client's groups and browse position and holds the client's shutdown sink.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opc/ClassIds.h"
#include "opc/OpcDa.h"
#include "opc/Persist.h"
#include "opc/uOPC.h"
#include "opc/uOPCBrowse.h"
#include "opc/Group.h"
#include "platform/com/ConnectionPoint.h"

namespace vanta {

// The only locale the server speaks (LOCALE_SYSTEM_DEFAULT).
inline constexpr LCID kSystemDefaultLocale = 2048;

class sOPCDataAccess
    : public com::ComObject<sOPCDataAccess, IOPCServer, IOPCCommon, IOPCServerPublicGroups,
                            IOPCBrowseServerAddressSpace, IOPCItemProperties,
                            IConnectionPointContainer, IPersistFile>,
      public sOPCServerLink {
 public:
  // Waits until the engine is ready, has it build the address space (the first client's object
  // loads the host's configuration) and attaches the new object to it.
  static com::ComPtr<sOPCDataAccess> Create(sOPC& engine);

  // IOPCServer
  STDMETHOD(AddGroup)(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                      OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                      DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                      REFIID riid, IUnknown** ppUnk) override;
  STDMETHOD(GetErrorString)(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override;
  STDMETHOD(GetGroupByName)(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) override;
  // Never waits: the groups' lock is held only for a count, and no lock of this object is held
  // across a wait (remote clients' status calls are answered on the remoting layer's own thread).
  STDMETHOD(GetStatus)(OPCSERVERSTATUS** ppServerStatus) override;
  STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL bForce) override;
  STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE dwScope, REFIID riid, IUnknown** ppUnk) override;

  // IOPCCommon
  STDMETHOD(SetLocaleID)(LCID dwLcid) override;
  STDMETHOD(GetLocaleID)(LCID* pdwLcid) override;
  STDMETHOD(QueryAvailableLocaleIDs)(DWORD* pdwCount, LCID** pdwLcid) override;
  STDMETHOD(GetErrorString)(HRESULT dwError, LPWSTR* ppString) override;
  STDMETHOD(SetClientName)(LPCWSTR szName) override;

  // IOPCServerPublicGroups
  STDMETHOD(GetPublicGroupByName)(LPCWSTR szName, REFIID riid, IUnknown** ppUnk) override;
  STDMETHOD(RemovePublicGroup)(OPCHANDLE hServerGroup, BOOL bForce) override;

  // IOPCBrowseServerAddressSpace
  STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* pNameSpaceType) override;
  STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
  STDMETHOD(BrowseOPCItemIDs)(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                              VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                              IEnumString** ppIEnumString) override;
  STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR* szItemID) override;
  STDMETHOD(BrowseAccessPaths)(LPCWSTR szItemID, IEnumString** ppIEnumString) override;

  // IOPCItemProperties: the address space carries no properties.
  STDMETHOD(QueryAvailableProperties)(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                      LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) override;
  STDMETHOD(GetItemProperties)(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                               VARIANT** ppvData, HRESULT** ppErrors) override;
  STDMETHOD(LookupItemIDs)(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                           LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) override;

  // IConnectionPointContainer: one point, for IOPCShutdown.
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

  // IPersistFile (with IPersist): nothing is persisted; every method answers S_FALSE.
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) override;
  STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) override;
  STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) override;
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) override;

  // sOPCServerLink
  com::ComPtr<IOPCShutdown> ShutdownSink() override;
  std::size_t GroupCount() override;
  std::function<void()> TakeGroups() override;

  // Called by a group (with the owner link held).
  HRESULT RenameGroup(sOPCGroup& group, const std::string& name);
  HRESULT CloneGroup(const sOPCGroup& source, const std::string& name, IUnknown** ppUnk);

 private:
  friend class com::ComObject<sOPCDataAccess, IOPCServer, IOPCCommon, IOPCServerPublicGroups,
                              IOPCBrowseServerAddressSpace, IOPCItemProperties,
                              IConnectionPointContainer, IPersistFile>;
  explicit sOPCDataAccess(sOPC& engine);
  ~sOPCDataAccess() override;

  std::string LogId() const;
  // The name itself when no group has it, else the first free "<name>_<n>" for n = 1..9998;
  // empty when all are taken. groupsLock_ held.
  std::string UniqueGroupNameLocked(const std::string& name) const;
  bool GroupNameInUseLocked(const std::string& name, const sOPCGroup* except) const;
  com::ComPtr<sOPCGroup> FindGroupByNameLocked(const std::string& name) const;

  sOPC& engine_;
  const std::shared_ptr<sOwnerLink> link_;
  sOPCBrowse browse_;
  com::ConnectionPoint shutdownPoint_;
  const TDateTime startTime_;
  std::atomic<LCID> locale_{0};

  mutable std::mutex groupsLock_;
  std::vector<com::ComPtr<sOPCGroup>> groups_;  // creation order, private and public alike
  std::string clientName_;                      // guarded by groupsLock_
};

}  // namespace vanta
