// CPU time per GET of several OIDs: the suite's NetSnmpClient next to a plain Net-SNMP loop making
// the same request to the same local agent (snmpd, started here on loopback). The agent's work runs
// in its own process, so each figure is the client side only.
// The library's configuration header must come before any other of its headers.
#include <net-snmp/net-snmp-config.h>

#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-includes.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "snmp/SnmpClient.h"
#include "snmp/SnmpValue.h"
#include "snmp/tests/Peers.h"

namespace {

const std::vector<std::string> kOids = {
    "1.3.6.1.2.1.1.1.0",     "1.3.6.1.2.1.1.2.0",    "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.4.0",
    "1.3.6.1.2.1.1.5.0",     "1.3.6.1.2.1.1.6.0",    "1.3.6.1.2.1.1.7.0", "1.3.6.1.4.1.99999.1.0",
    "1.3.6.1.4.1.99999.2.0", "1.3.6.1.4.1.99999.3.0"};

std::uint16_t g_port = 0;
// CPU seconds per request of every run: [0] plain loop, [1] NetSnmpClient.
std::vector<double> g_cpuPerRequest[2];

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Records one run's CPU per request. The library's first short runs only size the iteration count.
void Record(int which, double start, const benchmark::State& state) {
  if (state.iterations() < 1000) return;
  g_cpuPerRequest[which].push_back((ThreadCpuSeconds() - start) /
                                   static_cast<double>(state.iterations()));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PlainNetSnmpLoop(benchmark::State& state) {
  netsnmp_session session;
  snmp_sess_init(&session);
  std::string peer = "udp:127.0.0.1:" + std::to_string(g_port);
  std::string community = "public";
  session.peername = peer.data();
  session.version = SNMP_VERSION_2c;
  session.community = reinterpret_cast<u_char*>(community.data());
  session.community_len = community.size();
  session.retries = 0;
  session.timeout = 2000000;
  void* handle = snmp_sess_open(&session);
  if (handle == nullptr) {
    state.SkipWithError("snmp_sess_open failed");
    return;
  }
  std::vector<std::vector<oid>> names;
  for (const std::string& text : kOids) {
    const auto arcs = vanta::OidArcs(vanta::EncodeOid(text));
    names.emplace_back(arcs.begin(), arcs.end());
  }
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    for (const auto& name : names) snmp_add_null_var(request, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    if (snmp_sess_synch_response(handle, request, &response) != STAT_SUCCESS) {
      state.SkipWithError("no reply");
    }
    benchmark::DoNotOptimize(response);
    if (response != nullptr) snmp_free_pdu(response);
  }
  Record(0, start, state);
  snmp_sess_close(handle);
}

void SuiteNetSnmpClient(benchmark::State& state) {
  vanta::NetSnmpClient client;
  const vanta::SnmpTarget target{"127.0.0.1", "public", 1, 2000, g_port};
  client.Get(target, kOids);  // opens this thread's session, as the first poll of a device does
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    auto values = client.Get(target, kOids);
    if (!values || values->front().empty()) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(values);
  }
  Record(1, start, state);
}

// The machine is shared: several interleaved runs, and the comparison takes the median of each.
BENCHMARK(PlainNetSnmpLoop)->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(SuiteNetSnmpClient)->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // The plain loop initialises the library the usual way, quietly and without MIB files.
  setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
  init_snmp("vanta_bench");

  vanta::test::TempDir dir;
  g_port = vanta::test::FreeUdpPort();
  const auto conf = dir.path() / "snmpd.conf";
  std::ofstream(conf) << "agentaddress udp:127.0.0.1:" << g_port << "\n"
                      << "agentxsocket " << (dir.path() / "agentx").string() << "\n"
                      << "rocommunity public 127.0.0.1\n"
                      << "sysContact ops@example.net\nsysName bench-agent\nsysLocation rack 7\n"
                      << "override 1.3.6.1.4.1.99999.1.0 counter 4294967000\n"
                      << "override 1.3.6.1.4.1.99999.2.0 integer -5\n"
                      << "override 1.3.6.1.4.1.99999.3.0 octet_str hello\n";
  vanta::test::ChildProcess agent(
      {"/usr/sbin/snmpd", "-f", "-Lf", (dir.path() / "log").string(), "-C", "-c", conf.string()},
      dir.path() / "out", vanta::test::QuietNetSnmpEnv(dir.path()));
  vanta::NetSnmpClient probe;
  if (!vanta::test::WaitUntil([&] {
        return probe.GetOne({"127.0.0.1", "public", 0, 200, g_port}, kOids[0]).has_value();
      })) {
    std::fprintf(stderr, "snmpd did not come up\n");
    return 1;
  }

  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_cpuPerRequest[0].empty() && !g_cpuPerRequest[1].empty()) {
    const double plain = Median(g_cpuPerRequest[0]);
    const double suite = Median(g_cpuPerRequest[1]);
    std::printf(
        "CPU per request (%zu OIDs, median of %zu runs): plain Net-SNMP loop %.2f us, "
        "NetSnmpClient %.2f us (%+.1f%%; goal at most +10%%)\n",
        kOids.size(), g_cpuPerRequest[1].size(), plain * 1e6, suite * 1e6,
        (suite / plain - 1.0) * 100.0);
  }
  return 0;
}
