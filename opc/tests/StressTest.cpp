// Clients adding and removing groups and items, reading asynchronously and refreshing while the
// update threads run and the host rebuilds its address space: run under TSan this shows the
// guarding of the shared structures; in any build it shows that nothing crashes or hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "opc/tests/ServerFixture.h"

namespace vanta::testing {
namespace {

using OpcStress = OpcServerTest;

TEST_F(OpcStress, ClientsUpdateThreadsAndReloadsRunTogether) {
  host_->SetValue("Uptime", 1, OPC_QUALITY_GOOD, 45000.0);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  auto client = [&](int id) {
    auto server = connection_->Connect();
    while (!stop) {
      OPCHANDLE handle = 0;
      DWORD revised = 0;
      IUnknown* unknown = nullptr;
      if (FAILED(server->AddGroup(L"", TRUE, 50, static_cast<OPCHANDLE>(id), nullptr, nullptr, 0,
                                  &handle, &revised, IID_IOPCItemMgt, &unknown)))
        continue;
      auto group = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
      auto callback = MakeRecordingCallback();
      com::ComPtr<IConnectionPoint> point;
      if (auto container = group.As<IConnectionPointContainer>()) {
        DWORD cookie = 0;
        if (container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf()) == S_OK)
          point->Advise(callback->UnknownOf(), &cookie);
      }
      OPCITEMDEF defs[] = {{nullptr, const_cast<LPWSTR>(L"Uptime"), TRUE, 1, 0, nullptr, VT_EMPTY, 0},
                           {nullptr, const_cast<LPWSTR>(L"Switch.ifSpeed"), TRUE, 2, 0, nullptr, VT_EMPTY, 0}};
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
      server->RemoveGroup(handle, id % 2 == 0);
      ++rounds;
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) clients.emplace_back(client, i);
  for (int i = 0; i < 20; ++i) {
    host_->SetValue("Uptime", i, OPC_QUALITY_GOOD, 45000.0 + i);
    host_->Reload();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (rounds < 10) std::this_thread::yield();
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_GE(rounds.load(), 10);
}

}  // namespace
}  // namespace vanta::testing
