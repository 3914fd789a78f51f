// The engine on its own: the node table and its indexes, building the address space through the
// host's handler (and the fallback when that fails), item reads and writes through the handlers,
// the handle generator and the helpers for results handed to clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/DateTime.h"
#include "opc/Handles.h"
#include "opc/uOPC.h"

namespace vanta {
namespace {

// Layout describes one node. kind selects AddBranch or AddItem, parent and id are node ids, and 0
// is the parent of top-level nodes.
struct Layout {
  std::int32_t kind, parent, id;
  const char* name;
};

// Fill rebuilds the engine from a layout in the order the table needs. It clears the table,
// reserves exactly layout.size() slots because adding fails without room, adds each node, trims,
// and then calls BuildItemIds to compute the dotted item IDs that lookups by ID rely on. Every
// item gets VT_I4 and read-only access. A failing ASSERT returns only from Fill, not from the
// calling test.
void Fill(sOPC& engine, const std::vector<Layout>& layout) {
  engine.ClearNodes();
  engine.SetCapacity(layout.size());
  for (const Layout& n : layout) {
    if (n.kind == kNodeBranch) {
      ASSERT_TRUE(engine.AddBranch(n.parent, n.id, n.name));
    } else {
      ASSERT_TRUE(engine.AddItem(n.parent, n.id, n.name, VT_I4, OPC_READABLE));
    }
  }
  engine.TrimNodes();
  engine.BuildItemIds();
}

const std::vector<Layout> kPlant = {
    {kNodeBranch, 0, 10, "Router1"},      {kNodeBranch, 10, 11, "Normal_Tags"},
    {kNodeItem, 11, 12, "sysUpTime"},     {kNodeItem, 11, 13, "sysName"},
    {kNodeBranch, 0, 20, "Switch"},       {kNodeItem, 20, 21, "ifSpeed"},
};

TEST(OpcEngineTable, ItemIdsJoinTheNamesOfTheParentChain) {
  sOPC engine;
  Fill(engine, kPlant);
  // An empty item ID makes FindNode look the node up by its node id.
  EXPECT_EQ(engine.FindNode("", 12)->ItemId, "Router1.Normal_Tags.sysUpTime");
  EXPECT_EQ(engine.FindNode("", 11)->ItemId, "Router1.Normal_Tags");
  EXPECT_EQ(engine.FindNode("", 21)->ItemId, "Switch.ifSpeed");
}

// Parent 99 names no node, so orphan's ID is just its own name. Nodes 2 and 3 name each other as
// parent. The build stops climbing instead of looping forever, so leaf's ID ends in "A.B.leaf",
// and the test does not fix how much comes before that.
TEST(OpcEngineTable, ParentsThatNameNoNodeOrLoopEndTheChain) {
  sOPC engine;
  Fill(engine, {{kNodeItem, 99, 1, "orphan"},
                {kNodeBranch, 3, 2, "A"},  // 2 and 3 are each other's parent
                {kNodeBranch, 2, 3, "B"},
                {kNodeItem, 3, 4, "leaf"}});
  EXPECT_EQ(engine.FindNode("", 1)->ItemId, "orphan");
  // The loop is cut off instead of hanging the build; the ID stays a finite chain of names.
  const std::string looped = engine.FindNode("", 4)->ItemId;
  EXPECT_TRUE(looped.ends_with("A.B.leaf")) << looped;
}

// Both lookups return the first match in table order. "Dev.x" and node id 2 therefore both resolve
// to index 1, the first "x", and never to the later duplicates. A node id of -1 makes FindNode
// search by item ID. The index lookups return -1 and FindNode returns nullptr when nothing
// matches.
TEST(OpcEngineTable, FindNodeByItemIdOrNodeIdReturnsTheFirstMatchAndFindsBranches) {
  sOPC engine;
  Fill(engine, {{kNodeBranch, 0, 1, "Dev"},
                {kNodeItem, 1, 2, "x"},
                {kNodeItem, 1, 3, "x"},   // same item ID as node 2
                {kNodeItem, 0, 2, "y"}}); // same node id as node 2
  EXPECT_EQ(engine.FindNode("Dev", -1)->NodeId, 1);
  EXPECT_EQ(engine.FindNode("Dev", -1)->Kind, kNodeBranch);
  EXPECT_EQ(engine.FindNode("Dev.x", -1)->NodeId, 2);
  EXPECT_EQ(engine.FindNode("", 2)->Name, "x");
  EXPECT_EQ(engine.IndexOfItemId("Dev.x"), 1);
  EXPECT_EQ(engine.IndexOfNodeId(2), 1);
  EXPECT_EQ(engine.FindNode("dev.x", -1), nullptr) << "item IDs compare case-sensitively";
  EXPECT_EQ(engine.FindNode("", 42), nullptr);
  EXPECT_EQ(engine.IndexOfNodeId(42), -1);
  EXPECT_EQ(engine.IndexOfItemId("Dev.z"), -1);
}

// Capacity counts reserved slots, and LastIndex is the index of the last node added, or -1 when
// the table is empty. Growing the capacity keeps the nodes already added. TrimNodes cuts the
// capacity to LastIndex + 1 = 2, so the next add finds no room.
TEST(OpcEngineTable, AddingNeedsCapacityAndTrimCutsToTheLastNode) {
  sOPC engine;
  EXPECT_FALSE(engine.AddItem(0, 1, "a", VT_I4, OPC_READABLE)) << "no room without SetCapacity";
  engine.SetCapacity(3);
  EXPECT_TRUE(engine.AddItem(0, 1, "a", VT_I4, OPC_READABLE));
  EXPECT_TRUE(engine.AddItem(0, 2, "b", VT_I4, OPC_READABLE));
  EXPECT_EQ(engine.Capacity(), 3u);
  EXPECT_EQ(engine.LastIndex(), 1);
  engine.SetCapacity(10);
  EXPECT_EQ(engine.LastIndex(), 1) << "SetCapacity keeps the last index";
  engine.TrimNodes();
  EXPECT_EQ(engine.Capacity(), 2u);
  EXPECT_FALSE(engine.AddItem(0, 3, "c", VT_I4, OPC_READABLE));
  engine.ClearNodes();
  EXPECT_EQ(engine.LastIndex(), -1);
  EXPECT_EQ(engine.NodeCount(), 0u);
}

// A node added after BuildItemIds is found by node id at once. It is found by item ID only after
// another BuildItemIds has given it one.
TEST(OpcEngineTable, NodesAddedAfterTheLastBuildAreFoundOnceTheirIdsAreBuilt) {
  sOPC engine;
  Fill(engine, kPlant);
  engine.SetCapacity(engine.Capacity() + 1);
  ASSERT_TRUE(engine.AddItem(20, 22, "ifMtu", VT_I4, OPC_READABLE));
  EXPECT_EQ(engine.FindNode("", 22)->Name, "ifMtu");
  engine.BuildItemIds();
  EXPECT_EQ(engine.FindNode("Switch.ifMtu", -1)->NodeId, 22);
}

// --- building the address space ------------------------------------------------------------

void ExpectOnlyFallbackAfter(const sOPC& engine, std::size_t nodesBefore) {
  // Checks that exactly one node was appended after the first nodesBefore nodes. It must sit at
  // index nodesBefore and be a read-only BSTR item with node id 1 under parent 0.
  ASSERT_EQ(engine.NodeCount(), nodesBefore + 1);
  const NodeRef fallback = engine.FindNode(kNoConfigurationItem, -1);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(engine.IndexOfItemId(kNoConfigurationItem), static_cast<int>(nodesBefore));
  EXPECT_EQ(fallback->Kind, kNodeItem);
  EXPECT_EQ(fallback->NodeId, 1);
  EXPECT_EQ(fallback->ParentId, 0);
  EXPECT_EQ(fallback->CanonicalType, VT_BSTR);
  EXPECT_EQ(fallback->AccessRights, OPC_READABLE);
}

// With no init handler set, InitAddressSpace produces a table holding only the fallback item.
TEST(OpcEngineAddressSpace, WithoutAHandlerTheFallbackItemIsTheWholeAddressSpace) {
  sOPC engine;
  engine.InitAddressSpace();
  ExpectOnlyFallbackAfter(engine, 0);
}

// The handler adds nodes and then throws. InitAddressSpace returns normally and appends the
// fallback after what the handler added instead of discarding it. n0 can still be found by item
// ID, so IDs are built after the failure as well.
TEST(OpcEngineAddressSpace, AFailingHandlerGetsTheFallbackAppendedToWhatItAdded) {
  // Two tables: one within the fallback's usual capacity, one beyond it, where cutting the table
  // to make room would lose nodes and the fallback item with them.
  for (std::size_t added : {std::size_t{2}, std::size_t{1500}}) {
    sOPC engine;
    engine.SetOnInitAddressSpace([&] {
      engine.ClearNodes();
      engine.SetCapacity(added + 10);
      for (std::size_t i = 0; i < added; ++i) {
        engine.AddItem(0, static_cast<std::int32_t>(100 + i), "n" + std::to_string(i), VT_I4,
                       OPC_READABLE);
      }
      throw std::runtime_error("configuration damaged");
    });
    engine.InitAddressSpace();
    ExpectOnlyFallbackAfter(engine, added);
    EXPECT_EQ(engine.FindNode("n0", -1)->NodeId, 100);
  }
}

// InitAddressSpace runs the handler only on its first call, while ReinitAddressSpace runs it on
// every call. After a rebuild that succeeds, no fallback item is left in the table.
TEST(OpcEngineAddressSpace, InitBuildsOnceAndReinitAlways) {
  sOPC engine;
  int calls = 0;
  engine.SetOnInitAddressSpace([&] {
    ++calls;
    Fill(engine, kPlant);
  });
  engine.InitAddressSpace();
  engine.InitAddressSpace();
  EXPECT_EQ(calls, 1);
  engine.ReinitAddressSpace();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(engine.NodeCount(), kPlant.size());
  EXPECT_EQ(engine.FindNode(kNoConfigurationItem, -1), nullptr);
}

// Four threads call InitAddressSpace at once. The handler runs a single time, and every thread
// finds Switch.ifSpeed as soon as its call returns. Callers that arrive during the build therefore
// wait until it has finished.
TEST(OpcEngineAddressSpace, ClientsArrivingTogetherBuildOnceAndEachSeesTheWholeTable) {
  sOPC engine;
  std::atomic<int> calls{0};
  engine.SetOnInitAddressSpace([&] {
    ++calls;
    Fill(engine, kPlant);
  });
  std::vector<std::thread> clients;
  std::atomic<int> complete{0};
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      engine.InitAddressSpace();
      if (engine.FindNode("Switch.ifSpeed", -1)) ++complete;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(complete.load(), 4);
}

// The client thread may reach WaitUntilReady before or after SetReady, and either way it must
// return.
TEST(OpcEngineReady, WaitingForReadinessReturnsOnceTheHostIsReady) {
  sOPC engine;
  EXPECT_FALSE(engine.Ready());
  std::thread client([&] { engine.WaitUntilReady(); });
  engine.SetReady();
  client.join();
  EXPECT_TRUE(engine.Ready());
}

// --- values --------------------------------------------------------------------------------------

TEST(OpcEngineValues, ItemReadRunsTheHostHandlerWithPathAndType) {
  // ManualClock fixes the time the engine reads at 45000.25. ItemRead passes the path and
  // requested type to the handler unchanged. Whatever the handler stores stays in the node,
  // including its own timestamp of 45000.5 over the clock's time.
  ManualClock clock(0, 45000.25);
  sOPC engine(clock);
  Fill(engine, kPlant);
  std::string seenPath;
  VARTYPE seenType = VT_EMPTY;
  engine.SetOnItemRead([&](sOPCNode& node, const std::string& path, VARTYPE type) {
    seenPath = path;
    seenType = type;
    VariantClear(&node.Value);
    node.Value.vt = VT_I4;
    node.Value.lVal = 42;
    node.Quality = OPC_QUALITY_GOOD;
    node.TimeStamp = 45000.5;
  });
  const NodeRef node = engine.FindNode("Router1.Normal_Tags.sysUpTime", -1);
  engine.ItemRead(*node, "path", VT_R8);
  EXPECT_EQ(seenPath, "path");
  EXPECT_EQ(seenType, VT_R8);
  EXPECT_EQ(node->Value.vt, VT_I4);
  EXPECT_EQ(node->Value.lVal, 42);
  EXPECT_EQ(node->Quality, OPC_QUALITY_GOOD);
  EXPECT_EQ(node->TimeStamp, 45000.5);
}

// When the read handler throws, ItemRead does not propagate the exception. It clears Value to
// VT_EMPTY, sets the quality to out of service and stamps the clock's time.
TEST(OpcEngineValues, AFailingReadHandlerLeavesTheNodeEmptyOutOfServiceAndStampedNow) {
  ManualClock clock(0, 45000.25);
  sOPC engine(clock);
  Fill(engine, kPlant);
  const NodeRef node = engine.FindNode("", 12);
  // A value and good quality are preset so the test can see the failure overwrite them.
  node->Value.vt = VT_I4;
  node->Quality = OPC_QUALITY_GOOD;
  engine.SetOnItemRead([](sOPCNode&, const std::string&, VARTYPE) {
    throw std::runtime_error("device record gone");
  });
  engine.ItemRead(*node, "", VT_EMPTY);
  EXPECT_EQ(node->Value.vt, VT_EMPTY);
  EXPECT_EQ(node->Quality, OPC_QUALITY_OUT_OF_SERVICE);
  EXPECT_EQ(node->TimeStamp, 45000.25);
}

// Without a read handler, ItemRead leaves the freshly built node as it was: empty, out of service
// and stamped 0. Without a write handler, ItemWrite copies the variant into the node. That copy
// survives the VariantClear of the source. The write also stamps the clock's time.
TEST(OpcEngineValues, WithoutHandlersReadsChangeNothingAndWritesStoreTheValue) {
  ManualClock clock(0, 45000.75);
  sOPC engine(clock);
  Fill(engine, kPlant);
  const NodeRef node = engine.FindNode("", 12);
  engine.ItemRead(*node, "", VT_EMPTY);
  EXPECT_EQ(node->Value.vt, VT_EMPTY);
  EXPECT_EQ(node->Quality, OPC_QUALITY_OUT_OF_SERVICE);
  EXPECT_EQ(node->TimeStamp, 0.0);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(L"written");
  engine.ItemWrite(*node, value, VT_EMPTY, "");
  VariantClear(&value);
  ASSERT_EQ(node->Value.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(node->Value.bstrVal), L"written");
  EXPECT_EQ(node->TimeStamp, 45000.75);
  EXPECT_EQ(node->Quality, OPC_QUALITY_OUT_OF_SERVICE) << "a write leaves the quality alone";
}

// With a write handler present, ItemWrite only calls it. When the handler throws, ItemWrite
// returns normally and the node keeps its empty value, with nothing stored in the handler's place.
TEST(OpcEngineValues, AFailingWriteHandlerIsSwallowedAndChangesNothing) {
  sOPC engine;
  Fill(engine, kPlant);
  bool called = false;
  engine.SetOnItemWrite([&](sOPCNode&, const VARIANT&, VARTYPE, const std::string&) {
    called = true;
    throw std::runtime_error("read-only");
  });
  const NodeRef node = engine.FindNode("", 12);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  engine.ItemWrite(*node, value, VT_I4, "");
  EXPECT_TRUE(called);
  EXPECT_EQ(node->Value.vt, VT_EMPTY);
}

// Readers look nodes up by item ID while the main thread rebuilds the table fifty times. FindNode
// can return nullptr between a clear and a rebuild, hence the check. Each reader keeps its NodeRef
// while it reads, even after a rebuild has replaced the table.
TEST(OpcEngineValues, ItemsKeepTheirNodesWhileTheHostRebuildsAndReadsRunConcurrently) {
  sOPC engine;
  engine.SetOnInitAddressSpace([&] { Fill(engine, kPlant); });
  engine.SetOnItemRead([](sOPCNode& node, const std::string&, VARTYPE) {
    node.TimeStamp += 1.0;
    node.Quality = OPC_QUALITY_GOOD;
  });
  engine.InitAddressSpace();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        if (NodeRef node = engine.FindNode("Router1.Normal_Tags.sysName", -1)) {
          // As a group reads: the host's handlers, then the node's lock.
          const auto handlers = engine.ReadHandlers();
          std::lock_guard lock(node->ValueLock);
          engine.ItemRead(*node, "", VT_EMPTY);
        }
      }
    });
  }
  for (int i = 0; i < 50; ++i) engine.ReinitAddressSpace();
  stop = true;
  for (auto& t : readers) t.join();
  // After the final rebuild the table again holds exactly kPlant's nodes.
  EXPECT_EQ(engine.NodeCount(), kPlant.size());
}

// --- helpers -------------------------------------------------------------------------------------

TEST(OpcHandles, CountersStartAtTwoAreIndependentAndSkipZeroAndOneWhenWrapping) {
  // The group, item and cancel counters each start at 2 and advance independently. After
  // 0xFFFFFFFF the next value is 2, so 0 and 1 are never handed out.
  sCreateHandles handles;
  EXPECT_EQ(handles.NextGroupHandle(), 2u);
  EXPECT_EQ(handles.NextGroupHandle(), 3u);
  EXPECT_EQ(handles.NextItemHandle(), 2u);
  EXPECT_EQ(handles.NextCancelId(), 2u);
  handles.SetGroupCounter(0xFFFFFFFEu);
  EXPECT_EQ(handles.NextGroupHandle(), 0xFFFFFFFFu);
  EXPECT_EQ(handles.NextGroupHandle(), 2u);
  EXPECT_EQ(handles.NextGroupHandle(), 3u);
}

// Twenty thousand handles drawn from four threads must all differ, and the smallest must be the
// first value, 2.
TEST(OpcHandles, ConcurrentCallersNeverGetTheSameHandle) {
  sCreateHandles handles;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<DWORD>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(handles.NextItemHandle());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<DWORD> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 2u);
}

TEST(OpcGlobals, TaskMemoryArraysAreZeroFilledAndStringsAreWideCopies) {
  // TaskMemAlloc<T>(n) returns n zero-filled elements that the caller frees with CoTaskMemFree. A
  // count whose byte size overflows returns nullptr.
  auto* states = com::TaskMemAlloc<OPCITEMSTATE>(3);
  ASSERT_NE(states, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(states[i].hClient, 0u);
    EXPECT_EQ(states[i].vDataValue.vt, VT_EMPTY);
  }
  CoTaskMemFree(states);
  EXPECT_EQ(com::TaskMemAlloc<OPCITEMRESULT>(SIZE_MAX / 2), nullptr) << "an overflowing size fails";
  // The literal is split because a \x escape would otherwise absorb the hex digit 'e'. The
  // two-byte UTF-8 sequence must become a single wide character.
  LPWSTR text = com::TaskMemStringFromUtf8("Stra\xc3\x9f" "e");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text), L"Stra\u00dfe");
  CoTaskMemFree(text);
}

// EncodeDateTime takes a local time, and DateTimeToFileTime must convert it to a UTC FILETIME.
// FILETIME counts 100 ns ticks, so the expected value is the Unix seconds times 10,000,000 plus
// kFileTimeUnixEpoch. TZ is saved and restored, with tzset each time, so other tests run in the
// original zone.
TEST(OpcGlobals, TimeStampsLeaveAsUtcFileTimes) {
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  TDateTime summerNoon;  // 12:00 local in summer is 10:00 UTC
  ASSERT_TRUE(EncodeDateTime({2024, 7, 1, 12, 0, 0, 0}, summerNoon));
  const FILETIME ft = com::DateTimeToFileTime(summerNoon);
  const std::int64_t unixSeconds = 1719828000;  // 2024-07-01T10:00:00Z
  EXPECT_EQ(com::FileTimeTicks(ft),
            static_cast<std::uint64_t>(unixSeconds * 10'000'000 + com::kFileTimeUnixEpoch));
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vanta
