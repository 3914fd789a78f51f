// Clients adding and removing groups and items, reading asynchronously and refreshing while the
// update threads run and the host rebuilds its address space: run under TSan this shows the
// guarding of the shared structures. In any build it checks what the stress must leave behind:
// every removal answered as the rules say, no group left over once its client removed it, no
// value delivered that the host never had, and a server that afterwards serves the last values.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "opc/tests/ServerFixture.h"

namespace vanta::testing {
namespace {

using OpcStress = OpcServerTest;

constexpr int kReloads = 20;
constexpr int kFirstSpeed = 1000;  // ifSpeed before the reloads; then 0 .. kReloads - 1
constexpr OPCHANDLE kSpeedHandle = 2;

// What one client saw.
struct ClientLog {
  int groupsAdded = 0;
  std::vector<HRESULT> unexpectedRemovals;  // results the rules do not allow
  std::vector<CallbackRecord> records;
};

// Uptime (client handle 1) and ifSpeed (kSpeedHandle) hold 0 .. kReloads - 1 in turn; before
// that Uptime holds 1 and ifSpeed kFirstSpeed.
bool HostHadValue(OPCHANDLE item, LONG value) {
  return (item == kSpeedHandle && value == kFirstSpeed) || (value >= 0 && value < kReloads);
}

// Even clients remove their groups by force while holding them: removed, or already taken by a
// reload. Odd clients remove without force: while they hold the group it stays (in use); once
// they have let it go it is removed. A reload may have taken it at either step.
void RemoveGroup(IOPCServer& server, OPCHANDLE handle, int id, com::ComPtr<IOPCItemMgt>& group,
                 com::ComPtr<IConnectionPoint>& point, ClientLog& log) {
  auto expect = [&](HRESULT hr, HRESULT allowed) {
    if (hr != allowed && hr != E_INVALIDARG) log.unexpectedRemovals.push_back(hr);
  };
  if (id % 2 == 0) {
    expect(server.RemoveGroup(handle, TRUE), S_OK);
    return;
  }
  const HRESULT held = server.RemoveGroup(handle, FALSE);
  expect(held, OPC_S_INUSE);
  point = nullptr;
  group = nullptr;
  if (held == OPC_S_INUSE) expect(server.RemoveGroup(handle, FALSE), S_OK);
}

TEST_F(OpcStress, ClientsUpdateThreadsAndReloadsRunTogether) {
  host_->SetValue("Uptime", 1, OPC_QUALITY_GOOD, 45000.0);
  host_->SetValue("Switch.ifSpeed", kFirstSpeed, OPC_QUALITY_GOOD, 45000.0);
  std::atomic<bool> stop{false};
  constexpr int kClients = 3;
  std::array<std::atomic<int>, kClients> rounds{};
  std::vector<ClientLog> logs(kClients);
  std::vector<com::ComPtr<IOPCServer>> servers;
  for (int i = 0; i < kClients; ++i) servers.push_back(connection_->Connect());
  auto client = [&](int id) {
    IOPCServer& server = *servers[id];
    ClientLog& log = logs[id];
    while (!stop) {
      OPCHANDLE handle = 0;
      DWORD revised = 0;
      IUnknown* unknown = nullptr;
      if (FAILED(server.AddGroup(L"", TRUE, 50, static_cast<OPCHANDLE>(id), nullptr, nullptr, 0,
                                 &handle, &revised, IID_IOPCItemMgt, &unknown)))
        continue;
      ++log.groupsAdded;
      auto group = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
      auto callback = MakeRecordingCallback();
      com::ComPtr<IConnectionPoint> point;
      if (auto container = group.As<IConnectionPointContainer>()) {
        DWORD cookie = 0;
        if (container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf()) == S_OK)
          point->Advise(callback->UnknownOf(), &cookie);
      }
      OPCITEMDEF defs[] = {{nullptr, const_cast<LPWSTR>(L"Uptime"), TRUE, 1, 0, nullptr, VT_EMPTY, 0},
                           {nullptr, const_cast<LPWSTR>(L"Switch.ifSpeed"), TRUE, kSpeedHandle, 0,
                            nullptr, VT_EMPTY, 0}};
      OPCITEMRESULT* results = nullptr;
      HRESULT* errors = nullptr;
      if (SUCCEEDED(group->AddItems(2, defs, &results, &errors))) {
        OPCHANDLE handles[] = {results[0].hServer, results[1].hServer};
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        auto async = group.As<IOPCAsyncIO2>();
        DWORD cancelId = 0;
        HRESULT* readErrors = nullptr;
        if (async->Read(2, handles, 5, &cancelId, &readErrors) == S_OK) CoTaskMemFree(readErrors);
        async->Refresh2(OPC_DS_DEVICE, 6, &cancelId);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        HRESULT* removeErrors = nullptr;
        if (SUCCEEDED(group->RemoveItems(1, handles, &removeErrors))) CoTaskMemFree(removeErrors);
      }
      RemoveGroup(server, handle, id, group, point, log);
      for (CallbackRecord& r : callback->Records()) log.records.push_back(std::move(r));
      ++rounds[id];
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(client, i);
  for (int i = 0; i < kReloads; ++i) {
    host_->SetValue("Uptime", i, OPC_QUALITY_GOOD, 45000.0 + i);
    host_->SetValue("Switch.ifSpeed", i, OPC_QUALITY_GOOD, 45000.0 + i);
    host_->Reload();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A few rounds more after the last reload, so that every way of removing a group is taken with
  // no reload in between.
  std::array<int, kClients> afterReloads{};
  for (int id = 0; id < kClients; ++id) afterReloads[id] = rounds[id] + 3;
  for (int id = 0; id < kClients; ++id) {
    while (rounds[id] < afterReloads[id]) std::this_thread::yield();
  }
  stop = true;
  for (auto& t : clients) t.join();

  for (int id = 0; id < kClients; ++id) {
    const ClientLog& log = logs[id];
    SCOPED_TRACE("client " + std::to_string(id));
    EXPECT_GT(log.groupsAdded, 0);
    EXPECT_EQ(log.unexpectedRemovals, std::vector<HRESULT>{});
    for (const CallbackRecord& r : log.records) {
      for (std::size_t i = 0; i < r.clientHandles.size() && i < r.qualities.size(); ++i) {
        if (r.errors[i] != S_OK) continue;
        // The host hands out its values as VT_I4, and the clients ask for no other type.
        EXPECT_EQ(r.qualities[i], OPC_QUALITY_GOOD);
        EXPECT_EQ(r.types[i], VT_I4);
        EXPECT_TRUE(HostHadValue(r.clientHandles[i], r.intValues[i]))
            << r.clientHandles[i] << ": " << r.intValues[i];
      }
    }
  }
  // The servers are still connected, and every group their clients removed is gone.
  EXPECT_EQ(host_->GroupCount(), 0u);

  // Afterwards the server serves the last values to a new group.
  auto group = AddGroup(L"after", true, 100);
  std::vector<OPCHANDLE> handles = AddItems(group.Get(), {L"Switch.ifSpeed"});
  ASSERT_NE(handles[0], 0u);
  TaskArray<OPCITEMSTATE> states;
  TaskArray<HRESULT> errors;
  ASSERT_EQ(group.As<IOPCSyncIO>()->Read(OPC_DS_DEVICE, 1, handles.data(), &states, &errors), S_OK);
  EXPECT_EQ(states[0].vDataValue.lVal, kReloads - 1);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
  VariantClear(&states[0].vDataValue);
  EXPECT_EQ(host_->GroupCount(), 1u);
  servers.clear();
}

}  // namespace
}  // namespace vanta::testing
