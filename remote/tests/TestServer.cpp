// A small OPC server process for the remoting tests and benchmarks: the OPC framework's engine with
// an in-memory address space, served through an endpoint like the gateway's.
//
//   Dev (branch) . v0 .. v<N-1>   VT_I4, readable and writable
//
// Every read of an item gives a new value and time stamp, so every update of an active group
// reports every item. The command object reports, for the tests: aTotDevCount = nodes,
// aItmCount = sum of the nodes' ItemRefs, aSrvCount = server objects, aGrpCount = groups.
//
// Usage: rpc_test_server [-Embedding] [--items N] [--read-delay MS]. With -Embedding the process
// ends after the last object held by a client is released; otherwise on SIGTERM or ShutdownServer.
// With --read-delay every read from the "device" prints "read" on stdout and then takes MS
// milliseconds, so a test knows when a call is waiting in the server.
//
// With --fixture it serves instead the address space of the OPC framework's behaviour tests, and a
// host control object (remote/tests/TestHostRemote.h) through which they set device values.
//
// Client roles for the tests, against the server of the runtime directory:
//   rpc_test_server --client-hold    adds an active group with two items and a callback, prints
//                                    "ready" and waits to be killed;
//   rpc_test_server --client-probe   exits with 0 when creating a server object is refused with
//                                    E_ACCESSDENIED, 1 otherwise;
//   rpc_test_server --client-activate  the same through activation (the registry's server).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <strings.h>
#include <unistd.h>

#include "opc/tests/FixtureHost.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/HResult.h"
#include "platform/com/TaskMem.h"
#include "platform/rpc/Rpc.h"
#include "remote/ServerCommand.h"
#include "remote/tests/TestHostRemote.h"

namespace {

using namespace vanta;

// The items' time stamps: a day in 2023, then a millisecond more for every read.
constexpr TDateTime kFirstStamp = 45000.0;
constexpr TDateTime kMillisecond = 1.0 / 86400000.0;

// SIGTERM ends the server, and ShutdownServer sends it one: blocked in every thread, it waits
// until the main thread takes it, which sleeps until then (a server that looked for a stop
// request every few milliseconds would cost the benchmarks that measure it a wake-up each time).
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

void WaitForStop() {
  const sigset_t set = StopSignals();
  int signal = 0;
  sigwait(&set, &signal);
}

class TestCommand final : public com::ComObject<TestCommand, ISNMPServerCommand> {
 public:
  explicit TestCommand(sOPC& engine) : engine_(engine) {}
  STDMETHOD(ReloadNamespace)() override {
    engine_.ShutdownAllClients();
    engine_.ClearAllGroups();
    engine_.ReinitAddressSpace();
    return S_OK;
  }
  STDMETHOD(ShutdownServer)() override {
    kill(getpid(), SIGTERM);
    return S_OK;
  }
  STDMETHOD(SetDeviceState)(LONG, VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(ShutdownClients)() override {
    engine_.ShutdownAllClients();
    return S_OK;
  }
  STDMETHOD(GetStatus)(LONG* tot, LONG* dev, LONG* itm, LONG* idle, VARIANT_BOOL* active, BSTR* load,
                       LONG* srv, LONG* grp) override {
    LONG refs = 0;
    engine_.ForEachNode([&](const sOPCNode& node) { refs += node.ItemRefs.load(); });
    *tot = static_cast<LONG>(engine_.NodeCount());
    *dev = 0;
    *itm = refs;
    *idle = 0;
    *active = VARIANT_TRUE;
    *load = SysAllocString(L"Normal");
    *srv = static_cast<LONG>(engine_.ServerCount());
    *grp = static_cast<LONG>(engine_.GroupCount());
    return S_OK;
  }
  STDMETHOD(GetDeviceStatusByIndex)(LONG, BSTR* a, BSTR* b, BSTR* c, BSTR* d, BSTR* e,
                                    VARIANT_BOOL*) override {
    for (BSTR* s : {a, b, c, d, e}) *s = nullptr;
    return S_OK;
  }

 private:
  sOPC& engine_;
};

int Run(bool embedding, int items, int readDelayMs) {
  sOPC engine;
  engine.Setup(kOPCServerProgID, "remoting test server", false, false);
  engine.SetOnInitAddressSpace([&engine, items] {
    engine.ClearNodes();
    engine.SetCapacity(static_cast<std::size_t>(items) + 1);
    engine.AddBranch(0, 1, "Dev");
    for (int i = 0; i < items; ++i) {
      engine.AddItem(1, 100 + i, "v" + std::to_string(i), VT_I4, OPC_READABLE | OPC_WRITEABLE);
    }
    engine.TrimNodes();
  });
  engine.SetOnItemRead([&](sOPCNode& node, const std::string&, VARTYPE) {
    if (readDelayMs > 0) {
      std::printf("read\n");
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs));
    }
    // Each node counts its own reads, with a new millisecond per read: every update reports the
    // item as changed, with a value greater than the last.
    const LONG reads = node.Value.vt == VT_I4 ? node.Value.lVal + 1 : 1;
    VariantClear(&node.Value);
    node.Value.vt = VT_I4;
    node.Value.lVal = reads;
    node.Quality = OPC_QUALITY_GOOD;
    node.TimeStamp = kFirstStamp + reads * kMillisecond;
  });
  engine.SetOnItemWrite([](sOPCNode&, const VARIANT&, VARTYPE, const std::string&) {});
  engine.SetReady();

  DWORD serverCookie = 0, commandCookie = 0;
  auto serverFactory = com::ClassFactory::Create([&engine](REFIID iid, void** object) {
    return sOPCDataAccess::Create(engine)->QueryInterface(iid, object);
  });
  auto commandFactory = com::ClassFactory::Create([&engine](REFIID iid, void** object) {
    return TestCommand::Create(engine)->QueryInterface(iid, object);
  });
  com::RegisterClassObject(CLSID_OPCDataAccess20, serverFactory->UnknownOf(), &serverCookie);
  com::RegisterClassObject(CLSID_SNMPServerCommand, commandFactory->UnknownOf(), &commandCookie);

  std::unique_ptr<rpc::Endpoint> endpoint;
  const HRESULT hr = rpc::Endpoint::Open({rpc::EndpointPath(CLSID_OPCDataAccess20), {}}, endpoint);
  if (FAILED(hr)) return 2;
  if (embedding) {
    rpc::WaitForLastRelease();
  } else {
    WaitForStop();
  }
  endpoint.reset();
  // Clients that are still connected lose their objects with the process.
  std::_Exit(0);
}

// The host of the behaviour tests, the same one their in-process fixture serves.
class FixtureHost final : public com::ComObject<FixtureHost, ITestHostControl> {
 public:
  explicit FixtureHost(sOPC& engine) : space_(engine) {}

  STDMETHOD(SetValue)(const char* itemId, LONG value, WORD quality, DOUBLE timeStamp) override {
    space_.SetValue(itemId, value, quality, timeStamp);
    return S_OK;
  }
  STDMETHOD(ReadCount)(const char* itemId, LONG* count) override {
    *count = space_.ReadCount(itemId);
    return S_OK;
  }
  STDMETHOD(Reload)() override {
    space_.Reload();
    return S_OK;
  }
  STDMETHOD(GroupCount)(ULONG* count) override {
    *count = static_cast<ULONG>(space_.GroupCount());
    return S_OK;
  }

 private:
  testing::FixtureAddressSpace space_;
};

int RunFixture() {
  testing::RegisterTestHostMarshaler();
  sOPC engine;
  auto host = FixtureHost::Create(engine);
  DWORD cookie = 0;
  auto serverFactory = com::ClassFactory::Create([&engine](REFIID iid, void** object) {
    return sOPCDataAccess::Create(engine)->QueryInterface(iid, object);
  });
  auto hostFactory = com::ClassFactory::Create(
      [&host](REFIID iid, void** object) { return host->QueryInterface(iid, object); });
  com::RegisterClassObject(CLSID_OPCDataAccess20, serverFactory->UnknownOf(), &cookie);
  com::RegisterClassObject(testing::CLSID_TestHostControl, hostFactory->UnknownOf(), &cookie);
  std::unique_ptr<rpc::Endpoint> endpoint;
  if (FAILED(rpc::Endpoint::Open({rpc::EndpointPath(CLSID_OPCDataAccess20), {}}, endpoint))) return 2;
  WaitForStop();
  std::_Exit(0);
}

com::ComPtr<IOPCServer> ConnectServer(HRESULT& hr) {
  IUnknown* unknown = nullptr;
  hr = rpc::CreateRemoteInstance(rpc::EndpointPath(CLSID_OPCDataAccess20), CLSID_OPCDataAccess20,
                                 IID_IOPCServer, reinterpret_cast<void**>(&unknown));
  return com::Adopt(static_cast<IOPCServer*>(unknown));
}

class NullCallback final : public com::ComObject<NullCallback, IOPCDataCallback> {
 public:
  STDMETHOD(OnDataChange)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                          FILETIME*, HRESULT*) override { return S_OK; }
  STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                            FILETIME*, HRESULT*) override { return S_OK; }
  STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }
};

int HoldGroups() {
  HRESULT hr = S_OK;
  com::ComPtr<IOPCServer> server = ConnectServer(hr);
  if (!server) {
    std::fprintf(stderr, "connect: %s\n", com::HResultName(hr).c_str());
    return 1;
  }
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  if (FAILED(server->AddGroup(L"held", TRUE, 50, 1, nullptr, nullptr, 0, &handle, &revised,
                              IID_IOPCItemMgt, &unknown))) {
    return 1;
  }
  auto group = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  OPCITEMDEF defs[2] = {{nullptr, const_cast<LPWSTR>(L"Dev.v0"), TRUE, 1, 0, nullptr, VT_EMPTY, 0},
                        {nullptr, const_cast<LPWSTR>(L"Dev.v1"), TRUE, 2, 0, nullptr, VT_EMPTY, 0}};
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  if (group->AddItems(2, defs, &results, &errors) != S_OK) return 1;
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
  auto container = group.As<IConnectionPointContainer>();
  com::ComPtr<IConnectionPoint> point;
  if (!container || FAILED(container->FindConnectionPoint(IID_IOPCDataCallback,
                                                          point.ReleaseAndGetAddressOf()))) {
    return 1;
  }
  auto callback = NullCallback::Create();
  DWORD cookie = 0;
  if (FAILED(point->Advise(callback->UnknownOf(), &cookie))) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  bool embedding = false;
  int items = 10, readDelayMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "-Embedding") == 0 || strcasecmp(argv[i], "/Embedding") == 0) embedding = true;
    if (std::strcmp(argv[i], "--items") == 0 && i + 1 < argc) items = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--read-delay") == 0 && i + 1 < argc) readDelayMs = std::atoi(argv[++i]);
  }
  if (argc > 1 && std::strcmp(argv[1], "--client-hold") == 0) return HoldGroups();
  if (argc > 1 && std::strcmp(argv[1], "--client-probe") == 0) {
    HRESULT hr = S_OK;
    ConnectServer(hr);
    std::fprintf(stderr, "probe: %s\n", com::HResultName(hr).c_str());
    std::_Exit(hr == E_ACCESSDENIED ? 0 : 1);
  }
  if (argc > 1 && std::strcmp(argv[1], "--client-activate") == 0) {
    IUnknown* unknown = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER,
                                        IID_IOPCServer, reinterpret_cast<void**>(&unknown));
    std::fprintf(stderr, "activation: %s\n", com::HResultName(hr).c_str());
    std::_Exit(hr == E_ACCESSDENIED ? 0 : 1);
  }
  // Before any thread starts, so that every thread inherits the mask.
  const sigset_t stop = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (argc > 1 && std::strcmp(argv[1], "--fixture") == 0) return RunFixture();
  return Run(embedding, items, readDelayMs);
}
