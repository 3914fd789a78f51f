// A stop ends SNMP requests in flight: a request waiting for an agent that never answers ends when
// its stop signal is requested, not at its own timeout, and so do the polling threads waiting in
// such requests. What the gateway's stop and reload wait for is exactly this.
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Clock.h"
#include "common/MainStructures.h"
#include "snmp/DevicesScan.h"
#include "snmp/SnmpClient.h"
#include "snmp/StopSignal.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta {
namespace {

// Far longer than a stop may take even on a loaded machine under a sanitizer, and far shorter
// than the requests' own timeout: a request that ends within the guard was ended by the stop.
constexpr std::uint32_t kRequestTimeoutMs = 30000;
constexpr auto kStopGuard = std::chrono::seconds(10);
constexpr int kHangGuardMs = 15000;  // only ends a hung wait for a peer; never judges speed
const char* const kDescr = "1.3.6.1.2.1.1.1.0";

SnmpTarget TargetOf(const test::SilentAgent& agent, const StopSignal* stop) {
  SnmpTarget target{agent.Address(), "public", 1, kRequestTimeoutMs, agent.Port()};
  target.stop = stop;
  return target;
}

// One kind of request, reduced to "did a reply come".
struct Operation {
  const char* name;
  std::function<bool(SnmpClient&, const SnmpTarget&)> answered;
};
const Operation kOperations[] = {
    {"Get", [](SnmpClient& c, const SnmpTarget& t) { return c.Get(t, {kDescr}).has_value(); }},
    {"GetOne", [](SnmpClient& c, const SnmpTarget& t) { return c.GetOne(t, kDescr).has_value(); }},
    {"GetNext", [](SnmpClient& c, const SnmpTarget& t) { return c.GetNext(t, kDescr).has_value(); }},
};

TEST(SnmpStop, AStopEndsARequestInFlightBeforeItsOwnTimeout) {
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    test::SilentAgent agent;
    StopSignal stop;
    NetSnmpClient client;
    std::future<bool> answered = std::async(std::launch::async, [&] {
      return operation.answered(client, TargetOf(agent, &stop));
    });
    ASSERT_TRUE(agent.WaitForRequest(kHangGuardMs)) << "the request was never sent";
    stop.Request();
    ASSERT_EQ(answered.wait_for(kStopGuard), std::future_status::ready)
        << "the request waited for its timeout";
    EXPECT_FALSE(answered.get());
  }
}

TEST(SnmpStop, NothingIsSentOnceTheStopWasRequested) {
  test::SilentAgent agent;
  StopSignal stop;
  stop.Request();
  NetSnmpClient client;
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    std::future<bool> answered = std::async(std::launch::async, [&] {
      return operation.answered(client, TargetOf(agent, &stop));
    });
    ASSERT_EQ(answered.wait_for(kStopGuard), std::future_status::ready);
    EXPECT_FALSE(answered.get());
    EXPECT_FALSE(agent.RequestWaiting());
  }
}

// The interrupted request's reply still comes, late. The thread's next request to the same agent
// must get its own reply on a sound session, however the two replies arrive.
TEST(SnmpStop, AfterAStopTheThreadAsksTheSameAgentAgain) {
  test::TempDir dir;
  std::ofstream(dir.path() / "device.snmprec") << kDescr << "|4|slow device\n";
  sim::SimAgentProcess agent;
  ASSERT_TRUE(agent.Start(sim::SimAgentProcess::DefaultProgram(),
                          {"--data", (dir.path() / "device.snmprec").string(), "--delay", "1000",
                           "--first", "127.0.0.2", "--count", "1", "--port", "0"}));
  const SnmpTarget slow{"127.0.0.2", "public", 1, kRequestTimeoutMs, agent.Endpoints()[0].port};
  StopSignal stop;
  std::future<std::vector<std::string>> values = std::async(std::launch::async, [&] {
    NetSnmpClient client;
    SnmpTarget stoppable = slow;
    stoppable.stop = &stop;
    const auto text = [](const std::optional<std::vector<std::string>>& reply) {
      return reply ? reply->front() : std::string("no reply");
    };
    std::vector<std::string> seen = {text(client.Get(stoppable, {kDescr}))};
    // Wait for the stopped request's late reply, then ask again on this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    seen.push_back(text(client.Get(slow, {kDescr})));
    return seen;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.Request();
  EXPECT_EQ(values.get(), (std::vector<std::string>{"no reply", "slow device"}));
}

// A polling thread in a request to a device that does not answer: terminating the supervisor ends
// the request, and the cut-short visit stores nothing (its empty texts would say the device did
// not answer) and records no poll.
TEST(SnmpStop, StoppingThePollingEndsRequestsInFlightAndStoresNothing) {
  test::SilentAgent agent;
  setenv("VANTA_SNMP_PORT", std::to_string(agent.Port()).c_str(), 1);
  TDevices devices;
  ASSERT_TRUE(devices.Add(agent.Address(), "public", '-', kRequestTimeoutMs, 1000, 10, true, 1,
                          "silent"));
  TDeviceInfo& device = *devices.ByIndex(0);
  ASSERT_TRUE(device.AddOID(kDescr, "sysDescr", true, TOIDInfo::kString, ""));
  NetSnmpClient client;
  auto scan = std::make_unique<TDevicesScan>(&devices, client, SystemClock());
  scan->Resume();
  ASSERT_TRUE(agent.WaitForRequest(kHangGuardMs)) << "the device was never polled";
  std::future<void> stopped = std::async(std::launch::async, [&] {
    scan->Terminate();
    scan->WaitFor();
  });
  ASSERT_EQ(stopped.wait_for(kStopGuard), std::future_status::ready)
      << "the polling thread waited for its request's timeout";
  EXPECT_EQ(device.OIDByIndex(0)->Timestamp(), 0) << "the cut-short poll stored a value";
  EXPECT_EQ(device.LastScanTick.load(), 0u) << "the cut-short poll counts as a poll";
  EXPECT_EQ(device.PollFailedSince.load(), 0.0) << "the cut-short poll counts as unanswered";
  unsetenv("VANTA_SNMP_PORT");
}

}  // namespace
}  // namespace vanta
