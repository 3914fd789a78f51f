// The polling engine at scale: the scan supervisor with its 20 polling threads polling simulated
// devices x 20 OIDs every second, next to a plain asynchronous Net-SNMP loop doing the same GETs
// (one PDU of 20 varbinds per device per period) from the same agents, in the same run. The
// agents run in their own process (bin/simagent), with a reply delay or a loss where a scenario
// asks for one, so each figure is the poller's own.
//
// Scenarios: loopback with 100, 1,000 and 10,000 devices, 5,000 devices whose replies take 10 ms,
// and 1,000 devices of which 1 % of the requests go unanswered.
//
// Figures per run: the fraction of the configured rate polled (OIDs answered per second of the
// requests sent in the window, over
// devices x 20 per second), poll lateness (actual start minus due time) p50/p99 over all polls and
// p99 over the devices that answered every request of the window, CPU seconds per 100,000 OIDs,
// and resident memory at the end of the window. Goals: rate >= 0.99 (0.98 with loss), p99
// lateness < 50 ms, CPU per OID at most 1.5x the plain loop's (2x at 100 devices), at most 250 MB
// at 10,000 devices.
//
// VANTA_BENCH_SECONDS sets the measured time of each run (default 4 s, after 2.5 s of warm-up);
// --benchmark_filter picks scenarios, e.g. --benchmark_filter=delay.
#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-includes.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

constexpr int kOidsPerDevice = 20;
constexpr std::uint32_t kRefreshMs = 1000;
constexpr std::uint32_t kTimeoutMs = 1000;
// Devices started together stay together; a warm-up of a whole number of periods would open the
// window right on a bunch of polls and count it twice at the edges.
constexpr auto kWarmUp = std::chrono::milliseconds(2500);

struct Scenario {
  const char* name;
  int devices;
  unsigned delayMs;
  double lossPercent;
  double rateGoal;
  double cpuGoal;  // engine CPU per OID over the plain loop's, at most
};
const Scenario kScenarios[] = {
    {"loopback_100", 100, 0, 0, 0.99, 2.0},
    {"loopback_1000", 1000, 0, 0, 0.99, 1.5},
    {"delay10ms_5000", 5000, 10, 0, 0.99, 1.5},
    {"loss1pct_1000", 1000, 0, 1, 0.98, 1.5},
    {"loopback_10000", 10000, 0, 0, 0.99, 1.5},
};

int g_seconds = 4;
vanta::test::TempDir* g_dir = nullptr;

std::string OidText(int i) { return "1.3.6.1.2.1.2.2.1.10." + std::to_string(i + 1); }

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// The agents of the scenario being run; started afresh when the scenario changes.
class Agents {
 public:
  const std::vector<vanta::sim::Endpoint>& For(const Scenario& s) {
    if (current_ != &s) {
      process_.reset();
      process_ = std::make_unique<vanta::sim::SimAgentProcess>();
      const auto data = g_dir->path() / "device.snmprec";
      std::vector<std::string> args = {"--data", data.string(), "--first", "127.1.0.1",
                                       "--count", std::to_string(s.devices), "--port", "0"};
      if (s.delayMs > 0) args.insert(args.end(), {"--delay", std::to_string(s.delayMs)});
      if (s.lossPercent > 0) args.insert(args.end(), {"--loss", std::to_string(s.lossPercent)});
      if (!process_->Start(vanta::sim::SimAgentProcess::DefaultProgram(), args)) {
        std::fprintf(stderr, "simagent did not start (VANTA_BIN_DIR names the build's bin/)\n");
        std::exit(1);
      }
      setenv("VANTA_SNMP_PORT", std::to_string(process_->Endpoints()[0].port).c_str(), 1);
      current_ = &s;
    }
    return process_->Endpoints();
  }

 private:
  const Scenario* current_ = nullptr;
  std::unique_ptr<vanta::sim::SimAgentProcess> process_;
};
Agents g_agents;

// What a run measured while its window was open.
class Measurement {
 public:
  explicit Measurement(int devices) : unanswered_(static_cast<std::size_t>(devices)) {}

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
    rssMb_ = ResidentMegabytes();
  }
  // A poll of the device started this late.
  void Started(int device, double latenessMs) {
    std::lock_guard lock(mutex_);
    if (open_) lateness_.push_back({latenessMs, device});
  }
  // A request of the device sent at `sent` was answered with this many OIDs, or went unanswered.
  // Only requests sent in the window count: a backlog from the warm-up must not raise the rate.
  void Answered(int device, std::size_t oids, bool answered,
                std::chrono::steady_clock::time_point sent) {
    std::lock_guard lock(mutex_);
    if (!open_ || sent < wallStart_) return;
    oids_ += oids;
    if (!answered) unanswered_[static_cast<std::size_t>(device)] = true;
  }

  struct Figures {
    double rate = 0;  // of the configured rate
    double p50 = 0;
    double p99 = 0;
    double p99Answered = 0;  // over the devices that answered every request
    double cpuPer100k = 0;
    double rssMb = 0;
  };

  Figures Report(benchmark::State& state, const std::string& label, int devices) {
    std::lock_guard lock(mutex_);
    std::vector<double> all;
    std::vector<double> answered;
    for (const auto& [ms, device] : lateness_) {
      all.push_back(ms);
      if (!unanswered_[static_cast<std::size_t>(device)]) answered.push_back(ms);
    }
    Figures f;
    const double configured = static_cast<double>(devices) * kOidsPerDevice * 1000.0 / kRefreshMs;
    f.rate = static_cast<double>(oids_) / wall_ / configured;
    f.p50 = Percentile(all, 0.50);
    f.p99 = Percentile(all, 0.99);
    f.p99Answered = Percentile(answered, 0.99);
    f.cpuPer100k = oids_ == 0 ? 0 : cpu_ / static_cast<double>(oids_) * 1e5;
    f.rssMb = rssMb_;
    state.counters["rate"] = f.rate;
    state.counters["late_p50_ms"] = f.p50;
    state.counters["late_p99_ms"] = f.p99;
    state.counters["cpu_s_per_100k_oids"] = f.cpuPer100k;
    state.counters["cpu_busy"] = cpu_ / wall_;
    state.counters["rss_mb"] = f.rssMb;
    std::printf("%-34s rate %.3f, lateness p50 %.1f p99 %.1f ms (answering devices p99 %.1f), "
                "CPU %.3f s per 100k OIDs (%.2f cores), RSS %.0f MB\n",
                label.c_str(), f.rate, f.p50, f.p99, f.p99Answered, f.cpuPer100k, cpu_ / wall_,
                f.rssMb);
    return f;
  }

 private:
  static double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  }

  std::mutex mutex_;
  bool open_ = false;
  double cpuStart_ = 0;
  std::chrono::steady_clock::time_point wallStart_;
  double cpu_ = 0;
  double wall_ = 1;
  double rssMb_ = 0;
  std::size_t oids_ = 0;
  std::vector<std::pair<double, int>> lateness_;
  std::vector<bool> unanswered_;
};

std::map<std::string, std::map<std::string, Measurement::Figures>> g_results;

// Starts the pollers, lets them warm up, measures the window and stops them.
template <class Start, class Stop>
void RunWindow(Measurement& m, Start start, Stop stop) {
  start();
  std::this_thread::sleep_for(kWarmUp);
  m.Open();
  std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
  m.Close();
  stop();
}

// Passes requests to the Net-SNMP client and notes, at the first request of each poll, how late
// the poll started (its tick minus the device's last poll tick plus its refresh rate), and how
// each request ended. The engine sends through a request loop; the waiting Get is measured too.
class MeasuringClient : public vanta::SnmpClient {
 public:
  MeasuringClient(vanta::TDevices& devices, Measurement& m) : devices_(devices), measurement_(m) {
    for (int i = 0; i < devices.Count(); ++i) {
      byHost_[devices.ByIndex(static_cast<std::uint32_t>(i))->Address.Str()] = i;
    }
  }

  // The device's index; notes the lateness of a poll's first request.
  int Starting(const vanta::SnmpTarget& target, const std::vector<std::string>& oids) {
    const int index = byHost_.at(target.host);
    const vanta::TDeviceInfo* d = devices_.ByIndex(static_cast<std::uint32_t>(index));
    const std::uint32_t last = d->LastScanTick.load(std::memory_order_relaxed);
    if (oids.front() == d->OIDByIndex(0)->OID.View() && last != 0) {
      const std::uint32_t now = vanta::SystemClock().TickCount();
      measurement_.Started(index, static_cast<std::int32_t>(now - (last + d->RefreshRate)));
    }
    return index;
  }
  void Ended(int index, std::size_t oids, const std::vector<std::string>* values,
             std::chrono::steady_clock::time_point sent) {
    const bool answered = values != nullptr && !values->front().empty();
    measurement_.Answered(index, answered ? oids : 0, answered, sent);
  }

  std::optional<std::vector<std::string>> Get(const vanta::SnmpTarget& target,
                                              const std::vector<std::string>& oids) override {
    const int index = Starting(target, oids);
    const auto sent = std::chrono::steady_clock::now();
    auto values = inner_.Get(target, oids);
    Ended(index, oids.size(), values ? &*values : nullptr, sent);
    return values;
  }
  std::optional<std::string> GetOne(const vanta::SnmpTarget& t, const std::string& o) override {
    return inner_.GetOne(t, o);
  }
  std::optional<vanta::SnmpBinding> GetNext(const vanta::SnmpTarget& t,
                                            const std::string& o) override {
    return inner_.GetNext(t, o);
  }
  std::unique_ptr<vanta::SnmpRequestLoop> NewRequestLoop(const vanta::StopSignal* stop) override;

 private:
  vanta::TDevices& devices_;
  vanta::NetSnmpClient inner_;
  Measurement& measurement_;
  std::unordered_map<std::string, int> byHost_;

  friend class MeasuringLoop;
};

class MeasuringLoop : public vanta::SnmpRequestLoop {
 public:
  MeasuringLoop(MeasuringClient& client, const vanta::StopSignal* stop)
      : client_(client), inner_(client.inner_.NewRequestLoop(stop)) {}

  void Send(const vanta::SnmpTarget& target, const std::vector<std::string>& oids,
            vanta::SnmpReplyHandler& handler) override {
    Relay& relay = relays_[&handler];
    relay.client = &client_;
    relay.handler = &handler;
    relay.index = client_.Starting(target, oids);
    relay.oids = oids.size();
    relay.sent = std::chrono::steady_clock::now();
    inner_->Send(target, oids, relay);
  }
  void Wait(std::uint32_t ms) override { inner_->Wait(ms); }

 private:
  struct Relay : vanta::SnmpReplyHandler {
    void OnReply(const std::vector<std::string>* values) override {
      client->Ended(index, oids, values, sent);
      handler->OnReply(values);
    }
    MeasuringClient* client = nullptr;
    vanta::SnmpReplyHandler* handler = nullptr;
    int index = 0;
    std::size_t oids = 0;
    std::chrono::steady_clock::time_point sent;
  };

  MeasuringClient& client_;
  std::unique_ptr<vanta::SnmpRequestLoop> inner_;
  std::unordered_map<vanta::SnmpReplyHandler*, Relay> relays_;
};

std::unique_ptr<vanta::SnmpRequestLoop> MeasuringClient::NewRequestLoop(
    const vanta::StopSignal* stop) {
  return std::make_unique<MeasuringLoop>(*this, stop);
}

void PollingEngine(benchmark::State& state) {
  const Scenario& s = kScenarios[state.range(0)];
  const auto& agents = g_agents.For(s);
  vanta::TDevices devices;
  devices.Reset();
  for (int i = 0; i < s.devices; ++i) {
    devices.Add(agents[i].address, "public", '.', kTimeoutMs, kRefreshMs, kOidsPerDevice, true, 1,
                "bench");
    for (int k = 0; k < kOidsPerDevice; ++k) {
      devices.ByIndex(i)->AddOID(OidText(k), OidText(k), true, vanta::TOIDInfo::kInteger, "");
    }
  }
  Measurement m(s.devices);
  MeasuringClient client(devices, m);
  for (auto _ : state) {
    std::unique_ptr<vanta::TDevicesScan> scan;
    RunWindow(
        m,
        [&] {
          scan = std::make_unique<vanta::TDevicesScan>(&devices, client, vanta::SystemClock());
          scan->Resume();
        },
        [&] {
          scan->Terminate();
          scan->WaitFor();
        });
  }
  g_results[s.name]["engine"] = m.Report(state, std::string("engine ") + s.name, s.devices);
}

// The plain asynchronous use of the library, as its own example programs do it: 20 threads, each
// with an open session per device of its share (device j on thread j mod 20, as the engine deals
// them), sending a device's GET of its 20 OIDs (parsed once) with snmp_sess_async_send when it is
// due, and waiting for replies with select over the sessions in flight (snmp_sess_select_info2,
// snmp_sess_read2, snmp_sess_timeout). A device is due a period after its last poll started; its
// replies are counted, not turned into texts.
class PlainAsyncLoop {
 public:
  PlainAsyncLoop(const Scenario& s, const std::vector<vanta::sim::Endpoint>& agents,
                 Measurement& m)
      : scenario_(s), agents_(agents), m_(m) {
    for (int k = 0; k < kOidsPerDevice; ++k) {
      const auto arcs = vanta::OidArcs(vanta::EncodeOid(OidText(k)));
      names_.emplace_back(arcs.begin(), arcs.end());
    }
  }

  void Start() {
    for (int t = 0; t < vanta::kPollingPoolSize; ++t) threads_.emplace_back([this, t] { Run(t); });
  }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Device {
    PlainAsyncLoop* loop;
    int index;
    void* session;
    Clock::time_point due;
    Clock::time_point sent;
    bool inFlight;
  };

  static int OnResponse(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
    auto* d = static_cast<Device*>(magic);
    d->inFlight = false;
    const bool answered = operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr;
    std::size_t oids = 0;
    for (auto* v = answered ? pdu->variables : nullptr; v != nullptr; v = v->next_variable) ++oids;
    d->loop->m_.Answered(d->index, oids, answered, d->sent);
    return 1;
  }

  void Run(int thread) {
    std::vector<Device> mine;
    const auto start = Clock::now();
    for (int j = thread; j < scenario_.devices; j += vanta::kPollingPoolSize) {
      netsnmp_session s;
      snmp_sess_init(&s);
      std::string peer = "udp:" + agents_[j].address + ":" + std::to_string(agents_[j].port);
      std::string community = "public";
      s.peername = peer.data();
      s.version = SNMP_VERSION_2c;
      s.community = reinterpret_cast<u_char*>(community.data());
      s.community_len = community.size();
      s.retries = 0;
      s.timeout = kTimeoutMs * 1000L;
      mine.push_back({this, j, snmp_sess_open(&s), start, start, false});
    }
    netsnmp_large_fd_set fds;
    netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
    while (!stop_.load()) {
      auto now = Clock::now();
      auto next = now + std::chrono::milliseconds(kRefreshMs);
      for (Device& d : mine) {
        if (d.inFlight) continue;
        if (now < d.due) {
          next = std::min(next, d.due);
          continue;
        }
        m_.Started(d.index, std::chrono::duration<double, std::milli>(now - d.due).count());
        netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
        for (const auto& name : names_) snmp_add_null_var(request, name.data(), name.size());
        d.sent = now;
        d.inFlight = snmp_sess_async_send(d.session, request, OnResponse, &d) != 0;
        if (!d.inFlight) snmp_free_pdu(request);
        d.due = now + std::chrono::milliseconds(kRefreshMs);
        next = std::min(next, d.due);
      }
      int count = 0;
      int block = 1;
      timeval timeout{};
      NETSNMP_LARGE_FD_ZERO(&fds);
      for (Device& d : mine) {
        if (d.inFlight) {
          snmp_sess_select_info2_flags(d.session, &count, &fds, &timeout, &block,
                                       NETSNMP_SELECT_NOALARMS);
        }
      }
      const auto untilDue = std::chrono::duration_cast<std::chrono::microseconds>(next - now);
      const long dueUs = std::max<long>(0, untilDue.count());
      const long libraryUs = timeout.tv_sec * 1000000L + timeout.tv_usec;
      const long waitUs = block == 1 ? dueUs : std::min(dueUs, libraryUs);
      timeval wait{waitUs / 1000000, waitUs % 1000000};
      const int ready = netsnmp_large_fd_set_select(count, &fds, nullptr, nullptr, &wait);
      for (Device& d : mine) {
        if (!d.inFlight) continue;
        if (ready > 0) snmp_sess_read2(d.session, &fds);
        if (d.inFlight) snmp_sess_timeout(d.session);
      }
    }
    netsnmp_large_fd_set_cleanup(&fds);
    for (Device& d : mine) snmp_sess_close(d.session);
  }

  const Scenario& scenario_;
  const std::vector<vanta::sim::Endpoint>& agents_;
  Measurement& m_;
  std::vector<std::vector<oid>> names_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void PlainAsyncNetSnmpLoop(benchmark::State& state) {
  const Scenario& s = kScenarios[state.range(0)];
  const auto& agents = g_agents.For(s);
  Measurement m(s.devices);
  for (auto _ : state) {
    PlainAsyncLoop loop(s, agents, m);
    RunWindow(m, [&] { loop.Start(); }, [&] { loop.Stop(); });
  }
  malloc_trim(0);  // what the loop freed is not counted in the engine's resident memory
  g_results[s.name]["plain"] =
      m.Report(state, std::string("plain async loop ") + s.name, s.devices);
}

void RegisterScenarios() {
  for (std::size_t i = 0; i < std::size(kScenarios); ++i) {
    const std::string name = kScenarios[i].name;
    for (auto [label, fn] : {std::pair{"PlainAsyncNetSnmpLoop/", &PlainAsyncNetSnmpLoop},
                             std::pair{"PollingEngine/", &PollingEngine}}) {
      benchmark::RegisterBenchmark((label + name).c_str(), fn)
          ->Arg(static_cast<std::int64_t>(i))
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kSecond);
    }
  }
}

void PrintSummary() {
  std::printf("\nsummary (%d s measured per run after %.1f s warm-up):\n", g_seconds,
              static_cast<double>(kWarmUp.count()) / 1000);
  for (const Scenario& s : kScenarios) {
    const auto found = g_results.find(s.name);
    if (found == g_results.end()) continue;
    auto& r = found->second;
    if (!r.count("engine") || !r.count("plain")) continue;
    const auto& e = r["engine"];
    const auto& p = r["plain"];
    std::printf("%-16s rate %.3f (plain %.3f, goal >= %.2f)  p99 %.1f ms, answering devices "
                "p99 %.1f ms (plain %.1f / %.1f, goal < 50)  CPU/OID %.2fx plain (goal <= %.1fx)"
                "  RSS %.0f MB\n",
                s.name, e.rate, p.rate, s.rateGoal, e.p99, e.p99Answered, p.p99, p.p99Answered,
                p.cpuPer100k > 0 ? e.cpuPer100k / p.cpuPer100k : 0, s.cpuGoal, e.rssMb);
  }
}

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
  // Thousands of sessions, each with its socket; the engine's client raises the limit the same way.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  vanta::test::TempDir dir;
  g_dir = &dir;
  {
    std::ofstream out(dir.path() / "device.snmprec");
    for (int k = 0; k < kOidsPerDevice; ++k) {
      out << OidText(k) << "|65:numeric|rate=" << 1000 * (k + 1) << ",initial=" << k << "\n";
    }
  }
  RegisterScenarios();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
