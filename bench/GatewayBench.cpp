// The gateway at scale: snmpgate polling 1,000 simulated devices x 20 OIDs every second while one
// OPC client is subscribed to all 20,000 items with a 1 s update rate, next to the polling engine
// alone (the scan supervisor and its 20 threads in this process, no OPC side): the SNMP floor.
//
// Figures: CPU as a fraction of one core (the gateway process, resp. this process for the floor),
// resident memory of the gateway, and the delay from a value's appearance at the agent to its
// OnDataChange at the client (p50, p99). Every OID counts milliseconds since the agent started,
// so a value tells when the agent produced it. Goal: the gateway at most 1.5x the floor's CPU; p99
// delay under update rate + refresh rate + 100 ms. VANTA_BENCH_SECONDS sets each measured window
// (default 10 s, after a warm-up of 4 s).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/MainStructures.h"
#include "gateway/tests/GatewayProcess.h"
#include "opc/OpcDa.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Text.h"
#include "platform/rpc/Rpc.h"
#include "snmp/DevicesScan.h"
#include "snmp/SnmpClient.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace {

using namespace vanta;

constexpr int kDevices = 1000;
constexpr int kOids = 20;
constexpr std::uint32_t kRefreshMs = 1000;
constexpr DWORD kUpdateMs = 1000;
constexpr int kWarmUpSeconds = 4;

int g_seconds = 10;

double SteadyMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// utime + stime of another process, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The agents (one process, 1,000 loopback addresses) and the configuration file for them.
struct Fixture {
  test::TempDir dir;
  sim::SimAgentProcess agents;
  test::GatewayTree tree{dir.path() / "gateway"};
  double agentStartMs = 0;  // steady-clock time at which the agents' counters were 0

  bool Start() {
    const std::string data = (dir.path() / "bench.snmprec").string();
    {
      std::ofstream out(data);
      for (int i = 1; i <= kOids; ++i) {
        out << "1.3.6.1.2.1.2.2.1.10." << i << "|65:numeric|rate=1000,initial=0\n";
      }
    }
    if (!agents.Start(sim::SimAgentProcess::DefaultProgram(),
                      {"--data", data, "--first", "127.0.1.1", "--count",
                       std::to_string(kDevices), "--port", "0"})) {
      return false;
    }
    TDevices devices;
    for (const sim::Endpoint& e : agents.Endpoints()) {
      devices.Add(e.address, "public", '-', 1000, kRefreshMs, 50, true, 1, "");
      TDeviceInfo& d = *devices.Find(e.address);
      for (int i = 1; i <= kOids; ++i) {
        d.AddOID("1.3.6.1.2.1.2.2.1.10." + std::to_string(i), "c" + std::to_string(i), true, 2, "");
      }
    }
    std::string reason;
    if (!devices.SaveToFile(tree.ConfigFile().string(), reason)) return false;
    setenv("VANTA_SNMP_PORT", std::to_string(agents.Endpoints()[0].port).c_str(), 1);
    // The counters' origin, from one reply taken between two clock readings.
    NetSnmpClient client;
    SnmpTarget target{agents.Endpoints()[0].address, "public", 1, 1000, 0};
    const double before = SteadyMs();
    const auto reply = client.Get(target, {"1.3.6.1.2.1.2.2.1.10.1"});
    const double after = SteadyMs();
    if (!reply || reply->front().empty()) return false;
    agentStartMs = (before + after) / 2 - std::stod(reply->front());
    return true;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  static const bool started = fixture.Start();
  if (!started) std::abort();
  return fixture;
}

void BM_PollingEngineAlone(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    TDevices devices;
    std::string reason;
    devices.LoadFromFile(f.tree.ConfigFile().string(), reason);
    NetSnmpClient client;
    TDevicesScan scan(&devices, client, SystemClock());
    scan.Resume();
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    const double cpu = ProcessCpuSeconds();
    const double wall = SteadyMs();
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    state.counters["cpu_core_fraction"] = (ProcessCpuSeconds() - cpu) / ((SteadyMs() - wall) / 1000);
    scan.Terminate();
    scan.WaitFor();
  }
}

class DelayCallback final : public com::ComObject<DelayCallback, IOPCDataCallback> {
 public:
  explicit DelayCallback(double originMs) : originMs_(originMs) {}
  STDMETHOD(OnDataChange)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE*,
                          VARIANT* values, WORD* qualities, FILETIME*, HRESULT*) override {
    const double now = SteadyMs();
    std::lock_guard lock(mutex_);
    if (!open_) return S_OK;
    for (DWORD i = 0; i < count; ++i) {
      if (qualities[i] == OPC_QUALITY_GOOD && values[i].vt == VT_I4) {
        delays_.push_back(now - (originMs_ + values[i].lVal));
      }
    }
    return S_OK;
  }
  STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                            WORD*, FILETIME*, HRESULT*) override { return S_OK; }
  STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

  void SetOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
  }
  std::vector<double> Delays() {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  const double originMs_;
  std::mutex mutex_;
  bool open_ = false;
  std::vector<double> delays_;
};

void BM_GatewayWithSubscribedClient(benchmark::State& state) {
  Fixture& f = Shared();
  f.tree.ApplyToThisProcess();
  for (auto _ : state) {
    test::Process gateway({f.tree.Program().string()},
                          f.tree.Environment({std::string("VANTA_SNMP_PORT=") +
                                              std::getenv("VANTA_SNMP_PORT")}),
                          f.dir.path() / "gateway.log");
    test::WaitUntil([&] { return std::filesystem::exists(f.tree.ServerSocket()); }, 20000);
    IOPCServer* raw = nullptr;
    if (FAILED(CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                reinterpret_cast<void**>(&raw)))) {
      state.SkipWithError("the gateway cannot be reached");
      return;
    }
    auto server = com::Adopt(raw);
    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    IUnknown* unknown = nullptr;
    server->AddGroup(L"bench", TRUE, kUpdateMs, 1, nullptr, nullptr, 0, &groupHandle, &revised,
                     IID_IOPCItemMgt, &unknown);
    auto items = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
    std::vector<std::wstring> ids;
    for (const sim::Endpoint& e : f.agents.Endpoints()) {
      std::string device = e.address;
      std::replace(device.begin(), device.end(), '.', '-');
      for (int i = 1; i <= kOids; ++i) {
        ids.push_back(com::Utf8ToWide(device + ".Normal_Tags.c" + std::to_string(i)));
      }
    }
    std::vector<OPCITEMDEF> defs(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      defs[i] = {nullptr, ids[i].data(), TRUE, static_cast<OPCHANDLE>(i), 0, nullptr, VT_EMPTY, 0};
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    items->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    auto callback = DelayCallback::Create(f.agentStartMs);
    auto container = items.As<IConnectionPointContainer>();
    com::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf());
    point->Advise(callback->UnknownOf(), &cookie);

    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    callback->SetOpen(true);
    const double cpu = ProcessCpuSeconds(gateway.Pid());
    const double wall = SteadyMs();
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    const double fraction = (ProcessCpuSeconds(gateway.Pid()) - cpu) / ((SteadyMs() - wall) / 1000);
    callback->SetOpen(false);
    std::vector<double> delays = callback->Delays();
    std::sort(delays.begin(), delays.end());
    state.counters["cpu_core_fraction"] = fraction;
    state.counters["rss_MB"] = static_cast<double>(RssKb(gateway.Pid())) / 1024;
    state.counters["changes"] = static_cast<double>(delays.size());
    if (!delays.empty()) {
      state.counters["delay_p50_ms"] = delays[delays.size() / 2];
      state.counters["delay_p99_ms"] = delays[delays.size() * 99 / 100];
    }
    point->Unadvise(cookie);
    items = nullptr;
    server->RemoveGroup(groupHandle, TRUE);
    server = nullptr;
  }
}

BENCHMARK(BM_PollingEngineAlone)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GatewayWithSubscribedClient)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The floor runs under the gateway's time-zone setting, so both pay the same for local times.
  setenv("TZ", ":/etc/localtime", 0);
  if (const char* s = std::getenv("VANTA_BENCH_SECONDS")) g_seconds = std::max(1, std::atoi(s));
  if (std::getenv("VANTA_BIN_DIR") == nullptr) {
    // Found beside the benchmark's own directory: <build>/bench -> <build>/bin.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    setenv("VANTA_BIN_DIR", (self.parent_path() / "bin").c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
