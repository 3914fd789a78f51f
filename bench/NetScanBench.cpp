// The network scan over a loopback range of silent addresses (sockets that take requests and
// never answer): requests sent one at a time (the reference, window 1) against up to 64 in flight
// (what gateadmin's scan does). Each address waits out the whole time-out, so the sequential scan
// costs about addresses x time-out and the overlapped one about one time-out per 64 addresses.
// Both read the answers in address order, as the dialog shows them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/ScanProbes.h"
#include "snmp/SnmpClient.h"
#include "snmp/tests/Peers.h"

namespace {

constexpr int kAddresses = 32;
constexpr std::uint32_t kTimeoutMs = 100;

struct SilentRange {
  SilentRange() {
    port = vanta::test::FreeUdpPort();
    setenv("VANTA_SNMP_PORT", std::to_string(port).c_str(), 1);
    for (int i = 0; i < kAddresses; ++i) {
      addresses.push_back("127.0.2." + std::to_string(i + 1));
      agents.push_back(std::make_unique<vanta::test::SilentAgent>(addresses.back(), port));
    }
  }
  std::uint16_t port;
  std::vector<std::string> addresses;
  std::vector<std::unique_ptr<vanta::test::SilentAgent>> agents;
};

void Scan(benchmark::State& state, std::size_t window) {
  static SilentRange range;
  vanta::NetSnmpClient client;
  for (auto _ : state) {
    vanta::admin::TScanProbes probes(client, range.addresses, window);
    int answered = 0;
    for (std::size_t k = 0; k < range.addresses.size(); ++k) {
      probes.Advance(k, kTimeoutMs);
      answered += probes.Wait(k).has_value() ? 1 : 0;
    }
    benchmark::DoNotOptimize(answered);
  }
  state.counters["addresses"] = kAddresses;
  state.counters["timeout_ms"] = kTimeoutMs;
}

void BM_ScanSequentialReference(benchmark::State& state) { Scan(state, 1); }
void BM_ScanOverlapped64(benchmark::State& state) { Scan(state, 64); }

}  // namespace

BENCHMARK(BM_ScanSequentialReference)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ScanOverlapped64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
