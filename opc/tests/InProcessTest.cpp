// What only the process hosting the server can see: nodes count the items reading them, items
// keep their nodes through a rebuild, and the framework's log lines.
#include <gtest/gtest.h>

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
  com::ComPtr<IOPCItemMgt> Group(IOPCServer* server, OPCHANDLE* handle) {
    DWORD revised = 0;
    IUnknown* unknown = nullptr;
    EXPECT_EQ(server->AddGroup(L"g", TRUE, 100, 1, nullptr, nullptr, 0, handle, &revised,
                               IID_IOPCItemMgt, &unknown),
              S_OK);
    return com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  }
  sOPC engine;
};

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
  auto group = e.Group(server.Get(), &groupHandle);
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
    e.Group(server.Get(), &handle) = nullptr;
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
