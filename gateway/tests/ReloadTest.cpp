// Reloads of the gateway core in process, with OPC clients that act while the reload runs: one
// that reconnects from its shutdown callback, and one that keeps adding groups and items.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/Core.h"
#include "gateway/tests/GatewayFixture.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Text.h"
#include "snmp/tests/Peers.h"

namespace vanta {
namespace {

using test::TempDir;

constexpr int kHangGuardMs = 20000;  // ends a hung step; never judges speed

// Runs `step` on a thread of its own and fails the test when it has not returned after the hang
// guard. The stuck thread still uses the test's objects, so the process ends right there.
template <class Step>
void ExpectToReturn(const char* what, Step step) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread thread([&] {
    step();
    done.set_value();
  });
  if (returned.wait_for(std::chrono::milliseconds(kHangGuardMs)) != std::future_status::ready) {
    ADD_FAILURE() << what << " never returned";
    std::fflush(stdout);
    std::_Exit(1);
  }
  thread.join();
}

// Devices switched off (nothing is polled) at 127.0.0.<first> and on.
void SaveDevices(const std::string& path, const std::vector<int>& lastBytes) {
  TDevices devices;
  for (int last : lastBytes) {
    ASSERT_TRUE(devices.Add("127.0.0." + std::to_string(last), "public", '-', 100, 5000, 50,
                            false, 0, ""));
  }
  test::Save(devices, path);
}

bool Advise(IUnknown* server, IUnknown* sink) {
  com::ComPtr<IConnectionPointContainer> container;
  com::ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  return SUCCEEDED(server->QueryInterface(IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(container.ReleaseAndGetAddressOf()))) &&
         SUCCEEDED(container->FindConnectionPoint(IID_IOPCShutdown, point.ReleaseAndGetAddressOf())) &&
         SUCCEEDED(point->Advise(sink, &cookie));
}

// Whether the server object knows the item ID.
bool Knows(IOPCItemProperties& properties, const std::string& itemId) {
  std::wstring id = com::Utf8ToWide(itemId);
  DWORD count = 0;
  DWORD* ids = nullptr;
  LPWSTR* descriptions = nullptr;
  VARTYPE* types = nullptr;
  return properties.QueryAvailableProperties(id.data(), &count, &ids, &descriptions, &types) == S_OK;
}

// A client that answers the shutdown request the usual way: it connects again at once, from
// inside the callback, and looks for an item of the new configuration.
class ReconnectingSink final : public com::ComObject<ReconnectingSink, IOPCShutdown> {
 public:
  ReconnectingSink(sOPC& engine, std::string newItem)
      : engine_(engine), newItem_(std::move(newItem)) {}

  STDMETHOD(ShutdownRequest)(LPCWSTR) override {
    com::ComPtr<sOPCDataAccess> server = sOPCDataAccess::Create(engine_);
    std::lock_guard lock(mutex_);
    sawNewItem_.push_back(Knows(*server.As<IOPCItemProperties>(), newItem_));
    reconnected_.push_back(std::move(server));
    return S_OK;
  }
  std::vector<bool> SawNewItem() {
    std::lock_guard lock(mutex_);
    return sawNewItem_;
  }

 private:
  sOPC& engine_;
  const std::string newItem_;
  std::mutex mutex_;
  std::vector<bool> sawNewItem_;
  std::vector<com::ComPtr<sOPCDataAccess>> reconnected_;
};

TEST(GatewayReload, AClientReconnectingFromItsShutdownCallbackFindsTheNewAddressSpace) {
  TempDir dir;
  const std::string path = (dir.path() / "config.dat").string();
  SaveDevices(path, {5});
  test::Gateway gw(path, SystemClock());
  com::ComPtr<sOPCDataAccess> client = sOPCDataAccess::Create(gw.engine());
  auto sink = ReconnectingSink::Create(gw.engine(), "127-0-0-6.Device Scan Active");
  ASSERT_TRUE(Advise(client->UnknownOf(), sink->UnknownOf()));

  SaveDevices(path, {5, 6});
  ExpectToReturn("a reload whose client reconnects", [&] { gw.core().ReloadNamespace(); });
  EXPECT_EQ(sink->SawNewItem(), std::vector<bool>{true}) << "one request, answered by the new table";
  EXPECT_EQ(gw.engine().ServerCount(), 2u);
}

// One client keeps adding a group and an item that every configuration publishes while reloads
// run. Each attempt ends one of two ways: the item is in the group, or the reload discarded the
// group (its calls then answer "disconnected"). The item is never unknown, and no group outlives
// a reload holding a node of the table it replaced: the two configurations number the item
// differently, so such a node would read as another item, or not at all.
TEST(GatewayReload, GroupsAndItemsAddedDuringReloadsSeeOneWholeTable) {
  TempDir dir;
  const std::string path = (dir.path() / "config.dat").string();
  SaveDevices(path, {5, 6});
  test::Gateway gw(path, SystemClock());
  com::ComPtr<sOPCDataAccess> client = sOPCDataAccess::Create(gw.engine());
  const std::string itemId = "127-0-0-6.Device Scan Active";

  std::atomic<bool> reloading{true};
  std::thread reloads([&] {
    for (int i = 0; i < 50; ++i) {
      SaveDevices(path, i % 2 == 0 ? std::vector<int>{4, 5, 6} : std::vector<int>{5, 6});
      gw.core().ReloadNamespace();
    }
    reloading = false;
  });
  int unknown = 0;
  int attempts = 0;
  std::vector<com::ComPtr<IOPCItemMgt>> groups;
  std::vector<OPCHANDLE> itemHandles;
  while (reloading) {
    ++attempts;
    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    IUnknown* unknownGroup = nullptr;
    ASSERT_TRUE(SUCCEEDED(client->AddGroup(L"", TRUE, 1000, 1, nullptr, nullptr, 0, &groupHandle,
                                           &revised, IID_IOPCItemMgt, &unknownGroup)));
    com::ComPtr<IOPCItemMgt> group = com::Adopt(static_cast<IOPCItemMgt*>(unknownGroup));
    std::wstring id = com::Utf8ToWide(itemId);
    OPCITEMDEF def{nullptr, id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = group->AddItems(1, &def, &results, &errors);
    if (hr == RPC_E_DISCONNECTED) continue;
    ASSERT_TRUE(SUCCEEDED(hr)) << com::HResultName(hr);
    if (errors[0] == OPC_E_UNKNOWNITEMID) ++unknown;
    if (SUCCEEDED(errors[0])) {
      groups.push_back(group);
      itemHandles.push_back(results[0].hServer);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
  }
  reloads.join();
  EXPECT_EQ(unknown, 0) << "of " << attempts << " attempts";
  // Every group that is still alive reads its item from the current table.
  const NodeRef current = gw.engine().FindNode(itemId, -1);
  ASSERT_NE(current, nullptr);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto io = groups[i].As<IOPCSyncIO>();
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = io->Read(OPC_DS_DEVICE, 1, &itemHandles[i], &states, &errors);
    if (hr == RPC_E_DISCONNECTED) continue;  // discarded by a later reload
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(V_VT(&states[0].vDataValue), VT_BOOL) << "a node of the current table";
    EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
  }
}

}  // namespace
}  // namespace vanta
