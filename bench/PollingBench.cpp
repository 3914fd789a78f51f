// The polling engine at scale: the scan supervisor with its 20 polling threads polling 1,000
// simulated devices x 20 OIDs every second, next to a plain Net-SNMP loop (20 threads, one open
// session per device, pre-parsed OIDs, sleeping exactly until the next due time) polling the same
// OIDs from the same agents. The agents run in their own process (bin/simagent), so each figure
// is the poller's CPU only.
//
// Figures: CPU seconds per 100,000 OIDs polled, OIDs per second, and poll lateness (actual start
// minus due time, p50 and p99). Goal: engine CPU per OID at most 1.5x the plain loop's, p99
// lateness under 50 ms. VANTA_BENCH_SECONDS sets the measured time of each run (default 12 s,
// after 2 s of warm-up).
#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "common/Clock.h"
#include "common/Constants.h"
#include "common/MainStructures.h"
#include "snmp/DevicesScan.h"
#include "snmp/SnmpClient.h"
#include "snmp/SnmpValue.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kOidsPerDevice = 20;
constexpr std::uint32_t kRefreshMs = 1000;
constexpr std::uint32_t kTimeoutMs = 1000;

std::vector<vanta::sim::Endpoint> g_agents;
int g_seconds = 12;

std::string OidText(int i) { return "1.3.6.1.2.1.2.2.1.10." + std::to_string(i + 1); }

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What a run measured while its window was open.
class Measurement {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cpuStart_ = ProcessCpuSeconds();
    wallStart_ = std::chrono::steady_clock::now();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    cpu_ = ProcessCpuSeconds() - cpuStart_;
    wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
  }
  // OIDs answered, and the lateness of a poll that started.
  void Polled(std::size_t oids, std::optional<double> latenessMs) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    oids_ += oids;
    if (latenessMs) lateness_.push_back(*latenessMs);
  }
  void Report(benchmark::State& state, const char* label) {
    std::lock_guard lock(mutex_);
    std::sort(lateness_.begin(), lateness_.end());
    auto pct = [&](double p) {
      return lateness_.empty() ? 0.0 : lateness_[static_cast<std::size_t>(p * (lateness_.size() - 1))];
    };
    const double cpuPer100k = oids_ == 0 ? 0 : cpu_ / static_cast<double>(oids_) * 1e5;
    state.counters["cpu_s_per_100k_oids"] = cpuPer100k;
    state.counters["oids_per_s"] = static_cast<double>(oids_) / wall_;
    state.counters["late_p50_ms"] = pct(0.50);
    state.counters["late_p99_ms"] = pct(0.99);
    state.counters["cpu_busy"] = cpu_ / wall_;
    results_[label] = cpuPer100k;
    std::printf("%-28s CPU %.3f s per 100k OIDs, %.0f OIDs/s, lateness p50 %.1f ms p99 %.1f ms\n",
                label, cpuPer100k, static_cast<double>(oids_) / wall_, pct(0.50), pct(0.99));
  }
  static std::map<std::string, double>& Results() { return results_; }

 private:
  std::mutex mutex_;
  bool open_ = false;
  double cpuStart_ = 0;
  std::chrono::steady_clock::time_point wallStart_;
  double cpu_ = 0;
  double wall_ = 1;
  std::size_t oids_ = 0;
  std::vector<double> lateness_;
  static inline std::map<std::string, double> results_;
};

// Passes requests to the Net-SNMP client and notes, at the first request of each poll, how late
// the poll started: its tick minus the device's last poll tick plus its refresh rate.
class MeasuringClient : public vanta::SnmpClient {
 public:
  MeasuringClient(vanta::TDevices& devices, Measurement& m) : measurement_(m) {
    for (int i = 0; i < devices.Count(); ++i) {
      vanta::TDeviceInfo* d = devices.ByIndex(static_cast<std::uint32_t>(i));
      byHost_[d->Address.Str()] = d;
    }
  }
  std::optional<std::vector<std::string>> Get(const vanta::SnmpTarget& target,
                                              const std::vector<std::string>& oids) override {
    const vanta::TDeviceInfo* d = byHost_.at(target.host);
    std::optional<double> late;
    const std::uint32_t last = d->LastScanTick.load(std::memory_order_relaxed);
    if (oids.front() == d->OIDByIndex(0)->OID.View() && last != 0) {
      const std::uint32_t now = vanta::SystemClock().TickCount();
      late = static_cast<std::int32_t>(now - (last + d->RefreshRate));
    }
    auto values = inner_.Get(target, oids);
    // Counted when answered, as the plain loop counts them.
    measurement_.Polled(values && !values->front().empty() ? oids.size() : 0, late);
    return values;
  }
  std::optional<std::string> GetOne(const vanta::SnmpTarget& t, const std::string& o) override {
    return inner_.GetOne(t, o);
  }
  std::optional<vanta::SnmpBinding> GetNext(const vanta::SnmpTarget& t,
                                            const std::string& o) override {
    return inner_.GetNext(t, o);
  }

 private:
  vanta::NetSnmpClient inner_;
  Measurement& measurement_;
  std::unordered_map<std::string, vanta::TDeviceInfo*> byHost_;
};

void PollingEngine(benchmark::State& state) {
  const auto groupReads = static_cast<std::uint32_t>(state.range(0));
  vanta::TDevices devices;
  devices.Reset();
  for (int i = 0; i < kDevices; ++i) {
    devices.Add(g_agents[i].address, "public", '.', kTimeoutMs, kRefreshMs, groupReads, true, 1,
                "bench");
    for (int k = 0; k < kOidsPerDevice; ++k) {
      devices.ByIndex(i)->AddOID(OidText(k), OidText(k), true, vanta::TOIDInfo::kInteger, "");
    }
  }
  Measurement m;
  MeasuringClient client(devices, m);
  for (auto _ : state) {
    vanta::TDevicesScan scan(&devices, client, vanta::SystemClock());
    scan.Resume();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    m.Open();
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    m.Close();
    scan.Terminate();
    scan.WaitFor();
  }
  m.Report(state, ("engine GroupReads " + std::to_string(groupReads)).c_str());
}

// The library's own floor: sessions opened once, OIDs parsed once, no value texts, no filters,
// each thread sleeping exactly until its next device is due.
void PlainNetSnmpLoop(benchmark::State& state) {
  const int groupReads = static_cast<int>(state.range(0));
  std::vector<std::vector<oid>> names;
  for (int k = 0; k < kOidsPerDevice; ++k) {
    const auto arcs = vanta::OidArcs(vanta::EncodeOid(OidText(k)));
    names.emplace_back(arcs.begin(), arcs.end());
  }
  Measurement m;
  std::atomic<bool> stop{false};
  auto worker = [&](int thread) {
    struct Device {
      void* session;
      std::chrono::steady_clock::time_point due;
    };
    std::vector<Device> mine;
    const auto start = std::chrono::steady_clock::now();
    for (int j = thread; j < kDevices; j += vanta::kPollingPoolSize) {
      netsnmp_session s;
      snmp_sess_init(&s);
      std::string peer = "udp:" + g_agents[j].address + ":" + std::to_string(g_agents[j].port);
      std::string community = "public";
      s.peername = peer.data();
      s.version = SNMP_VERSION_2c;
      s.community = reinterpret_cast<u_char*>(community.data());
      s.community_len = community.size();
      s.retries = 0;
      s.timeout = kTimeoutMs * 1000L;
      mine.push_back({snmp_sess_open(&s), start});
    }
    while (!stop.load()) {
      for (Device& d : mine) {
        const auto now = std::chrono::steady_clock::now();
        if (now < d.due) continue;
        m.Polled(0, std::chrono::duration<double, std::milli>(now - d.due).count());
        for (int i = 0; i < kOidsPerDevice; i += groupReads) {
          netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
          for (int k = i; k < std::min(i + groupReads, kOidsPerDevice); ++k) {
            snmp_add_null_var(request, names[k].data(), names[k].size());
          }
          netsnmp_pdu* response = nullptr;
          snmp_sess_synch_response(d.session, request, &response);
          if (response != nullptr) {
            m.Polled(static_cast<std::size_t>(std::min(groupReads, kOidsPerDevice - i)), {});
            snmp_free_pdu(response);
          }
        }
        d.due = now + std::chrono::milliseconds(kRefreshMs);
      }
      auto next = std::min_element(mine.begin(), mine.end(), [](const Device& a, const Device& b) {
                    return a.due < b.due;
                  })->due;
      std::this_thread::sleep_until(next);
    }
    for (Device& d : mine) snmp_sess_close(d.session);
  };
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < vanta::kPollingPoolSize; ++t) threads.emplace_back(worker, t);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    m.Open();
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    m.Close();
    stop = true;
    for (auto& t : threads) t.join();
  }
  m.Report(state, ("plain loop GroupReads " + std::to_string(groupReads)).c_str());
}

BENCHMARK(PlainNetSnmpLoop)->Arg(20)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(PollingEngine)->Arg(20)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* s = std::getenv("VANTA_BENCH_SECONDS")) g_seconds = std::max(1, std::atoi(s));
  // The agent program lives in the build's bin/, beside this program's bench/.
  if (std::getenv("VANTA_BIN_DIR") == nullptr) {
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "bin";
    setenv("VANTA_BIN_DIR", bin.c_str(), 1);
  }
  setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
  init_snmp("vanta_bench");

  vanta::test::TempDir dir;
  const auto data = dir.path() / "device.snmprec";
  {
    std::ofstream out(data);
    for (int k = 0; k < kOidsPerDevice; ++k) {
      out << OidText(k) << "|65:numeric|rate=" << 1000 * (k + 1) << ",initial=" << k << "\n";
    }
  }
  vanta::sim::SimAgentProcess agent;
  if (!agent.Start(vanta::sim::SimAgentProcess::DefaultProgram(),
                   {"--data", data.string(), "--first", "127.1.0.1", "--count",
                    std::to_string(kDevices), "--port", "0"})) {
    std::fprintf(stderr, "simagent did not start (VANTA_BIN_DIR names the build's bin/)\n");
    return 1;
  }
  g_agents = agent.Endpoints();
  setenv("VANTA_SNMP_PORT", std::to_string(g_agents[0].port).c_str(), 1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = Measurement::Results();
  for (const char* gr : {"20", "50"}) {
    const std::string plain = std::string("plain loop GroupReads ") + gr;
    const std::string engine = std::string("engine GroupReads ") + gr;
    if (r.count(plain) && r.count(engine) && r[plain] > 0) {
      std::printf("GroupReads %s: engine %.3f vs plain loop %.3f CPU s per 100k OIDs = %.2fx "
                  "(goal at most 1.5x)\n",
                  gr, r[engine], r[plain], r[engine] / r[plain]);
    }
  }
  return 0;
}
