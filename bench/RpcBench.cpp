// Cost of the remoting layer next to the transport's floor, in the same run and on the same kind of
// socket (a Unix domain stream socket):
//  - the round trip of IOPCServer::GetStatus through proxy, stub and the real server object (a
//    call that never waits, answered on the RPC thread), against a bare Cap'n Proto call
//    carrying the same status;
//  - OnDataChange with 1,000 items from a server-side caller (as a group's update thread makes it)
//    to a client's callback (the client API's sink, which copies the items for its program's
//    thread), against a bare Cap'n Proto call carrying the same item list whose receiver reads
//    every item (bench/BareCallback.h).
// Both ends live in this process (the endpoint connects to itself), so the figures hold the socket
// and the RPC machinery but no scheduling between two processes. The figure that counts is CPU
// time (the whole process: caller, RPC thread and workers) against the floor's, measured in
// alternating batches: wall time hides threads that burn CPU while they wait.
#include <benchmark/benchmark.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "bench/BareCallback.h"
#include "client/Client.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ConnectionPoint.h"
#include "remote/Marshalers.h"

namespace vanta {
namespace {

constexpr int kItems = 1000;
VANTA_DEFINE_GUID(CLSID_CallbackHub, "6C1F0B52-8E0B-4A8C-9E44-2B1D8A3F7C10");

// A server-side object with a data-callback connection point: the caller in the benchmark plays
// the group's update thread.
class CallbackHub final : public com::ComObject<CallbackHub, IConnectionPointContainer> {
 public:
  CallbackHub() : point_(*this, IID_IOPCDataCallback) {}
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override {
    return com::FindConnectionPointIn({&point_}, iid, point, CONNECT_E_NOCONNECTION);
  }
  com::ConnectionPoint& Point() { return point_; }

 private:
  com::ConnectionPoint point_;
};

// The client's side of a callback is the client API's sink, as gatectl's and the desktop
// programs' are, with a handler that counts the items; its executor runs each task at once.
class AtOnce final : public client::CallbackExecutor {
 public:
  void Post(std::function<void()> task) override { task(); }
};

// The bare floor of GetStatus: the status served on the RPC thread with no conversion.
class BareServer final : public rpc::wire::OpcServer::Server {
 protected:
  kj::Promise<void> getStatus(GetStatusContext context) override {
    auto s = context.getResults().initStatus();
    s.setServerState(OPC_STATUS_RUNNING);
    s.setMajorVersion(2);
    s.setVendorInfo("Vanta SNMP Tools OPC Server");
    context.getResults().setHr(S_OK);
    return kj::READY_NOW;
  }
};
struct Setup {
  Setup() {
    dir = std::filesystem::temp_directory_path() / ("rpc-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The endpoint serves only from a directory nobody else may write to.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    engine.SetOnInitAddressSpace([this] {
      engine.ClearNodes();
      engine.SetCapacity(1);
      engine.AddItem(0, 1, "v", VT_I4, OPC_READABLE);
      engine.TrimNodes();
    });
    engine.SetReady();
    auto serverFactory = com::ClassFactory::Create([this](REFIID iid, void** object) {
      return sOPCDataAccess::Create(engine)->QueryInterface(iid, object);
    });
    auto hubFactory = com::ClassFactory::Create([this](REFIID iid, void** object) {
      return hub->QueryInterface(iid, object);
    });
    DWORD cookie = 0;
    com::RegisterClassObject(CLSID_OPCDataAccess20, serverFactory->UnknownOf(), &cookie);
    com::RegisterClassObject(CLSID_CallbackHub, hubFactory->UnknownOf(), &cookie);
    const std::string path = (dir / "bench.sock").string();
    rpc::Endpoint::Open({path, {}}, endpoint);
    IUnknown* unknown = nullptr;
    rpc::CreateRemoteInstance(path, CLSID_OPCDataAccess20, IID_IOPCServer, reinterpret_cast<void**>(&unknown));
    server.Attach(static_cast<IOPCServer*>(unknown));
    rpc::CreateRemoteInstance(path, CLSID_CallbackHub, IID_IConnectionPointContainer,
                              reinterpret_cast<void**>(&unknown));
    auto container = com::Adopt(static_cast<IConnectionPointContainer*>(unknown));
    com::ComPtr<IConnectionPoint> point;
    container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf());
    DWORD adviseCookie = 0;
    client::CallbackHandlers handlers;
    handlers.dataChange = [this](const client::DataChange& change) { items += change.items.size(); };
    callback = client::CreateCallbackSink(std::make_shared<AtOnce>(), std::move(handlers));
    point->Advise(callback.Get(), &adviseCookie);
    sink = hub->Point().SinkAs<IOPCDataCallback>();

    // The floor: both ends of a socket pair, served on the RPC thread.
    runtime->Sync([this] {
      int fds[2];
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
      auto& io = runtime->LowLevelIo();
      serverStream = io.wrapSocketFd(fds[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
      clientStream = io.wrapSocketFd(fds[1], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
      bareServerSide = kj::heap<capnp::TwoPartyClient>(
          *serverStream, capnp::Capability::Client(kj::heap<BareServer>()),
          capnp::rpc::twoparty::Side::SERVER);
      bareClientSide = kj::heap<capnp::TwoPartyClient>(*clientStream);
      bareServer = kj::heap(bareClientSide->bootstrap().castAs<rpc::wire::OpcServer>());
      // The callback floor goes the other way: the "server" side calls the client's object.
      callbackServerSide = kj::heap<capnp::TwoPartyClient>(
          *clientStream2(), capnp::Capability::Client(kj::heap<bench::BareCallback>()),
          capnp::rpc::twoparty::Side::SERVER);
      callbackClientSide = kj::heap<capnp::TwoPartyClient>(*callbackStream);
      bareCallback = kj::heap(callbackClientSide->bootstrap().castAs<rpc::wire::OpcDataCallback>());
    });
    for (int i = 0; i < kItems; ++i) {
      handles[i] = static_cast<OPCHANDLE>(i);
      VariantInit(&values[i]);
      values[i].vt = VT_I4;
      values[i].lVal = i;
      qualities[i] = OPC_QUALITY_GOOD;
      stamps[i] = com::FileTimeNow();
      errors[i] = S_OK;
    }
  }
  // A second socket pair for the callback floor; returns the end served by the bare callback.
  kj::AsyncIoStream* clientStream2() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto& io = runtime->LowLevelIo();
    callbackServed = io.wrapSocketFd(fds[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
    callbackStream = io.wrapSocketFd(fds[1], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
    return callbackServed.get();
  }

  std::shared_ptr<rpc::Runtime> runtime = rpc::Runtime::Get();
  std::filesystem::path dir;
  sOPC engine;
  com::ComPtr<CallbackHub> hub = CallbackHub::Create();
  std::atomic<std::size_t> items{0};
  com::ComPtr<IUnknown> callback;
  std::unique_ptr<rpc::Endpoint> endpoint;
  com::ComPtr<IOPCServer> server;
  com::ComPtr<IOPCDataCallback> sink;
  kj::Own<kj::AsyncIoStream> serverStream, clientStream, callbackServed, callbackStream;
  kj::Own<capnp::TwoPartyClient> bareServerSide, bareClientSide, callbackServerSide, callbackClientSide;
  kj::Own<rpc::wire::OpcServer::Client> bareServer;
  kj::Own<rpc::wire::OpcDataCallback::Client> bareCallback;
  OPCHANDLE handles[kItems];
  VARIANT values[kItems];
  WORD qualities[kItems];
  FILETIME stamps[kItems];
  HRESULT errors[kItems];
};

// Built once; the process ends without tearing it down (the RPC thread outlives main).
Setup& TheSetup() {
  static Setup* setup = new Setup();
  return *setup;
}

// Process CPU time (every thread: caller, RPC thread, workers) and wall time, in microseconds.
struct Clocks {
  double cpu = 0;
  double wall = 0;
  static Clocks Now() {
    timespec cpu{}, wall{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_MONOTONIC, &wall);
    return {cpu.tv_sec * 1e6 + cpu.tv_nsec / 1e3, wall.tv_sec * 1e6 + wall.tv_nsec / 1e3};
  }
  Clocks operator-(const Clocks& o) const { return {cpu - o.cpu, wall - o.wall}; }
  Clocks& operator+=(const Clocks& o) {
    cpu += o.cpu;
    wall += o.wall;
    return *this;
  }
};

// Runs `remote` and `bare` in alternating batches, so both see the same load, and reports each
// one's CPU and wall time per call and the ratio of their CPU times. The benchmark's own time
// column is that of a batch pair.
template <class Remote, class Bare>
void Interleaved(benchmark::State& state, Remote remote, Bare bare) {
  constexpr int kBatch = 100;
  Clocks remoteTotal, bareTotal;
  for (auto _ : state) {
    Clocks start = Clocks::Now();
    for (int i = 0; i < kBatch; ++i) remote();
    Clocks middle = Clocks::Now();
    for (int i = 0; i < kBatch; ++i) bare();
    remoteTotal += middle - start;
    bareTotal += Clocks::Now() - middle;
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["remote_cpu_us"] = remoteTotal.cpu / calls;
  state.counters["bare_cpu_us"] = bareTotal.cpu / calls;
  state.counters["cpu_ratio"] = remoteTotal.cpu / bareTotal.cpu;
  state.counters["remote_wall_us"] = remoteTotal.wall / calls;
  state.counters["bare_wall_us"] = bareTotal.wall / calls;
}

void BM_GetStatus(benchmark::State& state) {
  Setup& s = TheSetup();
  Interleaved(
      state,
      [&] {
        OPCSERVERSTATUS* status = nullptr;
        if (s.server->GetStatus(&status) != S_OK) state.SkipWithError("GetStatus failed");
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
      },
      [&] {
        const HRESULT hr = s.runtime->Sync([&] {
          return s.bareServer->getStatusRequest().send().then(
              [](auto r) -> HRESULT { return r.getHr(); });
        });
        if (hr != S_OK) state.SkipWithError("bare call failed");
      });
}
BENCHMARK(BM_GetStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnDataChange1000(benchmark::State& state) {
  Setup& s = TheSetup();
  Interleaved(
      state,
      [&] {
        s.sink->OnDataChange(0, 1, S_OK, S_OK, kItems, s.handles, s.values, s.qualities, s.stamps,
                             s.errors);
      },
      [&] {
        const HRESULT hr = s.runtime->Sync([&] {
          auto request = s.bareCallback->onDataChangeRequest();
          bench::FillBareItems(request, kItems, 0, s.stamps[0]);
          return request.send().then([](auto r) -> HRESULT { return r.getHr(); });
        });
        if (hr != S_OK) state.SkipWithError("bare callback failed");
      });
}
BENCHMARK(BM_OnDataChange1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vanta

int main(int argc, char** argv) {
  // As in the gateway: without TZ every local-time conversion of the server object looks at the
  // time-zone file again.
  setenv("TZ", ":/etc/localtime", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
