// The client API against a server in another process: rpc_test_server, registered in a private
// registry as the gateway's classes, so activation starts it as it starts the gateway. The test
// links the client library only, as the gateway's clients do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/Client.h"
#include "platform/com/Registry.h"
#include "platform/com/Text.h"

namespace vanta::client {
namespace {

using namespace std::chrono_literals;

std::string TestServer() {
  const char* dir = std::getenv("VANTA_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/rpc_test_server";
}

// Waits (bounded, as a guard against a hang) until `done` holds.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A thread of the test's own that runs what is posted to its executor, as a GUI thread runs its
// event loop.
class NamedThread {
 public:
  NamedThread() : thread_([this] {
    while (!stop_) executor_->RunPending(20ms);
  }) {}
  ~NamedThread() { Stop(); }
  // Ends the thread; what is still queued is not run.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::thread::id Id() const { return thread_.get_id(); }
  const std::shared_ptr<QueuedExecutor>& Executor() const { return executor_; }

 private:
  std::shared_ptr<QueuedExecutor> executor_ = std::make_shared<QueuedExecutor>();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An executor that only counts and keeps what is posted: the named thread is busy elsewhere.
class HeldExecutor final : public CallbackExecutor {
 public:
  void Post(std::function<void()> task) override {
    std::lock_guard lock(lock_);
    tasks_.push_back(std::move(task));
  }
  std::size_t Count() {
    std::lock_guard lock(lock_);
    return tasks_.size();
  }
  void RunAll() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(lock_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex lock_;
  std::vector<std::function<void()>> tasks_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/client-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("VANTA_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("VANTA_REGISTRY", (dir_ + "/registry").c_str(), 1);
    // Both classes come from one server, as they do from the gateway.
    const com::Registry registry;
    const std::string server = com::GuidToString(CLSID_OPCDataAccess20);
    const std::string command = com::GuidToString(CLSID_SNMPServerCommand);
    for (const std::string& clsid : {server, command}) {
      ASSERT_EQ(registry.SetValue("CLSID\\" + clsid + "\\LocalServer32", "", TestServer()), S_OK);
      ASSERT_EQ(registry.SetValue("CLSID\\" + clsid, "AppID", server), S_OK);
    }
  }
  void TearDown() override {
    ASSERT_EQ(SetCallTimeout(initialTimeout_), S_OK);
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    } else {
      // A server started by activation leaves once its last client has let go, and takes its
      // socket away as it goes: wait for that, or the removal below races with it.
      EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(SocketPath()); }));
    }
    std::filesystem::remove_all(dir_);
  }

  std::string SocketPath() const {
    return dir_ + "/run/" + com::GuidToString(CLSID_OPCDataAccess20) + ".sock";
  }

  // Starts the server by hand (not by activation), so the test knows its process.
  void StartServer() {
    server_ = fork();
    if (server_ == 0) {
      execl(TestServer().c_str(), TestServer().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(SocketPath()); }));
  }

  // An active group of the server with items Dev.v0 .. Dev.v<count-1> (client handles 0, 1, ...).
  static ComPtr<IOPCItemMgt> AddGroup(IOPCServer& server, DWORD rate, int count,
                                      std::vector<OPCHANDLE>& handles) {
    OPCHANDLE group = 0;
    DWORD revised = 0;
    IUnknown* unknown = nullptr;
    if (FAILED(server.AddGroup(L"client test", TRUE, rate, 1, nullptr, nullptr, 0, &group,
                               &revised, IID_IOPCItemMgt, &unknown))) {
      return nullptr;
    }
    auto items = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
    std::vector<std::wstring> ids;
    for (int i = 0; i < count; ++i) ids.push_back(L"Dev.v" + std::to_wstring(i));
    std::vector<OPCITEMDEF> defs;
    for (int i = 0; i < count; ++i) {
      defs.push_back({nullptr, ids[i].data(), TRUE, static_cast<OPCHANDLE>(i), 0, nullptr,
                      VT_EMPTY, 0});
    }
    TaskMem<OPCITEMRESULT> results(defs.size());
    TaskMem<HRESULT> errors;
    if (items->AddItems(count, defs.data(), results.Out(), errors.Out()) != S_OK) return nullptr;
    handles.clear();
    for (const OPCITEMRESULT& r : results.Items()) handles.push_back(r.hServer);
    return items;
  }

  std::string dir_;
  pid_t server_ = -1;
  const std::chrono::milliseconds initialTimeout_ = CallTimeout();
};

TEST_F(ClientTest, ConnectStartsTheGatewayAndOutParametersOwnWhatTheyGet) {
  // Nothing runs: activation starts the registered server for the first object...
  ComPtr<IOPCServer> server;
  ASSERT_EQ(Connect(CLSID_OPCDataAccess20, server), S_OK);
  TaskMem<OPCSERVERSTATUS> status(1);
  ASSERT_EQ(server->GetStatus(status.Out()), S_OK);
  ASSERT_TRUE(status);
  EXPECT_EQ(status[0].dwServerState, OPC_STATUS_RUNNING);
  EXPECT_TRUE(com::WideToUtf8(status[0].szVendorInfo).starts_with(kOPCServerProgID));

  // ... and the command object of the same class comes from the server now running.
  ComPtr<ISNMPServerCommand> command;
  ASSERT_EQ(Connect(CLSID_SNMPServerCommand, command), S_OK);
  LONG total = 0, devices = 0, items = 0, idle = 0, servers = 0, groups = 0;
  VARIANT_BOOL active = VARIANT_FALSE;
  Bstr load;
  ASSERT_EQ(command->GetStatus(&total, &devices, &items, &idle, &active, load.ReleaseAndGetAddressOf(),
                               &servers, &groups),
            S_OK);
  EXPECT_EQ(load.Utf8(), "Normal");
  EXPECT_EQ(servers, 1);

  std::vector<OPCHANDLE> handles;
  auto group = AddGroup(*server, 1000, 3, handles);
  ASSERT_TRUE(group);
  auto io = group.As<IOPCSyncIO>();
  TaskMem<OPCITEMSTATE> states(handles.size());
  TaskMem<HRESULT> errors(handles.size());
  ASSERT_EQ(io->Read(OPC_DS_DEVICE, static_cast<DWORD>(handles.size()), handles.data(),
                     states.Out(), errors.Out()),
            S_OK);
  ASSERT_EQ(states.Items().size(), 3u);
  for (const OPCITEMSTATE& state : states.Items()) {
    EXPECT_EQ(state.vDataValue.vt, VT_I4);
    EXPECT_EQ(state.wQuality, OPC_QUALITY_GOOD);
  }

  TaskMem<wchar_t> text;
  ASSERT_EQ(server->GetErrorString(E_FAIL, 0, text.Out()), S_OK);
  EXPECT_FALSE(std::wstring(text.Get()).empty());
}

TEST_F(ClientTest, ACallToAServerThatDoesNotAnswerEndsWithTheTimeOut) {
  StartServer();
  ComPtr<ISNMPServerCommand> command;
  ASSERT_EQ(Connect(CLSID_SNMPServerCommand, command), S_OK);
  EXPECT_EQ(SetCallTimeout(0ms), E_INVALIDARG);
  EXPECT_EQ(CallTimeout(), initialTimeout_);
  ASSERT_EQ(SetCallTimeout(300ms), S_OK);
  EXPECT_EQ(CallTimeout(), 300ms);

  // The server stops answering (stopped, not dead): the call gives up, the connection stays.
  // A stop takes effect only once the kernel has run the process to stop it, so the call is made
  // when it has (until then a thread of the server may still answer).
  kill(server_, SIGSTOP);
  int stopped = 0;
  ASSERT_EQ(waitpid(server_, &stopped, WUNTRACED), server_);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  LONG total = 0, devices = 0, items = 0, idle = 0, servers = 0, groups = 0;
  VARIANT_BOOL active = VARIANT_FALSE;
  Bstr load;
  EXPECT_EQ(command->GetStatus(&total, &devices, &items, &idle, &active,
                               load.ReleaseAndGetAddressOf(), &servers, &groups),
            RPC_E_TIMEOUT);
  EXPECT_EQ(ConnectionStatus(command.Get()), S_OK);

  // The same through the call executor: the time-out comes back as the call's result.
  NamedThread ui;
  std::atomic<HRESULT> result{S_OK};
  {
    CallExecutor calls(ui.Executor());
    calls.Run([command] { return command->ShutdownClients(); },
              [&result](HRESULT hr) { result = hr; });
    ASSERT_TRUE(Eventually([&] { return result.load() != S_OK; }));
  }
  EXPECT_EQ(result.load(), RPC_E_TIMEOUT);

  // Once it goes on, it answers again.
  kill(server_, SIGCONT);
  ASSERT_EQ(SetCallTimeout(initialTimeout_), S_OK);
  EXPECT_EQ(command->GetStatus(&total, &devices, &items, &idle, &active,
                               load.ReleaseAndGetAddressOf(), &servers, &groups),
            S_OK);

  // A server that dies shows in the connection status without a call.
  kill(server_, SIGKILL);
  EXPECT_TRUE(Eventually([&] { return ConnectionStatus(command.Get()) == RPC_E_DISCONNECTED; }));
}

TEST_F(ClientTest, ResultsAndCallbacksArriveOnTheNamedThreadInOrder) {
  NamedThread ui;
  std::mutex lock;
  std::vector<std::thread::id> threads;   // where each result and callback ran
  std::vector<std::string> events;        // what ran, in order
  auto record = [&](std::string event) {
    std::lock_guard guard(lock);
    threads.push_back(std::this_thread::get_id());
    events.push_back(std::move(event));
  };

  CallbackHandlers handlers;
  std::vector<LONG> values;  // of item 0, every data change
  handlers.dataChange = [&](const DataChange& change) {
    record("change");
    std::lock_guard guard(lock);
    for (const ItemValue& item : change.items) {
      if (item.clientHandle == 0) values.push_back(item.value->lVal);
    }
  };
  handlers.shutdown = [&](const std::wstring& reason) { record("shutdown " + com::WideToUtf8(reason)); };
  auto sink = CreateCallbackSink(ui.Executor(), handlers);

  // Every call runs on the call executor's worker, every result on the named thread.
  ComPtr<IOPCServer> server;
  ComPtr<IOPCItemMgt> group;
  Advice data, shutdown;
  auto calls = std::make_unique<CallExecutor>(ui.Executor());
  std::thread::id worker;
  calls->Run(
      [&] {
        worker = std::this_thread::get_id();
        HRESULT hr = Connect(CLSID_OPCDataAccess20, server);
        std::vector<OPCHANDLE> handles;
        if (SUCCEEDED(hr)) group = AddGroup(*server, 50, 2, handles);
        if (SUCCEEDED(hr)) hr = shutdown.Advise(server.Get(), IID_IOPCShutdown, sink.Get());
        if (SUCCEEDED(hr) && group) hr = data.Advise(group.Get(), IID_IOPCDataCallback, sink.Get());
        return hr;
      },
      [&](HRESULT hr) { record("connected " + com::HResultName(hr)); });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard guard(lock);
    return values.size() >= 3;
  }));
  calls->Run([&] {
    ComPtr<ISNMPServerCommand> command;
    HRESULT hr = Connect(CLSID_SNMPServerCommand, command);
    return SUCCEEDED(hr) ? command->ShutdownClients() : hr;
  }, [&](HRESULT hr) { record("asked " + com::HResultName(hr)); });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard guard(lock);
    return std::find(events.begin(), events.end(), "asked S_OK") != events.end();
  }));
  calls->Run([&] {
    data.Reset();
    shutdown.Reset();
    group = nullptr;
    server = nullptr;
  });
  calls.reset();
  // A data change sent before the unadvise may still be queued: the thread ends before what its
  // handlers write to goes.
  const std::thread::id uiThread = ui.Id();
  ui.Stop();

  std::lock_guard guard(lock);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "connected S_OK");
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [](const std::string& e) { return e.starts_with("shutdown "); }),
            events.end());
  for (const std::thread::id& id : threads) EXPECT_EQ(id, uiThread);
  EXPECT_NE(worker, uiThread);
  EXPECT_NE(worker, std::this_thread::get_id());
  // The server counts up on every read: changes arrive in the order they were sent.
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
}

TEST_F(ClientTest, TheServerNeverWaitsForTheNamedThread) {
  // The named thread is busy (say, waiting in a call of its own): callbacks are queued for it and
  // the server goes on sending them.
  auto held = std::make_shared<HeldExecutor>();
  std::vector<LONG> values;
  CallbackHandlers handlers;
  handlers.dataChange = [&](const DataChange& change) {
    for (const ItemValue& item : change.items) values.push_back(item.value->lVal);
  };
  auto sink = CreateCallbackSink(held, handlers);
  ComPtr<IOPCServer> server;
  ASSERT_EQ(Connect(CLSID_OPCDataAccess20, server), S_OK);
  std::vector<OPCHANDLE> handles;
  auto group = AddGroup(*server, 50, 1, handles);
  ASSERT_TRUE(group);
  Advice data;
  ASSERT_EQ(data.Advise(group.Get(), IID_IOPCDataCallback, sink.Get()), S_OK);
  EXPECT_TRUE(Eventually([&] { return held->Count() >= 3; }));
  data.Reset();
  // What was queued still holds the values the server sent, though its arrays are long gone.
  held->RunAll();
  ASSERT_GE(values.size(), 3u);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
}

}  // namespace
}  // namespace vanta::client
