// What only the process hosting the server can see: nodes count the items reading them, items
// keep their nodes through a rebuild, and the framework's log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opc/tests/ServerFixture.h"
#include "opc/uLogging.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"

namespace vanta::testing {
namespace {

struct Engine {
  Engine() {
    engine.SetOnInitAddressSpace([this] {
      engine.ClearNodes();
      engine.SetCapacity(2);
      engine.AddBranch(0, 1, "Dev");
      engine.AddItem(1, 2, "x", VT_I4, OPC_READABLE);
      engine.TrimNodes();
    });
    engine.SetReady();
  }
  sOPC engine;
};

// An active group at 100 ms on `server`.
com::ComPtr<IOPCItemMgt> ActiveGroup(IOPCServer* server, OPCHANDLE* handle) {
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  EXPECT_EQ(server->AddGroup(L"g", TRUE, 100, 1, nullptr, nullptr, 0, handle, &revised,
                             IID_IOPCItemMgt, &unknown),
            S_OK);
  return com::Adopt(static_cast<IOPCItemMgt*>(unknown));
}

std::vector<OPCHANDLE> Add(IOPCItemMgt* group, int count) {
  std::vector<OPCITEMDEF> defs(count, OPCITEMDEF{nullptr, const_cast<LPWSTR>(L"Dev.x"), TRUE, 1,
                                                 0, nullptr, VT_EMPTY, 0});
  TaskArray<OPCITEMRESULT> results;
  TaskArray<HRESULT> errors;
  EXPECT_EQ(group->AddItems(count, defs.data(), &results, &errors), S_OK);
  std::vector<OPCHANDLE> handles;
  for (int i = 0; i < count; ++i) handles.push_back(results[i].hServer);
  return handles;
}

TEST(OpcInProcess, NodesCountTheItemsReadingThemAndOutliveARebuild) {
  Engine e;
  auto server = sOPCDataAccess::Create(e.engine);
  OPCHANDLE groupHandle = 0;
  auto group = ActiveGroup(server.Get(), &groupHandle);
  const auto handles = Add(group.Get(), 2);
  const NodeRef node = e.engine.FindNode("Dev.x", -1);
  EXPECT_EQ(node->ItemRefs.load(), 2);
  TaskArray<HRESULT> errors;
  ASSERT_EQ(group->RemoveItems(1, const_cast<OPCHANDLE*>(handles.data()), &errors), S_OK);
  EXPECT_EQ(node->ItemRefs.load(), 1);

  // A rebuild drops the node from the table; the remaining item still holds it.
  e.engine.ClearNodes();
  e.engine.ReinitAddressSpace();
  EXPECT_NE(e.engine.FindNode("Dev.x", -1), node);
  EXPECT_EQ(node->ItemRefs.load(), 1);
  TaskArray<OPCITEMSTATE> states;
  TaskArray<HRESULT> readErrors;
  EXPECT_EQ(group.As<IOPCSyncIO>()->Read(OPC_DS_CACHE, 1, const_cast<OPCHANDLE*>(&handles[1]), &states, &readErrors), S_OK);

  group = nullptr;
  EXPECT_EQ(server->RemoveGroup(groupHandle, FALSE), S_OK);
  EXPECT_EQ(node->ItemRefs.load(), 0) << "a discarded group frees its items";
  EXPECT_EQ(e.engine.ServerCount(), 1u);
  server = nullptr;
  EXPECT_EQ(e.engine.ServerCount(), 0u);
}

// Nodes made one after the other share a value lock, 64 at a time; a pass takes each for the run
// of neighbouring nodes it reads. Items whose nodes jump back and forth between those runs must
// all be read, and the pass must give back every lock it took (a synchronous read of every item
// afterwards would wait for ever on one it kept).
TEST(OpcInProcess, APassOverItemsJumpingBetweenNeighbouringNodesReadsEachAndLeavesNoLockHeld) {
  constexpr int kItems = 300;
  sOPC engine;
  engine.SetOnInitAddressSpace([&] {
    engine.ClearNodes();
    engine.SetCapacity(kItems + 1);
    engine.AddBranch(0, 1, "Dev");
    for (int i = 0; i < kItems; ++i) {
      engine.AddItem(1, 100 + i, "v" + std::to_string(i), VT_I4, OPC_READABLE);
    }
    engine.TrimNodes();
  });
  engine.SetOnItemRead([](sOPCNode& node, const std::string&, VARTYPE) {
    VariantClear(&node.Value);
    node.Value.vt = VT_I4;
    node.Value.lVal = node.NodeId;
    node.Quality = OPC_QUALITY_GOOD;
    node.TimeStamp += 1.0 / 86400;  // a new second every read: every pass reports every item
  });
  engine.SetReady();
  auto server = sOPCDataAccess::Create(engine);
  OPCHANDLE groupHandle = 0;
  auto group = ActiveGroup(server.Get(), &groupHandle);
  ASSERT_TRUE(group);

  // Item i reads node (i * 7) % kItems: consecutive items lie seven nodes apart, and every
  // ninth or tenth one goes on to the next run of 64 or back to the first.
  std::vector<std::wstring> ids;
  std::vector<OPCITEMDEF> defs;
  for (int i = 0; i < kItems; ++i) ids.push_back(L"Dev.v" + std::to_wstring(i * 7 % kItems));
  for (int i = 0; i < kItems; ++i) {
    defs.push_back(
        {nullptr, ids[i].data(), TRUE, static_cast<OPCHANDLE>(i), 0, nullptr, VT_EMPTY, 0});
  }
  TaskArray<OPCITEMRESULT> results;
  TaskArray<HRESULT> errors;
  ASSERT_EQ(group->AddItems(kItems, defs.data(), &results, &errors), S_OK);

  auto callback = Advise(group.Get());
  ASSERT_TRUE(callback->WaitFor([&](const std::vector<CallbackRecord>& records) {
    return std::any_of(records.begin(), records.end(), [&](const CallbackRecord& r) {
      return r.kind == CallbackRecord::DataChange && r.clientHandles.size() == kItems;
    });
  }));
  for (const CallbackRecord& r : callback->Records()) {
    if (r.clientHandles.size() != kItems) continue;
    for (int i = 0; i < kItems; ++i) {
      EXPECT_EQ(r.intValues[i], 100 + static_cast<LONG>(r.clientHandles[i]) * 7 % kItems)
          << "client handle " << r.clientHandles[i];
    }
  }

  std::vector<OPCHANDLE> handles;
  for (int i = 0; i < kItems; ++i) handles.push_back(results[i].hServer);
  TaskArray<OPCITEMSTATE> states;
  TaskArray<HRESULT> readErrors;
  ASSERT_EQ(
      group.As<IOPCSyncIO>()->Read(OPC_DS_DEVICE, kItems, handles.data(), &states, &readErrors),
      S_OK);
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(states[i].vDataValue.lVal, 100 + i * 7 % kItems);
  for (int i = 0; i < kItems; ++i) VariantClear(&states[i].vDataValue);
  group = nullptr;
  server->RemoveGroup(groupHandle, TRUE);
}

TEST(OpcInProcess, ServerObjectsAndGroupsLogTheirLifeWhenLoggingIsOn) {
  namespace fs = std::filesystem;
  const fs::path saved = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("opc_inproc_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  {
    Engine e;
    e.engine.Setup(kOPCServerProgID, "test", false, true);
    auto server = sOPCDataAccess::Create(e.engine);
    OPCHANDLE handle = 0;
    ActiveGroup(server.Get(), &handle) = nullptr;
    server = nullptr;
  }
  StopLogging();
  std::ifstream in(dir / "OPCLog.txt");
  std::stringstream text;
  text << in.rdbuf();
  fs::current_path(saved);
  fs::remove_all(dir);
  std::vector<std::string> messages;
  std::string line;
  while (std::getline(text, line)) messages.push_back(line.substr(line.find("->") + 2));
  ASSERT_EQ(messages.size(), 5u) << text.str();
  EXPECT_EQ(messages[0], "Start Log\r");
  EXPECT_EQ(messages[1].rfind("init OPC DataAccess ", 0), 0u);
  EXPECT_EQ(messages[2], "init OPC Group\r");
  EXPECT_EQ(messages[3].rfind("destroy OPC DataAccess ", 0), 0u);
  EXPECT_EQ(messages[4], "destroy OPC Group\r");
  EXPECT_EQ(messages[1].substr(20), messages[3].substr(23)) << "the same object ID";
}

}  // namespace
}  // namespace vanta::testing
