// The OPC objects of another process through the remoting layer: calls, callbacks, lifetime across
// processes, activation and the endpoint's admission rule. The server is rpc_test_server, started
// by the tests in a private runtime directory and registry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "opc/OpcDa.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/HResult.h"
#include "platform/com/Registry.h"
#include "platform/com/TaskMem.h"
#include "platform/rpc/Rpc.h"
#include "remote/ServerCommand.h"
#include "remote/tests/ServerProcess.h"

namespace vanta {
namespace {

class Callback final : public com::ComObject<Callback, IOPCDataCallback> {
 public:
  STDMETHOD(OnDataChange)(DWORD, OPCHANDLE group, HRESULT, HRESULT, DWORD count, OPCHANDLE* handles,
                          VARIANT* values, WORD* qualities, FILETIME*, HRESULT*) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(lock_);
      ++calls_;
      group_ = group;
      items_ += count;
      if (count > 0) {
        firstHandle_ = handles[0];
        firstType_ = values[0].vt;
        firstQuality_ = qualities[0];
      }
      hook = std::move(hook_);
    }
    changed_.notify_all();
    if (hook) hook();
    return S_OK;
  }
  STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                            FILETIME*, HRESULT*) override { return S_OK; }
  STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

  bool WaitForCalls(int calls) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ >= calls; });
  }
  void SetHook(std::function<void()> hook) {
    std::lock_guard lock(lock_);
    hook_ = std::move(hook);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::size_t items_ = 0;
  OPCHANDLE group_ = 0, firstHandle_ = 0;
  VARTYPE firstType_ = VT_EMPTY;
  WORD firstQuality_ = 0;
  std::function<void()> hook_;
};

class RemoteTest : public ServerProcessTest {
 protected:
  // GetStatus of the test server's command object: {groups, item references, server objects}.
  std::array<LONG, 3> ServerCounts() {
    auto command = Create<ISNMPServerCommand>(CLSID_SNMPServerCommand);
    LONG tot = 0, dev = 0, itm = 0, idle = 0, srv = 0, grp = 0;
    VARIANT_BOOL active = 0;
    com::Bstr load;
    if (!command) return {-1, -1, -1};
    command->GetStatus(&tot, &dev, &itm, &idle, &active, load.ReleaseAndGetAddressOf(), &srv, &grp);
    return {grp, itm, srv};
  }

  com::ComPtr<IOPCItemMgt> AddGroup(IOPCServer* server, const wchar_t* name, OPCHANDLE* handle,
                                    DWORD rate = 50) {
    DWORD revised = 0;
    IUnknown* unknown = nullptr;
    EXPECT_EQ(server->AddGroup(name, TRUE, rate, 9, nullptr, nullptr, 0, handle, &revised,
                               IID_IOPCItemMgt, &unknown),
              S_OK);
    return com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  }

  static void AddItems(IOPCItemMgt* group, int count) {
    std::vector<std::wstring> ids;
    std::vector<OPCITEMDEF> defs;
    for (int i = 0; i < count; ++i) ids.push_back(L"Dev.v" + std::to_wstring(i));
    for (int i = 0; i < count; ++i) {
      defs.push_back({nullptr, ids[i].data(), TRUE, static_cast<OPCHANDLE>(100 + i), 0, nullptr, VT_EMPTY, 0});
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(group->AddItems(count, defs.data(), &results, &errors), S_OK);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(errors[i], S_OK);
      EXPECT_EQ(results[i].vtCanonicalDataType, VT_I4);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
  }

  static com::ComPtr<Callback> Advise(IUnknown* group) {
    com::ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(group->QueryInterface(IID_PPV_ARGS(container.ReleaseAndGetAddressOf())), S_OK);
    com::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf()), S_OK);
    auto callback = Callback::Create();
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(callback->UnknownOf(), &cookie), S_OK);
    EXPECT_EQ(cookie, 1u);
    return callback;
  }

};

std::size_t OpenDescriptors(pid_t pid) {
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

TEST_F(RemoteTest, CallsReturnResultsAndArraysInTheCallersTaskMemory) {
  StartServer();
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  ASSERT_TRUE(server);

  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
  EXPECT_NE(status->szVendorInfo, nullptr);
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
  // A null out-pointer reaches the object as null.
  EXPECT_EQ(server->GetStatus(nullptr), Create<IOPCServer>(CLSID_OPCDataAccess20)->GetStatus(nullptr));

  // QueryInterface crosses too, and refuses what the object does not offer.
  auto browse = server.As<IOPCBrowseServerAddressSpace>();
  ASSERT_TRUE(browse);
  EXPECT_FALSE(server.As<IOPCSyncIO>());
  com::ComPtr<IEnumString> names;
  ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_FLAT, L"", VT_EMPTY, 0, names.ReleaseAndGetAddressOf()), S_OK);
  LPOLESTR items[20] = {};
  ULONG fetched = 0;
  EXPECT_EQ(names->Next(20, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 10u);
  EXPECT_EQ(std::wstring(items[0]), L"Dev.v0");
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(items[i]);

  OPCHANDLE handle = 0;
  auto group = AddGroup(server.Get(), L"g", &handle);
  ASSERT_TRUE(group);
  AddItems(group.Get(), 3);
  auto sync = group.As<IOPCSyncIO>();
  ASSERT_TRUE(sync);
  OPCHANDLE handles[2] = {1, 12345};
  OPCITEMSTATE* states = nullptr;
  HRESULT* errors = nullptr;
  EXPECT_EQ(sync->Read(OPC_DS_DEVICE, 2, handles, &states, &errors), S_FALSE);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  for (int i = 0; i < 2; ++i) VariantClear(&states[i].vDataValue);
  CoTaskMemFree(states);
  CoTaskMemFree(errors);

  com::Bstr unused;
  LPWSTR name = nullptr;
  auto state = group.As<IOPCGroupStateMgt>();
  ASSERT_EQ(state->GetState(nullptr, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::wstring(name), L"g");
  CoTaskMemFree(name);
}

TEST_F(RemoteTest, ProxiesOfOneObjectShareOneIdentity) {
  StartServer();
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  ASSERT_TRUE(server);
  OPCHANDLE handle = 0;
  auto group = AddGroup(server.Get(), L"g", &handle);
  auto other = AddGroup(server.Get(), L"h", &handle);
  IUnknown* found = nullptr;
  ASSERT_EQ(server->GetGroupByName(L"g", IID_IOPCSyncIO, &found), S_OK);
  auto byName = com::Adopt(found);

  IUnknown* identity = com::IdentityOf(group.Get());
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(com::IdentityOf(group.As<IOPCGroupStateMgt>().Get()), identity);
  EXPECT_EQ(com::IdentityOf(byName.Get()), identity);
  EXPECT_EQ(com::IdentityOf(identity), identity);
  EXPECT_NE(com::IdentityOf(other.Get()), identity);
  EXPECT_NE(com::IdentityOf(server.Get()), identity);
  // The identity is the object: it answers the object's other interfaces.
  com::ComPtr<IOPCSyncIO> sync;
  EXPECT_EQ(identity->QueryInterface(IID_PPV_ARGS(sync.ReleaseAndGetAddressOf())), S_OK);
  EXPECT_EQ(com::IdentityOf(sync.Get()), identity);
}

TEST_F(RemoteTest, DataChangesReachTheClientsCallbackAndGroupsFollowTheClientsReferences) {
  StartServer();
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  ASSERT_TRUE(server);
  OPCHANDLE handle = 0;
  auto group = AddGroup(server.Get(), L"watched", &handle);
  AddItems(group.Get(), 2);
  auto callback = Advise(group.Get());
  ASSERT_TRUE(callback->WaitForCalls(2));
  {
    std::lock_guard lock(callback->lock_);
    EXPECT_EQ(callback->group_, 9u);
    EXPECT_EQ(callback->firstType_, VT_I4);
    EXPECT_EQ(callback->firstQuality_, OPC_QUALITY_GOOD);
  }
  EXPECT_EQ(ServerCounts()[1], 2);

  // While the client holds the group it is in use; once released, it can go.
  EXPECT_EQ(server->RemoveGroup(handle, FALSE), OPC_S_INUSE);
  group = nullptr;
  EXPECT_TRUE(Eventually([&] { return server->RemoveGroup(handle, FALSE) == S_OK; }));
  EXPECT_TRUE(Eventually([&] { return ServerCounts()[1] == 0; }));
}

TEST_F(RemoteTest, ReleasingAGroupInsideItsOwnCallbackDoesNotDeadlock) {
  StartServer();
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  OPCHANDLE handle = 0;
  auto group = AddGroup(server.Get(), L"self", &handle);
  AddItems(group.Get(), 1);
  auto held = std::make_shared<com::ComPtr<IOPCItemMgt>>(group);
  group = nullptr;
  auto callback = Advise(held->Get());
  std::atomic<bool> released{false};
  callback->SetHook([&, held] {
    *held = nullptr;
    // A call back into the server from inside the callback.
    OPCSERVERSTATUS* status = nullptr;
    if (server->GetStatus(&status) == S_OK) {
      CoTaskMemFree(status->szVendorInfo);
      CoTaskMemFree(status);
    }
    released = true;
  });
  ASSERT_TRUE(callback->WaitForCalls(1));
  ASSERT_TRUE(Eventually([&] { return released.load(); }));
  EXPECT_TRUE(Eventually([&] { return server->RemoveGroup(handle, FALSE) == S_OK; }));
}

TEST_F(RemoteTest, AClientThatDiesLosesItsGroupsOnTheServer) {
  StartServer();
  int out = -1;
  const pid_t client = Start({BinDir() + "/rpc_test_server", "--client-hold"}, &out);
  char line[16] = {};
  ASSERT_GT(read(out, line, sizeof(line) - 1), 0);
  EXPECT_EQ(std::string(line).substr(0, 5), "ready");
  EXPECT_EQ(ServerCounts()[0], 1);
  EXPECT_EQ(ServerCounts()[1], 2);
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  close(out);
  EXPECT_TRUE(Eventually([&] {
    const auto counts = ServerCounts();
    // Only the command object of this probe remains; groups and item references are gone.
    return counts[0] == 0 && counts[1] == 0 && counts[2] == 0;
  }));
}

TEST_F(RemoteTest, AServerThatDiesTurnsCallsIntoDisconnected) {
  // Every read takes an hour: a read waits in the server until the server dies.
  int out = -1;
  StartServer({"--read-delay", "3600000"}, &out);
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  // Inactive: only the read below goes to the device.
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(server->AddGroup(L"orphan", FALSE, 1000, 9, nullptr, nullptr, 0, &handle, &revised,
                             IID_IOPCItemMgt, &unknown),
            S_OK);
  auto group = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  OPCITEMDEF def{nullptr, const_cast<LPWSTR>(L"Dev.v0"), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  ASSERT_EQ(group->AddItems(1, &def, &results, &errors), S_OK);
  OPCHANDLE item = results[0].hServer;
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
  EXPECT_EQ(rpc::ConnectionStatus(server.Get()), S_OK);
  EXPECT_EQ(rpc::ConnectionStatus(group.Get()), S_OK);
  std::atomic<HRESULT> waitingRead{S_OK};
  std::thread reader([&] {
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    waitingRead = group.As<IOPCSyncIO>()->Read(OPC_DS_DEVICE, 1, &item, &states, &errors);
  });
  char line[8] = {};
  ASSERT_GT(read(out, line, sizeof(line) - 1), 0);  // the read has reached the device
  close(out);
  kill(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
  server_ = -1;
  reader.join();
  // The call that was waiting ends with the connection, not with its time-out.
  EXPECT_EQ(waitingRead.load(), RPC_E_DISCONNECTED);
  // The client sees the end without calling: every object that came over the connection says so.
  EXPECT_TRUE(Eventually([&] { return rpc::ConnectionStatus(group.Get()) == RPC_E_DISCONNECTED; }));
  EXPECT_EQ(rpc::ConnectionStatus(server.Get()), RPC_E_DISCONNECTED);
  EXPECT_EQ(rpc::ConnectionStatus(group.As<IOPCSyncIO>().Get()), RPC_E_DISCONNECTED);
  OPCSERVERSTATUS* status = nullptr;
  EXPECT_EQ(server->GetStatus(&status), RPC_E_DISCONNECTED);
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(group->RemoveItems(1, &item, &errors), RPC_E_DISCONNECTED);
  EXPECT_EQ(Create<IOPCServer>(CLSID_OPCDataAccess20), nullptr);
}

// How many reports in `log` are of the undefined-behaviour sanitizer's vptr check that could not
// read the object's memory at all: the check reads the vtable through a pipe of its own, which a
// process without a free descriptor cannot open, so there every live object it checks is
// reported with an "invalid vptr" and no memory shown.
int UnreadableVptrReports(const std::string& log) {
  const std::string signature =
      "note: object has invalid vptr\n<memory cannot be printed>\n";
  int n = 0;
  for (auto at = log.find(signature); at != std::string::npos; at = log.find(signature, at + 1)) ++n;
  return n;
}

int SanitizerReports(const std::string& log) {
  int n = 0;
  for (auto at = log.find("runtime error:"); at != std::string::npos;
       at = log.find("runtime error:", at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(RemoteTest, TheEndpointAcceptsAgainOnceItHasDescriptorsAgain) {
  // In a sanitizer build this server's vptr reports do not end it (the sanitizer's check cannot
  // work while the test keeps the server out of descriptors); every other report still does, and
  // the end of the test checks that the vptr reports are all of that blind kind.
  const char* given = std::getenv("UBSAN_OPTIONS");
  const std::string options = given != nullptr ? given : "";
  setenv("UBSAN_OPTIONS", (options.empty() ? "" : options + ":").append("halt_on_error=0").c_str(), 1);
  StartServer();
  if (given != nullptr) {
    setenv("UBSAN_OPTIONS", options.c_str(), 1);
  } else {
    unsetenv("UBSAN_OPTIONS");
  }
  // The server may open four more descriptors; more connections than that wait in the listen
  // queue, and accepting them fails.
  const rlim_t limit = OpenDescriptors(server_) + 4;
  rlimit current{};
  ASSERT_EQ(prlimit(server_, RLIMIT_NOFILE, nullptr, &current), 0);
  const rlimit lowered{limit, current.rlim_max};
  ASSERT_EQ(prlimit(server_, RLIMIT_NOFILE, &lowered, nullptr), 0);
  std::vector<int> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(SilentConnection(rpc::EndpointPath(CLSID_OPCDataAccess20)));
  ASSERT_TRUE(Eventually([&] { return ServerErrors().find("cannot accept") != std::string::npos; }))
      << ServerErrors();
  for (int fd : silent) close(fd);
  // Descriptors free again: a new client is served (once the server has seen the silent
  // connections go, which it accepts from the queue and closes).
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(Create<IOPCServer>(CLSID_OPCDataAccess20, &hr)) << com::HResultName(hr);
  const std::string errors = ServerErrors();
  EXPECT_EQ(SanitizerReports(errors), UnreadableVptrReports(errors)) << errors;
}

TEST_F(RemoteTest, ActivationFindsStartsAndEndsLocalServers) {
  // Not registered.
  IUnknown* unknown = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                             reinterpret_cast<void**>(&unknown)),
            REGDB_E_CLASSNOTREG);
  const com::Registry registry;
  const std::string key = "CLSID\\" + com::GuidToString(CLSID_OPCDataAccess20);
  // Registered, but the program does not exist.
  ASSERT_EQ(registry.SetValue(key + "\\LocalServer32", "", dir_ + "/missing"), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                             reinterpret_cast<void**>(&unknown)),
            CO_E_SERVER_EXEC_FAILURE);
  // Registered and not running: started with -Embedding, ended after the last release. The path
  // holds a blank, so it is registered quoted.
  const std::string program = dir_ + "/with blank";
  std::filesystem::create_directory(program);
  std::filesystem::copy_file(BinDir() + "/rpc_test_server", program + "/server");
  ASSERT_EQ(registry.SetValue(key + "\\LocalServer32", "", "\"" + program + "/server\""), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  auto server = com::Adopt(static_cast<IOPCServer*>(unknown));
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
  server = nullptr;
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(rpc::EndpointPath(CLSID_OPCDataAccess20)); }));
}

// The service manager is played by a script (no service manager runs here): it logs how it was
// called and starts the server the way a service unit would, without -Embedding.
TEST_F(RemoteTest, ActivationAsksTheServiceManagerToStartALocalService) {
  const std::string script = dir_ + "/systemctl";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "echo \"$@\" >> '" << dir_ << "/systemctl.log'\n"
        << "[ \"$3\" = vantatest.service ] || exit 5\n"
        << "'" << BinDir() << "/rpc_test_server' >/dev/null 2>&1 &\n"
        << "echo $! > '" << dir_ << "/service.pid'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("VANTA_SYSTEMCTL", script.c_str(), 1);

  const com::Registry registry;
  const std::string appId = com::GuidToString(CLSID_OPCDataAccess20);
  const std::string key = "CLSID\\" + appId;
  // The program would fail: only the service can bring the class up.
  ASSERT_EQ(registry.SetValue(key + "\\LocalServer32", "", dir_ + "/missing"), S_OK);
  ASSERT_EQ(registry.SetValue(key, "AppID", appId), S_OK);
  IUnknown* unknown = nullptr;
  // A service the manager does not know fails at once.
  ASSERT_EQ(registry.SetValue("AppID\\" + appId, "LocalService", "unknown"), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                             reinterpret_cast<void**>(&unknown)),
            CO_E_SERVER_EXEC_FAILURE);

  ASSERT_EQ(registry.SetValue("AppID\\" + appId, "LocalService", "vantatest"), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  auto server = com::Adopt(static_cast<IOPCServer*>(unknown));
  std::ifstream pidFile(dir_ + "/service.pid");
  pidFile >> server_;  // ended by TearDown
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);

  std::ifstream log(dir_ + "/systemctl.log");
  const std::string calls((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(calls, "start --no-block unknown.service\nstart --no-block vantatest.service\n");
  unsetenv("VANTA_SYSTEMCTL");
}

// Runs `program` with `role` as the user nobody; its exit status.
int RunAsNobody(const std::string& program, const char* role) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    execl(program.c_str(), program.c_str(), role, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RemoteTest, TheEndpointIsTheOwnersOnlyAndRefusesOtherUsers) {
  StartServer();
  const std::string socket = rpc::EndpointPath(CLSID_OPCDataAccess20);
  struct stat info {};
  ASSERT_EQ(stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  if (geteuid() != 0) GTEST_SKIP() << "refusing another user needs root to become one";

  // What the other user runs is staged where he can reach it: the build tree may lie under a
  // home only its owner may enter. He may pass through the test's directory, not look into it.
  const std::string program = dir_ + "/bin/rpc_test_server";
  std::filesystem::create_directory(dir_ + "/bin");
  std::filesystem::copy_file(BinDir() + "/rpc_test_server", program);
  chmod((dir_ + "/bin").c_str(), 0755);
  chmod(program.c_str(), 0755);
  chmod(dir_.c_str(), 0711);
  // The registered server, should activation start one, leaves a mark where anyone may write.
  const std::string marks = dir_ + "/marks";
  std::filesystem::create_directory(marks);
  chmod(marks.c_str(), 0777);
  const std::string script = dir_ + "/bin/server.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marks << "/started'\n";
  chmod(script.c_str(), 0755);
  const com::Registry registry;
  ASSERT_EQ(registry.SetValue("CLSID\\" + com::GuidToString(CLSID_OPCDataAccess20) + "\\LocalServer32",
                              "", script),
            S_OK);
  chmod((dir_ + "/registry").c_str(), 0644);

  // As the endpoint made them, the permissions keep him from connecting at all: that is a
  // refusal too, said at once, and activation starts no server of his own.
  EXPECT_EQ(RunAsNobody(program, "--client-probe"), 0) << "not refused with E_ACCESSDENIED";
  EXPECT_EQ(RunAsNobody(program, "--client-activate"), 0) << "not refused with E_ACCESSDENIED";
  // Even with the file permissions opened, the peer check turns him away.
  chmod((dir_ + "/run").c_str(), 0755);
  chmod(socket.c_str(), 0777);
  EXPECT_EQ(RunAsNobody(program, "--client-probe"), 0) << "not refused with E_ACCESSDENIED";
  EXPECT_EQ(RunAsNobody(program, "--client-activate"), 0) << "not refused with E_ACCESSDENIED";
  EXPECT_FALSE(std::filesystem::exists(marks + "/started")) << "activation started a server";
}

TEST_F(RemoteTest, ClientsDoNotConnectIntoARuntimeDirectoryOthersCouldHaveFilled) {
  StartServer();
  // Opened to everyone after the server made it: anybody could have put the socket there.
  const std::string run = dir_ + "/run";
  chmod(run.c_str(), 01777);
  HRESULT hr = S_OK;
  EXPECT_FALSE(Create<IOPCServer>(CLSID_OPCDataAccess20, &hr));
  EXPECT_EQ(hr, E_ACCESSDENIED);
  // Activation says the same at once and starts nothing.
  const std::string marker = dir_ + "/started";
  const std::string script = dir_ + "/server.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
  chmod(script.c_str(), 0755);
  ASSERT_EQ(com::Registry().SetValue(
                "CLSID\\" + com::GuidToString(CLSID_OPCDataAccess20) + "\\LocalServer32", "", script),
            S_OK);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                             reinterpret_cast<void**>(&unknown)),
            E_ACCESSDENIED);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Put right, it is used again.
  chmod(run.c_str(), 0700);
  EXPECT_TRUE(Create<IOPCServer>(CLSID_OPCDataAccess20));
}

}  // namespace
}  // namespace vanta
