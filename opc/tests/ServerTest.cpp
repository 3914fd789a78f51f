// The server object's own interfaces: locale and error strings, status, item properties, the
// shutdown connection point (and the host's shutdown of all clients), IPersistFile.
#include <gtest/gtest.h>

#include "opc/Persist.h"
#include "opc/tests/ServerFixture.h"

namespace vanta::testing {
namespace {

using OpcServerObject = OpcServerTest;

TEST_F(OpcServerObject, OnlyTheSystemDefaultLocaleIsAccepted) {
  auto common = server_.As<IOPCCommon>();
  ASSERT_TRUE(common);
  // lcid starts at 99 so the check shows that GetLocaleID really wrote the 0.
  LCID lcid = 99;
  EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
  EXPECT_EQ(lcid, 0u);
  // The rejected set leaves the earlier locale in place, as the next read shows.
  EXPECT_EQ(common->SetLocaleID(1033), E_INVALIDARG);
  EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
  EXPECT_EQ(lcid, 0u);
  // 2048 is both the locale that is accepted and the only locale listed afterwards.
  EXPECT_EQ(common->SetLocaleID(2048), S_OK);
  EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
  EXPECT_EQ(lcid, 2048u);
  DWORD count = 0;
  TaskArray<LCID> available;
  EXPECT_EQ(common->QueryAvailableLocaleIDs(&count, &available), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(available[0], 2048u);
  EXPECT_EQ(common->SetClientName(L"test client"), S_OK);
}

// Every code, whether success, warning or error, gets a fixed text with the code in signed
// decimal. The locale passed to IOPCServer has no effect, and IOPCCommon uses a different prefix.
// HRESULT is a signed 32-bit type, so the failure code OPC_E_UNKNOWNITEMID prints negative, while
// OPC_S_INUSE prints as 262159.
TEST_F(OpcServerObject, ErrorStringsAreAFixedPrefixAndTheSignedCode) {
  auto common = server_.As<IOPCCommon>();
  struct Case {
    HRESULT code;
    const wchar_t* server;
    const wchar_t* dataAccess;
  };
  const Case cases[] = {
      {OPC_E_UNKNOWNITEMID, L"Unknown Error Code: -1073479673",
       L"Unknown Data Access error code: -1073479673"},
      {S_OK, L"Unknown Error Code: 0", L"Unknown Data Access error code: 0"},
      {OPC_S_INUSE, L"Unknown Error Code: 262159", L"Unknown Data Access error code: 262159"},
  };
  for (const Case& c : cases) {
    // The strings are declared inside the loop, so TaskString frees both at the end of each case.
    TaskString fromServer, fromCommon;
    EXPECT_EQ(server_->GetErrorString(c.code, 1033, &fromServer), S_OK);
    EXPECT_EQ(common->GetErrorString(c.code, &fromCommon), S_OK);
    EXPECT_EQ(fromServer.str(), c.server);
    EXPECT_EQ(fromCommon.str(), c.dataAccess);
  }
}

TEST_F(OpcServerObject, StatusOfAFreshConnectionAndAfterAddingAGroup) {
  // A null out-parameter is rejected without allocating anything.
  EXPECT_EQ(server_->GetStatus(nullptr), E_INVALIDARG);
  // The status and its vendor string are raw task memory, not a TaskArray, so both are freed by
  // hand with CoTaskMemFree after each GetStatus.
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server_->GetStatus(&status), S_OK);
  EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
  EXPECT_EQ(status->dwGroupCount, 0u);
  EXPECT_EQ(status->dwBandWidth, 0xFFFFFFFFu);
  EXPECT_EQ(status->wMajorVersion, 2);
  EXPECT_EQ(status->wMinorVersion, 0);
  EXPECT_EQ(status->wBuildNumber, 249);
  const std::wstring vendor = status->szVendorInfo;
  EXPECT_EQ(vendor.rfind(L"Vanta.OPC.SNMP created by ", 0), 0u) << vendor;
  EXPECT_EQ(com::FileTimeTicks(status->ftLastUpdateTime),
            com::FileTimeTicks(com::DateTimeToFileTime(0.0)))
      << "no update yet: the file time of 30 December 1899, local";
  // The start time can be no later than the current time the same status reports.
  EXPECT_LE(com::FileTimeTicks(status->ftStartTime), com::FileTimeTicks(status->ftCurrentTime));
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);

  // A synchronous read of one of the client's groups counts as an update.
  auto group = AddGroup(L"g", false, 1000);
  auto handles = AddItems(group.Get(), {L"Uptime"});
  TaskArray<OPCITEMSTATE> states;
  TaskArray<HRESULT> errors;
  // OPC_DS_DEVICE sends the read through the host instead of the cache.
  ASSERT_EQ(group.As<IOPCSyncIO>()->Read(OPC_DS_DEVICE, 1, handles.data(), &states, &errors), S_OK);
  ASSERT_EQ(server_->GetStatus(&status), S_OK);
  EXPECT_EQ(status->dwGroupCount, 1u);
  EXPECT_GE(com::FileTimeTicks(status->ftLastUpdateTime), com::FileTimeTicks(status->ftStartTime));
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
}

// Items and branches both report no properties. An unknown ID gives OPC_E_INVALIDITEMID.
// GetItemProperties answers VT_EMPTY with S_OK for each property asked for, and LookupItemIDs
// rejects a count of zero before it checks the ID.
TEST_F(OpcServerObject, ItemsAndBranchesHaveNoProperties) {
  auto properties = server_.As<IOPCItemProperties>();
  ASSERT_TRUE(properties);
  for (const wchar_t* id : {L"Switch.ifSpeed", L"Switch"}) {
    // count starts at 99 so the check shows it is overwritten with 0. A null ids array leaves the
    // caller nothing to free.
    DWORD count = 99;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    EXPECT_EQ(properties->QueryAvailableProperties(const_cast<LPWSTR>(id), &count, &ids,
                                                   &descriptions, &types),
              S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids, nullptr);
  }
  DWORD count = 0;
  DWORD* ids = nullptr;
  LPWSTR* descriptions = nullptr;
  VARTYPE* types = nullptr;
  EXPECT_EQ(properties->QueryAvailableProperties(const_cast<LPWSTR>(L"Switch.nothing"), &count,
                                                 &ids, &descriptions, &types),
            OPC_E_INVALIDITEMID);

  DWORD wanted[] = {OPC_PROP_VALUE, OPC_PROP_QUALITY};
  TaskArray<VARIANT> data;
  TaskArray<HRESULT> errors;
  // Uptime carries a VT_R8 value in the host, yet both of its property values come back empty.
  ASSERT_EQ(properties->GetItemProperties(const_cast<LPWSTR>(L"Uptime"), 2, wanted, &data, &errors), S_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(data[i].vt, VT_EMPTY);
    EXPECT_EQ(errors[i], S_OK);
  }
  // These are raw pointers, not TaskArrays, because the calls they are passed to are expected to
  // fail.
  VARIANT* noData = nullptr;
  HRESULT* noErrors = nullptr;
  EXPECT_EQ(properties->GetItemProperties(const_cast<LPWSTR>(L"nope"), 2, wanted, &noData, &noErrors),
            OPC_E_INVALIDITEMID);

  LPWSTR* newIds = nullptr;
  EXPECT_EQ(properties->LookupItemIDs(const_cast<LPWSTR>(L"Uptime"), 0, wanted, &newIds, &noErrors),
            E_INVALIDARG);
  EXPECT_EQ(properties->LookupItemIDs(const_cast<LPWSTR>(L"nope"), 2, wanted, &newIds, &noErrors),
            OPC_E_INVALIDITEMID);
  TaskArray<LPWSTR> lookedUp;
  TaskArray<HRESULT> lookupErrors;
  ASSERT_EQ(properties->LookupItemIDs(const_cast<LPWSTR>(L"Uptime"), 2, wanted, &lookedUp, &lookupErrors), S_OK);
  // The lookup gives a null ID for a property, but the per-property error is still S_OK.
  EXPECT_EQ(lookedUp[0], nullptr);
  EXPECT_EQ(lookupErrors[1], S_OK);
}

// The server object offers only the shutdown connection point; the data callback point is on
// groups. Enumerating points is not implemented. The point holds one sink at a time, gives it
// cookie 1, and takes a second sink only after the first is unadvised.
TEST_F(OpcServerObject, TheShutdownPointTakesOneSink) {
  auto container = server_.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  com::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, nullptr), E_INVALIDARG);
  EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf()),
            CONNECT_E_NOCONNECTION);
  IEnumConnectionPoints* points = nullptr;
  EXPECT_EQ(container->EnumConnectionPoints(&points), E_NOTIMPL);
  ASSERT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, point.ReleaseAndGetAddressOf()), S_OK);
  auto first = RecordingShutdown::Create();
  auto second = RecordingShutdown::Create();
  DWORD cookie = 0, other = 0;
  EXPECT_EQ(point->Advise(first->UnknownOf(), &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  // A second Advise is refused while the first sink is still connected.
  EXPECT_EQ(point->Advise(second->UnknownOf(), &other), CONNECT_E_CANNOTCONNECT);
  // A cookie that was never handed out is rejected and leaves the first sink connected.
  EXPECT_EQ(point->Unadvise(5), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Advise(second->UnknownOf(), &other), S_OK);
}

TEST_F(OpcServerObject, AReloadAsksAdvisedClientsToShutDownAndDiscardsEveryGroup) {
  // quiet stays in scope so the reload has to pass a live client that has no sink.
  auto quiet = connection_->Connect();  // a second client without a shutdown sink
  com::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(server_.As<IConnectionPointContainer>()->FindConnectionPoint(
                IID_IOPCShutdown, point.ReleaseAndGetAddressOf()),
            S_OK);
  auto sink = RecordingShutdown::Create();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->UnknownOf(), &cookie), S_OK);
  auto group = AddGroup(L"kept by the client", true, 100);
  const auto handles = AddItems(group.Get(), {L"Uptime"});
  // GroupCount counts in the engine over all clients, so it can reach 0 even while the client
  // still holds its group pointer.
  EXPECT_EQ(host_->GroupCount(), 1u);

  host_->Reload();

  EXPECT_EQ(sink->Reasons(), std::vector<std::wstring>{L"Terminated by User."});
  EXPECT_EQ(host_->GroupCount(), 0u);
  // The client still holds the group: every call on it now fails cleanly.
  TaskArray<HRESULT> errors;
  // RPC_E_DISCONNECTED means the group object still exists but is no longer attached to the
  // engine.
  EXPECT_EQ(group->RemoveItems(1, const_cast<OPCHANDLE*>(handles.data()), &errors),
            RPC_E_DISCONNECTED);
  EXPECT_EQ(group.As<IOPCGroupStateMgt>()->SetName(L"x"), RPC_E_DISCONNECTED);
  // The server objects stay attached and browse the new table.
  TaskString id;
  // Browsing Uptime succeeds against the address space the reload rebuilt.
  EXPECT_EQ(server_.As<IOPCBrowseServerAddressSpace>()->GetItemID(const_cast<LPWSTR>(L"Uptime"), &id), S_OK);
}

// A client that lets go of its server object while being asked to shut down.
class ReleasingShutdown : public com::ComObject<ReleasingShutdown, IOPCShutdown> {
 public:
  // The sink holds a reference to its own client's server object, so when setup ends it is the
  // last holder.
  explicit ReleasingShutdown(IOPCServer* server) : server_(server) {}
  STDMETHOD(ShutdownRequest)(LPCWSTR) override {
    // Dropping the reference here can destroy the server object while the host is still inside its
    // reload, which is exactly what the test exercises.
    server_ = nullptr;
    ++calls;
    return S_OK;
  }
  int calls = 0;

 private:
  com::ComPtr<IOPCServer> server_;
};

TEST_F(OpcServerObject, ClientsMayReleaseTheirServerObjectDuringTheShutdownRequest) {
  std::vector<com::ComPtr<ReleasingShutdown>> sinks;
  for (int i = 0; i < 3; ++i) {
    // server goes out of scope at the end of each pass, leaving the sink's reference as the only
    // one.
    auto server = connection_->Connect();
    com::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(server.As<IConnectionPointContainer>()->FindConnectionPoint(
                  IID_IOPCShutdown, point.ReleaseAndGetAddressOf()),
              S_OK);
    sinks.push_back(ReleasingShutdown::Create(server.Get()));
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sinks.back()->UnknownOf(), &cookie), S_OK);
  }  // from here on each sink holds the only reference to its server object
  host_->Reload();
  // One call each shows the reload reached every client, even though each one released its object
  // during its own request.
  for (const auto& sink : sinks) EXPECT_EQ(sink->calls, 1);
  host_->Reload();  // the released objects are gone from the engine's list
  for (const auto& sink : sinks) EXPECT_EQ(sink->calls, 1);
}

// Both IPersistFile and IPersist are offered, and each IPersistFile method answers S_FALSE without
// doing anything.
TEST_F(OpcServerObject, PersistFileIsOfferedAndDoesNothing) {
  auto file = server_.As<IPersistFile>();
  ASSERT_TRUE(file);
  EXPECT_TRUE(server_.As<IPersist>());
  // untouched starts as IID_IOPCServer, so the check after GetClassID shows the output was not
  // written.
  CLSID untouched = IID_IOPCServer;
  EXPECT_EQ(file->GetClassID(&untouched), S_FALSE);
  EXPECT_EQ(untouched, IID_IOPCServer);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  EXPECT_EQ(file->Load(L"x", 0), S_FALSE);
  EXPECT_EQ(file->Save(L"x", TRUE), S_FALSE);
  EXPECT_EQ(file->SaveCompleted(L"x"), S_FALSE);
  LPOLESTR name = nullptr;
  EXPECT_EQ(file->GetCurFile(&name), S_FALSE);
  // Group interfaces such as IOPCItemMgt come only from AddGroup, not from the server object.
  EXPECT_FALSE(server_.As<IOPCItemMgt>()) << "group interfaces are not on the server object";
}

}  // namespace
}  // namespace vanta::testing
