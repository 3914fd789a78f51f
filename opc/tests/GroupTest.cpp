// Group management on the server object, item management, group state and synchronous I/O.
#include <gtest/gtest.h>

#include "opc/tests/ServerFixture.h"

namespace vanta::testing {
namespace {

using OpcGroups = OpcServerTest;

// Asks the group for IOPCGroupStateMgt and calls GetState for the name only, passing null for
// every other out-parameter; name.str() copies the task-allocated name into the returned string.
std::wstring NameOf(IUnknown* group) {
  com::ComPtr<IOPCGroupStateMgt> state;
  group->QueryInterface(IID_IOPCGroupStateMgt, reinterpret_cast<void**>(state.ReleaseAndGetAddressOf()));
  TaskString name;
  EXPECT_EQ(state->GetState(nullptr, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  return name.str();
}

// Pulls one string per Next call until Next stops returning S_OK, freeing each with CoTaskMemFree
// after copying it, so the result keeps the enumerator's own order and the enumeration test
// compares it as a sequence.
std::vector<std::wstring> Drain(IUnknown* unknown) {
  com::ComPtr<IEnumString> names;
  EXPECT_EQ(unknown->QueryInterface(IID_IEnumString, reinterpret_cast<void**>(names.ReleaseAndGetAddressOf())), S_OK);
  std::vector<std::wstring> out;
  LPOLESTR name = nullptr;
  ULONG fetched = 0;
  while (names->Next(1, &name, &fetched) == S_OK) {
    out.emplace_back(name);
    CoTaskMemFree(name);
  }
  return out;
}

// Each requested rate must come back as the revised rate shown, with the matching result: 49
// becomes 100 with OPC_S_UNSUPPORTEDRATE, while 50 stays 50 with S_OK.
TEST_F(OpcGroups, RatesBelowFiftyMillisecondsAreRevisedToOneHundred) {
  struct Case {
    DWORD requested, revised;
    HRESULT result;
  };
  const Case cases[] = {{0, 100, OPC_S_UNSUPPORTEDRATE},
                        {49, 100, OPC_S_UNSUPPORTEDRATE},
                        {50, 50, S_OK},
                        {1000, 1000, S_OK}};
  for (const Case& c : cases) {
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    IUnknown* group = nullptr;
    // An empty name, with null bias and deadband, gives a group with a generated name and default
    // state.
    EXPECT_EQ(server_->AddGroup(L"", FALSE, c.requested, 1, nullptr, nullptr, 0, &handle, &revised,
                                IID_IUnknown, &group),
              c.result);
    EXPECT_EQ(revised, c.revised);
    EXPECT_GE(handle, 2u);
    // Drops the only client reference, so none of the groups made by this loop is still held when
    // the loop ends.
    group->Release();
  }
  auto group = AddGroup(L"g", true, 1000);
  auto state = group.As<IOPCGroupStateMgt>();
  DWORD ten = 10, revised = 0;
  // SetState applies the same revision (10 becomes 100), but unlike AddGroup it still returns
  // S_OK.
  EXPECT_EQ(state->SetState(&ten, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(revised, 100u);
  DWORD rate = 0;
  BOOL active = 0;
  EXPECT_EQ(state->GetState(&rate, &active, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(rate, 100u);
  // An active group reports its flag as -1, not as TRUE (1), so a comparison against TRUE would
  // fail.
  EXPECT_EQ(active, -1);
}

// A generated name is "0x" followed by at least 12 uppercase hexadecimal digits and nothing else.
TEST_F(OpcGroups, NamesAreGeneratedOrMadeUnique) {
  auto generated = AddGroup(L"", false, 100);
  const std::wstring name = NameOf(generated.Get());
  EXPECT_EQ(name.substr(0, 2), L"0x");
  EXPECT_GE(name.size(), 14u);
  EXPECT_EQ(name.find_first_not_of(L"0123456789ABCDEF", 2), std::wstring::npos) << name;

  // Repeats of a name are given the suffixes _1, _2 in order of creation, while the first keeps
  // the plain name.
  auto first = AddGroup(L"Plant", false, 100);
  auto second = AddGroup(L"Plant", false, 100);
  auto third = AddGroup(L"Plant", false, 100);
  EXPECT_EQ(NameOf(first.Get()), L"Plant");
  EXPECT_EQ(NameOf(second.Get()), L"Plant_1");
  EXPECT_EQ(NameOf(third.Get()), L"Plant_2");

  auto renamed = second.As<IOPCGroupStateMgt>();
  // Renaming to a name already in use fails with OPC_E_DUPLICATENAME and leaves the group as
  // "Plant_1"; renaming to a free name succeeds.
  EXPECT_EQ(renamed->SetName(L"Plant"), OPC_E_DUPLICATENAME);
  EXPECT_EQ(renamed->SetName(L"Boiler"), S_OK);
  EXPECT_EQ(NameOf(second.Get()), L"Boiler");
  IUnknown* found = nullptr;
  // The lookup returns a different interface than the test holds, so identity is compared through
  // IdentityOf rather than by comparing raw pointers.
  EXPECT_EQ(server_->GetGroupByName(L"Boiler", IID_IOPCGroupStateMgt, &found), S_OK);
  EXPECT_EQ(com::IdentityOf(found), com::IdentityOf(second.Get()));
  found->Release();
  // The name given up by the rename no longer resolves.
  EXPECT_EQ(server_->GetGroupByName(L"Plant_1", IID_IUnknown, &found), E_INVALIDARG);
}

// Every value passed to AddGroup is read back unchanged through GetState, and the server handle
// GetState reports is the one AddGroup returned.
TEST_F(OpcGroups, StateGivenAtCreationIsReportedBack) {
  LONG bias = -60;
  FLOAT deadband = 2.5f;
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(server_->AddGroup(L"s", TRUE, 500, 77, &bias, &deadband, 1031, &handle, &revised,
                              IID_IOPCGroupStateMgt, &unknown),
            S_OK);
  // Takes ownership of the reference AddGroup returned, so the group is released when the test
  // ends.
  auto state = com::Adopt(static_cast<IOPCGroupStateMgt*>(unknown));
  LONG gotBias = 0;
  FLOAT gotDeadband = 0;
  DWORD lcid = 0;
  OPCHANDLE client = 0, server = 0;
  ASSERT_EQ(state->GetState(nullptr, nullptr, nullptr, &gotBias, &gotDeadband, &lcid, &client, &server), S_OK);
  EXPECT_EQ(gotBias, -60);
  EXPECT_EQ(gotDeadband, 2.5f);
  EXPECT_EQ(lcid, 1031u);
  EXPECT_EQ(client, 77u);
  EXPECT_EQ(server, handle);

  // A group made through the fixture helper with no bias or deadband reports these defaults.
  auto defaults = AddGroup(L"d", false, 100);
  ASSERT_EQ(defaults.As<IOPCGroupStateMgt>()->GetState(nullptr, nullptr, nullptr, &gotBias,
                                                       &gotDeadband, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(gotBias, 180) << "no time bias given";
  EXPECT_EQ(gotDeadband, 0.0f);
}

// A request for an interface the group lacks fails as a whole: the out-pointer stays null and the
// host is left with no group.
TEST_F(OpcGroups, AGroupCannotBeAskedForTheItemPropertiesInterface) {
  OPCHANDLE handle = 5;
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  EXPECT_EQ(server_->AddGroup(L"x", FALSE, 100, 1, nullptr, nullptr, 0, &handle, &revised,
                              IID_IOPCItemProperties, &unknown),
            E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(host_->GroupCount(), 0u);
}

// A non-forced RemoveGroup returns OPC_S_INUSE while the client still holds the group, and the
// group keeps answering. A forced removal disconnects it, so later calls through the old pointer
// fail with RPC_E_DISCONNECTED and the handle becomes invalid.
TEST_F(OpcGroups, RemoveGroupRespectsClientReferencesUnlessForced) {
  OPCHANDLE handle = 0;
  auto held = AddGroup(L"held", true, 100, 7, &handle);
  EXPECT_EQ(server_->RemoveGroup(handle, FALSE), OPC_S_INUSE);
  DWORD rate = 0;
  EXPECT_EQ(held.As<IOPCGroupStateMgt>()->GetState(&rate, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr),
            S_OK)
      << "an in-use group keeps working";
  EXPECT_EQ(server_->RemoveGroup(handle, TRUE), S_OK);
  EXPECT_EQ(held.As<IOPCGroupStateMgt>()->GetState(&rate, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr),
            RPC_E_DISCONNECTED);
  EXPECT_EQ(server_->RemoveGroup(handle, TRUE), E_INVALIDARG) << "already gone";

  OPCHANDLE released = 0;
  // Assigning nullptr releases the only client reference immediately, so the non-forced removal
  // that follows succeeds with S_OK.
  AddGroup(L"released", true, 100, 7, &released) = nullptr;  // the client lets go at once
  EXPECT_EQ(server_->RemoveGroup(released, FALSE), S_OK);

  // A second server object from the same connection cannot remove this client's group, even with
  // force. Of the three groups made in this test, "held" and "released" are gone, which leaves a
  // count of 1.
  auto other = connection_->Connect();
  OPCHANDLE mine = 0;
  auto group = AddGroup(L"mine", false, 100, 7, &mine);
  EXPECT_EQ(other->RemoveGroup(mine, TRUE), E_INVALIDARG) << "another client's group";
  EXPECT_EQ(host_->GroupCount(), 1u);
}

// MoveToPublic succeeds once and fails with E_FAIL the second time; the public flag reads 0 before
// the move and -1 after it.
TEST_F(OpcGroups, EnumerationScopesAndPublicGroups) {
  auto priv = AddGroup(L"private", false, 100);
  auto pub = AddGroup(L"public", false, 100);
  auto publicState = pub.As<IOPCPublicGroupStateMgt>();
  BOOL isPublic = 5;
  EXPECT_EQ(publicState->GetState(&isPublic), S_OK);
  EXPECT_EQ(isPublic, 0);
  EXPECT_EQ(publicState->MoveToPublic(), S_OK);
  EXPECT_EQ(publicState->MoveToPublic(), E_FAIL);
  EXPECT_EQ(publicState->GetState(&isPublic), S_OK);
  EXPECT_EQ(isPublic, -1);

  struct Case {
    OPCENUMSCOPE scope;
    std::vector<std::wstring> names;
  };
  // Both private scopes, and the unknown value 42, list only the private group. Both public scopes
  // list only the public one. The two ALL scopes list both, in order of creation.
  const Case cases[] = {
      {OPC_ENUM_PRIVATE_CONNECTIONS, {L"private"}}, {OPC_ENUM_PRIVATE, {L"private"}},
      {static_cast<OPCENUMSCOPE>(42), {L"private"}}, {OPC_ENUM_PUBLIC, {L"public"}},
      {OPC_ENUM_PUBLIC_CONNECTIONS, {L"public"}},   {OPC_ENUM_ALL, {L"private", L"public"}},
      {OPC_ENUM_ALL_CONNECTIONS, {L"private", L"public"}},
  };
  for (const Case& c : cases) {
    IUnknown* enumerator = nullptr;
    ASSERT_EQ(server_->CreateGroupEnumerator(c.scope, IID_IEnumString, &enumerator), S_OK);
    EXPECT_EQ(Drain(enumerator), c.names) << "scope " << c.scope;
    enumerator->Release();
  }
  IUnknown* objects = nullptr;
  // Group enumeration is offered only as strings; asking for an IEnumUnknown fails.
  EXPECT_EQ(server_->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown, &objects), E_NOINTERFACE);

  auto publicGroups = server_.As<IOPCServerPublicGroups>();
  IUnknown* found = nullptr;
  EXPECT_EQ(publicGroups->GetPublicGroupByName(L"private", IID_IUnknown, &found), S_OK)
      << "the search covers every group of the client";
  found->Release();
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server_->GetStatus(&status), S_OK);
  // The status counts both of this client's groups, whether private or public. The caller frees
  // the vendor string and the status block.
  EXPECT_EQ(status->dwGroupCount, 2u);
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
}

// Adding the same ID twice gives two separate items with distinct server handles. A branch is
// accepted as an item with canonical type VT_EMPTY. An unknown ID fails on its own entry with
// server handle 0, so the call as a whole returns S_FALSE.
TEST_F(OpcGroups, ItemsAreAddedByIdIncludingBranchesAndEachAdditionIsItsOwnItem) {
  auto group = AddGroup(L"g", true, 100);
  std::vector<std::wstring> ids = {L"Switch.ifSpeed", L"Switch.ifSpeed", L"Switch", L"Switch.none"};
  std::vector<OPCITEMDEF> defs;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Client handles are i + 1 (1 to 4), and each entry requests VT_R8; the canonical type checked
    // below stays the node's VT_I4 whatever is requested.
    defs.push_back({const_cast<LPWSTR>(L"path"), const_cast<LPWSTR>(ids[i].c_str()), TRUE,
                    static_cast<OPCHANDLE>(i + 1), 0, nullptr, VT_R8, 0});
  }
  TaskArray<OPCITEMRESULT> results;
  TaskArray<HRESULT> errors;
  ASSERT_EQ(group->AddItems(4, defs.data(), &results, &errors), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], S_OK);
  EXPECT_EQ(errors[2], S_OK);
  EXPECT_EQ(errors[3], OPC_E_UNKNOWNITEMID);
  EXPECT_NE(results[0].hServer, results[1].hServer);
  EXPECT_EQ(results[0].vtCanonicalDataType, VT_I4);
  EXPECT_EQ(results[0].dwAccessRights, OPC_READABLE);
  EXPECT_EQ(results[2].vtCanonicalDataType, VT_EMPTY);
  EXPECT_EQ(results[3].hServer, 0u);

  TaskArray<OPCITEMRESULT> none;
  TaskArray<HRESULT> noErrors;
  // An empty request with a null definition array succeeds and changes nothing.
  EXPECT_EQ(group->AddItems(0, nullptr, &none, &noErrors), S_OK);

  // Removing one of the two additions of the same ID leaves the other working.
  OPCHANDLE first = results[0].hServer, second = results[1].hServer, branch = results[2].hServer;
  TaskArray<HRESULT> removeErrors;
  OPCHANDLE remove[] = {first, 12345};
  // One valid and one unknown handle: the valid item is removed, the unknown one gets
  // OPC_E_INVALIDHANDLE, and the call returns S_FALSE.
  EXPECT_EQ(group->RemoveItems(2, remove, &removeErrors), S_FALSE);
  EXPECT_EQ(removeErrors[0], S_OK);
  EXPECT_EQ(removeErrors[1], OPC_E_INVALIDHANDLE);
  host_->SetValue("Switch.ifSpeed", 100000, OPC_QUALITY_GOOD, 45000.5);
  auto sync = group.As<IOPCSyncIO>();
  // Reads the surviving duplicate, the branch and the removed duplicate, in that order, so each
  // outcome shows up in its own slot.
  OPCHANDLE read[] = {second, branch, first};
  TaskArray<OPCITEMSTATE> states;
  TaskArray<HRESULT> readErrors;
  ASSERT_EQ(sync->Read(OPC_DS_DEVICE, 3, read, &states, &readErrors), S_FALSE);
  EXPECT_EQ(readErrors[0], S_OK);
  EXPECT_EQ(states[0].vDataValue.lVal, 100000);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
  // Client handle 2 belongs to the second addition (i = 1), which shows the value came through the
  // item that was not removed.
  EXPECT_EQ(states[0].hClient, 2u);
  EXPECT_EQ(readErrors[1], S_OK);
  EXPECT_EQ(states[1].vDataValue.vt, VT_EMPTY) << "a branch has no value";
  EXPECT_EQ(states[1].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
  EXPECT_EQ(readErrors[2], OPC_E_INVALIDHANDLE);
  // Each returned VARIANT is cleared so that any value it owns is freed.
  for (int i = 0; i < 3; ++i) VariantClear(&states[i].vDataValue);
}

// ValidateItems checks definitions the way AddItems does, but creates no items.
TEST_F(OpcGroups, ValidateItemsCreatesNothing) {
  auto group = AddGroup(L"g", true, 100);
  OPCITEMDEF defs[] = {
      {nullptr, const_cast<LPWSTR>(L"Uptime"), TRUE, 1, 0, nullptr, VT_EMPTY, 0},
      {nullptr, nullptr, TRUE, 2, 0, nullptr, VT_EMPTY, 0},
      {nullptr, const_cast<LPWSTR>(L"nothing"), TRUE, 3, 0, nullptr, VT_EMPTY, 0},
      {nullptr, const_cast<LPWSTR>(L"Setpoint"), TRUE, 4, 0, nullptr, VT_EMPTY, 0},
  };
  OPCITEMRESULT* noResults = nullptr;
  HRESULT* noErrors = nullptr;
  // A count of zero is rejected as a whole with E_INVALIDARG.
  EXPECT_EQ(group->ValidateItems(0, defs, FALSE, &noResults, &noErrors), E_INVALIDARG);
  TaskArray<OPCITEMRESULT> results;
  TaskArray<HRESULT> errors;
  ASSERT_EQ(group->ValidateItems(4, defs, TRUE, &results, &errors), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  // A valid entry reports server handle 0 because no item exists, yet it still carries the node's
  // canonical type and access rights.
  EXPECT_EQ(results[0].hServer, 0u);
  EXPECT_EQ(results[0].vtCanonicalDataType, VT_R8);
  EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID) << "no item ID at all";
  EXPECT_EQ(errors[2], OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(errors[3], S_OK) << "entries after a missing ID are still examined";
  EXPECT_EQ(results[3].dwAccessRights, OPC_WRITEABLE);
  // The non-null value beforehand shows that CreateEnumerator clears the out-pointer. S_FALSE with
  // null means the group has no items, so validation created none.
  IUnknown* enumerator = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, &enumerator), S_FALSE);
  EXPECT_EQ(enumerator, nullptr);
}

// SetActiveState, SetClientHandles and SetDatatypes each apply the valid entry and report
// OPC_E_INVALIDHANDLE for 999 in its own slot, returning S_FALSE.
TEST_F(OpcGroups, ItemEditsReportUnknownHandlesPerEntry) {
  auto group = AddGroup(L"g", true, 100);
  const auto handles = AddItems(group.Get(), {L"Uptime", L"Switch.ifSpeed", L"Setpoint"});
  OPCHANDLE edit[] = {handles[1], 999};
  OPCHANDLE clients[] = {55, 56};
  VARTYPE types[] = {VT_BSTR, VT_I2};
  TaskArray<HRESULT> e1, e2, e3;
  EXPECT_EQ(group->SetActiveState(2, edit, FALSE, &e1), S_FALSE);
  EXPECT_EQ(group->SetClientHandles(2, edit, clients, &e2), S_FALSE);
  EXPECT_EQ(group->SetDatatypes(2, edit, types, &e3), S_FALSE);
  for (HRESULT* errors : {e1.Get(), e2.Get(), e3.Get()}) {
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  }

  IUnknown* unknown = nullptr;
  ASSERT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, &unknown), S_OK);
  com::ComPtr<IEnumOPCItemAttributes> items;
  ASSERT_EQ(unknown->QueryInterface(IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(items.ReleaseAndGetAddressOf())), S_OK);
  unknown->Release();
  // Releasing the group before the enumerator is used shows the enumerator still works once the
  // client's reference is gone.
  group = nullptr;  // the enumerator does not depend on the client's group reference
  OPCITEMATTRIBUTES* attributes = nullptr;
  ULONG fetched = 0;
  // Asking for 10 of 3 items returns all 3 with S_FALSE, in the order they were added. Entry 1
  // shows the edits: inactive, client handle 55, requested type VT_BSTR, with the canonical type
  // still VT_I4.
  ASSERT_EQ(items->Next(10, &attributes, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(std::wstring(attributes[1].szItemID), L"Switch.ifSpeed");
  EXPECT_EQ(attributes[1].bActive, 0);
  EXPECT_EQ(attributes[1].hClient, 55u);
  EXPECT_EQ(attributes[1].hServer, handles[1]);
  EXPECT_EQ(attributes[1].vtRequestedDataType, VT_BSTR);
  EXPECT_EQ(attributes[1].vtCanonicalDataType, VT_I4);
  EXPECT_EQ(attributes[0].bActive, -1);
  EXPECT_EQ(attributes[2].dwAccessRights, OPC_WRITEABLE);
  // The caller owns each entry's strings and the array, and frees them all.
  for (ULONG i = 0; i < fetched; ++i) {
    CoTaskMemFree(attributes[i].szAccessPath);
    CoTaskMemFree(attributes[i].szItemID);
  }
  CoTaskMemFree(attributes);
  // Once exhausted, Next returns RPC_X_ENUM_VALUE_OUT_OF_RANGE, even when asked for zero elements.
  EXPECT_EQ(items->Next(1, &attributes, &fetched), RPC_X_ENUM_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(items->Next(0, &attributes, &fetched), RPC_X_ENUM_VALUE_OUT_OF_RANGE);
  com::ComPtr<IEnumOPCItemAttributes> clone;
  // With 3 items, Skip(2) succeeds and a second Skip(2) can pass only one, so it returns S_FALSE.
  // This shows the clone starts at the first item, not at the original's exhausted position.
  ASSERT_EQ(items->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(clone->Skip(2), S_OK);
  EXPECT_EQ(clone->Skip(2), S_FALSE);
}

TEST_F(OpcGroups, CacheAndDeviceReadsFollowGroupAndItemActivity) {
  host_->SetValue("Uptime", 12, OPC_QUALITY_GOOD, 45000.0);
  host_->SetValue("Switch.ifSpeed", 34, OPC_QUALITY_GOOD, 45000.0);
  auto group = AddGroup(L"g", false, 100);
  auto handles = AddItems(group.Get(), {L"Uptime", L"Switch.ifSpeed", L"Setpoint"});
  auto sync = group.As<IOPCSyncIO>();

  // Cache read in an inactive group: quality 28 only, and the host is not asked.
  {
    TaskArray<OPCITEMSTATE> states;
    TaskArray<HRESULT> errors;
    // In an inactive group a cache read reports quality out of service and client handle 0, not
    // the item's handle. The write-only Setpoint item makes the call S_FALSE.
    EXPECT_EQ(sync->Read(OPC_DS_CACHE, 3, handles.data(), &states, &errors), S_FALSE);
    EXPECT_EQ(states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_EQ(states[0].hClient, 0u);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(states[2].wQuality, OPC_QUALITY_BAD) << "write-only item";
    EXPECT_EQ(errors[2], OPC_E_BADRIGHTS);
    EXPECT_EQ(host_->ReadCount("Uptime"), 0);
  }
  // Device read in an inactive group asks the host.
  {
    TaskArray<OPCITEMSTATE> states;
    TaskArray<HRESULT> errors;
    // A device read of the first two items fills the value and the real client handle (100 for the
    // first item added by the helper), and counts one host read.
    EXPECT_EQ(sync->Read(OPC_DS_DEVICE, 2, handles.data(), &states, &errors), S_OK);
    EXPECT_EQ(states[0].vDataValue.lVal, 12);
    EXPECT_EQ(states[0].hClient, 100u);
    EXPECT_EQ(host_->ReadCount("Uptime"), 1);
    for (int i = 0; i < 2; ++i) VariantClear(&states[i].vDataValue);
  }
  // Active group: the first cache read of a node nobody asked for yet still goes to the host,
  // later cache reads do not.
  BOOL on = TRUE;
  // Only the active flag is changed; every other state pointer is null.
  ASSERT_EQ(group.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
  for (int round = 0; round < 2; ++round) {
    TaskArray<OPCITEMSTATE> states;
    TaskArray<HRESULT> errors;
    EXPECT_EQ(sync->Read(OPC_DS_CACHE, 1, &handles[1], &states, &errors), S_OK);
    EXPECT_EQ(states[0].vDataValue.lVal, 34);
    EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
    VariantClear(&states[0].vDataValue);
  }
  // Two cache reads in the now-active group fetched from the host just once.
  EXPECT_EQ(host_->ReadCount("Switch.ifSpeed"), 1);
  // An inactive item in an active group: client handle and quality 28 from the cache.
  TaskArray<HRESULT> e;
  // Deactivates only the second item, while the group stays active.
  ASSERT_EQ(group->SetActiveState(1, &handles[1], FALSE, &e), S_OK);
  TaskArray<OPCITEMSTATE> states;
  TaskArray<HRESULT> errors;
  EXPECT_EQ(sync->Read(OPC_DS_CACHE, 1, &handles[1], &states, &errors), S_OK);
  // The cache read now reports the item's client handle (101) but quality out of service, and not
  // the cached value's quality.
  EXPECT_EQ(states[0].hClient, 101u);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
}

TEST_F(OpcGroups, SynchronousWritesNeedWriteRights) {
  auto group = AddGroup(L"g", false, 100);
  auto handles = AddItems(group.Get(), {L"Uptime", L"Switch.ifAlias"});
  handles.push_back(4242);
  // All three values are VT_I4 with the value 1, and only the read-only item and the unknown
  // handle fail. Write rights decide the outcome, not the VT_BSTR type of ifAlias.
  VARIANT values[3];
  for (VARIANT& v : values) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 1;
  }
  TaskArray<HRESULT> errors;
  EXPECT_EQ(group.As<IOPCSyncIO>()->Write(3, handles.data(), values, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
  EXPECT_EQ(errors[1], S_OK);
  EXPECT_EQ(errors[2], OPC_E_INVALIDHANDLE);
}

// CloneGroup cannot be asked for IOPCGroupStateMgt but can be asked for IOPCItemMgt. The requested
// name "orig" is taken, so the clone becomes "orig_1". The clone keeps the update rate but starts
// inactive and private, although the original is active and public.
TEST_F(OpcGroups, ACloneIsAnInactivePrivateCopyWithItsOwnItems) {
  auto group = AddGroup(L"orig", true, 250);
  const auto handles = AddItems(group.Get(), {L"Uptime", L"Switch.ifSpeed"});
  ASSERT_EQ(group.As<IOPCPublicGroupStateMgt>()->MoveToPublic(), S_OK);
  auto state = group.As<IOPCGroupStateMgt>();
  IUnknown* clone = nullptr;
  EXPECT_EQ(state->CloneGroup(L"copy", IID_IOPCGroupStateMgt, &clone), E_NOINTERFACE);
  ASSERT_EQ(state->CloneGroup(L"orig", IID_IOPCItemMgt, &clone), S_OK);
  auto copy = com::Adopt(clone);
  EXPECT_EQ(NameOf(copy.Get()), L"orig_1");
  DWORD rate = 0;
  BOOL active = 5, isPublic = 5;
  ASSERT_EQ(copy.As<IOPCGroupStateMgt>()->GetState(&rate, &active, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(rate, 250u);
  EXPECT_EQ(active, 0);
  ASSERT_EQ(copy.As<IOPCPublicGroupStateMgt>()->GetState(&isPublic), S_OK);
  EXPECT_EQ(isPublic, 0);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(copy.As<IOPCItemMgt>()->CreateEnumerator(IID_IEnumOPCItemAttributes, &unknown), S_OK);
  // Starts with an empty adopted pointer that QueryInterface fills through ReleaseAndGetAddressOf.
  auto items = com::Adopt(static_cast<IEnumOPCItemAttributes*>(nullptr));
  unknown->QueryInterface(IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(items.ReleaseAndGetAddressOf()));
  unknown->Release();
  OPCITEMATTRIBUTES* attributes = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(items->Next(2, &attributes, &fetched), S_OK);
  EXPECT_EQ(std::wstring(attributes[0].szItemID), L"Uptime");
  // The cloned items keep their item IDs and client handles but get new server handles.
  EXPECT_NE(attributes[0].hServer, handles[0]);
  EXPECT_EQ(attributes[1].hClient, 101u);
  for (ULONG i = 0; i < fetched; ++i) {
    CoTaskMemFree(attributes[i].szAccessPath);
    CoTaskMemFree(attributes[i].szItemID);
  }
  CoTaskMemFree(attributes);
  // The failed first clone left nothing behind, so only the original and the copy exist.
  EXPECT_EQ(host_->GroupCount(), 2u);
}

}  // namespace
}  // namespace vanta::testing
