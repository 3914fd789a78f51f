// Speed of the OPC framework's two hot paths, each next to the work it cannot avoid:
//  - AddItems of 100,000 items on a 200,000-node address space, against the same number of item
//    ID conversions, hash lookups and item allocations alone;
//  - one subscription pass over 10,000 active items whose nodes all changed, against building
//    the same callback arrays (client handles, VARIANT copies, qualities, file times) in a plain
//    loop.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "opc/Handles.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "opc/Group.h"
#include "platform/com/FileTime.h"
#include "platform/com/Text.h"

namespace vanta {
namespace {

constexpr int kBranches = 1000;
constexpr int kItemsPerBranch = 199;  // 1000 branches + 199,000 items = 200,000 nodes
constexpr int kAdded = 100'000;
constexpr int kPassItems = 10'000;

std::string ItemName(int branch, int item) {
  return "Device" + std::to_string(branch) + ".Value" + std::to_string(item);
}

// A host whose item-read handler gives every node a new time stamp once per pass.
struct Host {
  explicit Host(int branches, int itemsPerBranch) {
    engine.SetOnInitAddressSpace([=, this] {
      engine.ClearNodes();
      engine.SetCapacity(static_cast<std::size_t>(branches) * (itemsPerBranch + 1));
      std::int32_t id = 1;
      for (int b = 0; b < branches; ++b) {
        const std::int32_t branchId = id++;
        engine.AddBranch(0, branchId, "Device" + std::to_string(b));
        for (int i = 0; i < itemsPerBranch; ++i)
          engine.AddItem(branchId, id++, "Value" + std::to_string(i), VT_I4, OPC_READABLE);
      }
      engine.TrimNodes();
    });
    engine.SetOnItemRead([this](sOPCNode& node, const std::string&, VARTYPE) {
      VariantClear(&node.Value);
      node.Value.vt = VT_I4;
      node.Value.lVal = static_cast<LONG>(stamp);
      node.Quality = OPC_QUALITY_GOOD;
      node.TimeStamp = 45000.0 + stamp / 86400.0;
    });
    engine.SetReady();
    server = sOPCDataAccess::Create(engine);
  }

  com::ComPtr<IOPCItemMgt> Group(bool active, DWORD rate) {
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    IUnknown* unknown = nullptr;
    server->AddGroup(L"", active, rate, 1, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt,
                     &unknown);
    return com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  }

  sOPC engine;
  com::ComPtr<sOPCDataAccess> server;
  double stamp = 1;
};

// `count` distinct item IDs spread over all devices: one of each device in turn.
std::vector<std::wstring> ItemIds(int count, int branches, int itemsPerBranch) {
  std::vector<std::wstring> ids;
  for (int n = 0; n < count; ++n)
    ids.push_back(com::Utf8ToWide(ItemName(n % branches, n / branches % itemsPerBranch)));
  return ids;
}

// `count` item IDs device by device, in the order of the address space, as a client that adds
// the items of one device after the other names them.
std::vector<std::wstring> ItemIdsInOrder(int count, int itemsPerBranch) {
  std::vector<std::wstring> ids;
  for (int n = 0; n < count; ++n)
    ids.push_back(com::Utf8ToWide(ItemName(n / itemsPerBranch, n % itemsPerBranch)));
  return ids;
}

std::vector<OPCITEMDEF> Definitions(const std::vector<std::wstring>& ids) {
  std::vector<OPCITEMDEF> defs(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    defs[i] = {const_cast<LPWSTR>(L""), const_cast<LPWSTR>(ids[i].c_str()), TRUE,
               static_cast<OPCHANDLE>(i), 0, nullptr, VT_EMPTY, 0};
  return defs;
}

void BM_AddItems100kOn200kNodes(benchmark::State& state) {
  Host host(kBranches, kItemsPerBranch);
  const auto ids = ItemIds(kAdded, kBranches, kItemsPerBranch);
  auto defs = Definitions(ids);
  for (auto _ : state) {
    state.PauseTiming();
    auto group = host.Group(false, 1000);
    state.ResumeTiming();
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    if (group->AddItems(kAdded, defs.data(), &results, &errors) != S_OK)
      state.SkipWithError("AddItems failed");
    state.PauseTiming();
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    OPCHANDLE handle = 0;
    group.As<IOPCGroupStateMgt>()->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, &handle);
    group = nullptr;
    host.server->RemoveGroup(handle, TRUE);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAdded);
}
BENCHMARK(BM_AddItems100kOn200kNodes)->Unit(benchmark::kMillisecond);

void BM_Reference_LookupsAndItemAllocations100k(benchmark::State& state) {
  Host host(kBranches, kItemsPerBranch);
  host.engine.InitAddressSpace();
  std::unordered_map<std::string, NodeRef> index;
  host.engine.ForEachNode([&](const sOPCNode& node) {
    index.emplace(node.ItemId, host.engine.FindNode("", node.NodeId));
  });
  const auto ids = ItemIds(kAdded, kBranches, kItemsPerBranch);
  for (auto _ : state) {
    std::vector<std::unique_ptr<sOPCItem>> items;
    for (int i = 0; i < kAdded; ++i) {
      const auto found = index.find(com::WideToUtf8(ids[static_cast<std::size_t>(i)]));
      items.push_back(std::make_unique<sOPCItem>(found->second, "", true, i,
                                                 static_cast<VARTYPE>(VT_EMPTY),
                                                 CreateHandles().NextItemHandle(),
                                                 static_cast<WORD>(OPC_QUALITY_GOOD)));
    }
    benchmark::DoNotOptimize(items.data());
    state.PauseTiming();
    items.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAdded);
}
BENCHMARK(BM_Reference_LookupsAndItemAllocations100k)->Unit(benchmark::kMillisecond);

class DiscardingCallback : public com::ComObject<DiscardingCallback, IOPCDataCallback> {
 public:
  STDMETHOD(OnDataChange)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE*,
                          VARIANT*, WORD*, FILETIME*, HRESULT*) override {
    benchmark::DoNotOptimize(count);
    return S_OK;
  }
  STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                            WORD*, FILETIME*, HRESULT*) override { return S_OK; }
  STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }
};

// Writes over more memory than the core's caches hold, so that a pass finds its items and nodes
// where they are between passes a second apart: in memory, or at best in the shared cache.
void EvictCaches() {
  static std::vector<char> sweep(64 << 20);
  for (std::size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<char>(sweep[i] + 1);
  benchmark::ClobberMemory();
}

void BM_SubscriptionPass10kChanged(benchmark::State& state) {
  Host host(100, kPassItems / 100);
  // A rate the update thread never reaches: the benchmark runs the passes itself.
  auto group = host.Group(true, 0x7FFFFFFF);
  const bool spread = state.range(1) != 0;
  const auto ids = spread ? ItemIds(kPassItems, 100, kPassItems / 100)
                          : ItemIdsInOrder(kPassItems, kPassItems / 100);
  auto defs = Definitions(ids);
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  group->AddItems(kPassItems, defs.data(), &results, &errors);
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
  com::ComPtr<IConnectionPoint> point;
  group.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback,
                                                             point.ReleaseAndGetAddressOf());
  auto sink = DiscardingCallback::Create();
  DWORD cookie = 0;
  point->Advise(sink->UnknownOf(), &cookie);
  auto* groupObject = static_cast<sOPCGroup*>(group.Get());
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      EvictCaches();
      state.ResumeTiming();
    }
    host.stamp += 1;  // every node gets a new time stamp in this pass
    groupObject->RunSubscriptionPass();
  }
  state.SetItemsProcessed(state.iterations() * kPassItems);
  point->Unadvise(cookie);
}
// cold:1 as a gateway runs its passes, a second or more apart: what the pass looks at has left
// the core's caches since the last one. spread:1 takes the items of all devices in turn, so
// that neighbouring items never share their nodes' value lock; spread:0 takes them in order.
BENCHMARK(BM_SubscriptionPass10kChanged)
    ->ArgNames({"cold", "spread"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Reference_CallbackArrays10k(benchmark::State& state) {
  std::vector<VARIANT> source(kPassItems);
  for (int i = 0; i < kPassItems; ++i) {
    VariantInit(&source[i]);
    source[i].vt = VT_I4;
    source[i].lVal = i;
  }
  double stamp = 1;
  for (auto _ : state) {
    stamp += 1;
    auto* handles = com::TaskMemAlloc<OPCHANDLE>(kPassItems);
    auto* values = com::TaskMemAlloc<VARIANT>(kPassItems);
    auto* qualities = com::TaskMemAlloc<WORD>(kPassItems);
    auto* times = com::TaskMemAlloc<FILETIME>(kPassItems);
    auto* errors = com::TaskMemAlloc<HRESULT>(kPassItems);
    com::StampConverter converter;
    for (int i = 0; i < kPassItems; ++i) {
      handles[i] = static_cast<OPCHANDLE>(i);
      VariantCopy(&values[i], &source[i]);
      qualities[i] = OPC_QUALITY_GOOD;
      times[i] = converter.ToFileTime(45000.0 + stamp / 86400.0);
    }
    benchmark::DoNotOptimize(times);
    for (int i = 0; i < kPassItems; ++i) VariantClear(&values[i]);
    for (void* block : {static_cast<void*>(handles), static_cast<void*>(values),
                        static_cast<void*>(qualities), static_cast<void*>(times),
                        static_cast<void*>(errors)})
      CoTaskMemFree(block);
  }
  state.SetItemsProcessed(state.iterations() * kPassItems);
}
BENCHMARK(BM_Reference_CallbackArrays10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanta

BENCHMARK_MAIN();
