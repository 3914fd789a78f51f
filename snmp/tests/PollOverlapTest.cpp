// Polling threads keep the polls of their devices going side by side: a device that answers slowly
// or not at all holds up only itself, each device still asks one request after the other in the
// same order, and a stop ends every request in flight at once. Real agents (simagent with a reply
// delay or a loss, a socket that never answers) on loopback; no judgement of speed, only of what
// happened while a slow device was still waiting.
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "common/Clock.h"
#include "common/Constants.h"
#include "common/MainStructures.h"
#include "snmp/DevicesScan.h"
#include "snmp/SnmpClient.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta {
namespace {

const char* const kDescr = "1.3.6.1.2.1.1.1.0";
constexpr int kGuardMs = 60000;  // only ends a wait that would otherwise hang; never judges speed

std::string OidText(int i) { return "1.3.6.1.2.1.2.2.1.10." + std::to_string(i + 1); }

// A recording every device of these tests serves: sysDescr and ten counters.
std::filesystem::path WriteRecording(const test::TempDir& dir) {
  const auto path = dir.path() / "device.snmprec";
  std::ofstream out(path);
  out << kDescr << "|4|polled device\n";
  for (int i = 0; i < 10; ++i) out << OidText(i) << "|65:numeric|rate=100,initial=" << i << "\n";
  return path;
}

// The production client, noting every request the polling threads send and every outcome their
// polls take, in the order they happened.
class RecordingClient : public NetSnmpClient {
 public:
  struct Event {
    std::string host;
    std::vector<std::string> oids;  // empty for an outcome
    bool answered = false;
  };

  std::unique_ptr<SnmpRequestLoop> NewRequestLoop(const StopSignal* stop) override {
    return std::make_unique<Loop>(*this, NetSnmpClient::NewRequestLoop(stop));
  }

  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void Note(Event event) {
    std::lock_guard lock(mutex_);
    if (!event.oids.empty()) ++sent_;
    events_.push_back(std::move(event));
  }

  class Loop : public SnmpRequestLoop {
   public:
    Loop(RecordingClient& client, std::unique_ptr<SnmpRequestLoop> inner)
        : client_(client), inner_(std::move(inner)) {}
    void Send(const SnmpTarget& target, const std::vector<std::string>& oids,
              SnmpReplyHandler& handler) override {
      Relay& relay = relays_[&handler];
      relay.client = &client_;
      relay.handler = &handler;
      relay.host = target.host;
      client_.Note({target.host, oids, false});
      inner_->Send(target, oids, relay);
    }
    void Wait(std::uint32_t ms) override { inner_->Wait(ms); }

   private:
    struct Relay : SnmpReplyHandler {
      void OnReply(const std::vector<std::string>* values) override {
        client->Note({host, {}, values != nullptr});
        handler->OnReply(values);
      }
      RecordingClient* client = nullptr;
      SnmpReplyHandler* handler = nullptr;
      std::string host;
    };
    RecordingClient& client_;
    std::unique_ptr<SnmpRequestLoop> inner_;
    std::unordered_map<SnmpReplyHandler*, Relay> relays_;
  };

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::size_t sent_ = 0;
};

// Counts the polls of a device that ended, by the distinct poll ticks it recorded.
class PollCounter {
 public:
  explicit PollCounter(const TDeviceInfo& device) : device_(device) {}
  int Update() {
    const std::uint32_t tick = device_.LastScanTick.load();
    if (tick != 0) ticks_.insert(tick);
    return static_cast<int>(ticks_.size());
  }

 private:
  const TDeviceInfo& device_;
  std::set<std::uint32_t> ticks_;
};

// Device 0 and device 20 share polling thread 0. Device 0's first poll waits a long time for its
// reply (or for its time-out); device 20, polled every 100 ms, must be polled again and again
// meanwhile. A thread that waits for one request at a time polls device 20 not once before
// device 0's request has ended.
TEST(PollOverlap, ADeviceWaitingForItsReplyDoesNotHoldUpItsThreadsOtherDevices) {
  test::TempDir dir;
  const auto recording = WriteRecording(dir);
  sim::SimAgentProcess fast;
  ASSERT_TRUE(fast.Start(sim::SimAgentProcess::DefaultProgram(),
                         {"--data", recording.string(), "--first", "127.0.4.1", "--count", "20",
                          "--port", "0"}));
  const std::uint16_t port = fast.Endpoints()[0].port;
  sim::SimAgentProcess slow;
  ASSERT_TRUE(slow.Start(sim::SimAgentProcess::DefaultProgram(),
                         {"--data", recording.string(), "--delay", "5000", "--endpoint",
                          "127.0.5.1:" + std::to_string(port)}));
  test::SilentAgent silent("127.0.5.2", port);
  setenv("VANTA_SNMP_PORT", std::to_string(port).c_str(), 1);

  struct Case {
    const char* name;
    const char* address;  // of device 0
    std::uint32_t timeoutMs;
  };
  const Case cases[] = {
      {"a reply that takes 5 s", "127.0.5.1", 30000},
      {"no reply at all", "127.0.5.2", 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDevices devices;
    ASSERT_TRUE(devices.Add(c.address, "public", '.', c.timeoutMs, 100, 10, true, 1, "slow"));
    for (int j = 1; j <= 20; ++j) {
      const std::string address = fast.Endpoints()[static_cast<std::size_t>(j - 1)].address;
      ASSERT_TRUE(devices.Add(address, "public", '.', 1000, 100, 10, true, 1, "fast"));
    }
    for (int j = 0; j <= 20; ++j) {
      devices.ByIndex(j)->AddOID(kDescr, "descr", true, TOIDInfo::kString, "");
    }
    const TDeviceInfo& waiting = *devices.ByIndex(0);
    PollCounter neighbour(*devices.ByIndex(20));
    NetSnmpClient client;
    TDevicesScan scan(&devices, client, SystemClock());
    scan.Resume();
    ASSERT_EQ(scan.Assignment(kGuardMs)[0].size(), 2u) << "devices 0 and 20 share thread 0";
    int pollsWhileWaiting = 0;
    test::WaitUntil(
        [&] {
          if (waiting.LastScanTick.load() != 0) return true;  // its first poll has ended
          pollsWhileWaiting = neighbour.Update();
          return pollsWhileWaiting >= 5;
        },
        kGuardMs);
    EXPECT_GE(pollsWhileWaiting, 5) << "device 20 waited for device 0's request";
    EXPECT_EQ(waiting.OIDByIndex(0)->Timestamp(), 0) << "device 0's first poll was not over";
    EXPECT_EQ(devices.ByIndex(20)->OIDByIndex(0)->Value(), "polled device");
    scan.Terminate();
    scan.WaitFor();
  }
  unsetenv("VANTA_SNMP_PORT");
}

// Many devices on one agent that delays its replies and loses some of them: each device's requests
// still go out one at a time (the next only once the last has ended) and in the order of a poll
// (OIDs in groups of GroupReads, in list order, then one request per statistical tag), poll after
// poll; every answered OID holds its value.
TEST(PollOverlap, EachDeviceStillAsksOneRequestAfterTheOtherInPollOrder) {
  test::TempDir dir;
  const auto recording = WriteRecording(dir);
  constexpr int kDevices = 60;
  sim::SimAgentProcess agent;
  ASSERT_TRUE(agent.Start(sim::SimAgentProcess::DefaultProgram(),
                          {"--data", recording.string(), "--delay", "20", "--loss", "20",
                           "--first", "127.0.6.1", "--count", std::to_string(kDevices), "--port",
                           "0"}));
  setenv("VANTA_SNMP_PORT", std::to_string(agent.Endpoints()[0].port).c_str(), 1);
  TDevices devices;
  for (int j = 0; j < kDevices; ++j) {
    ASSERT_TRUE(devices.Add(agent.Endpoints()[static_cast<std::size_t>(j)].address, "public", '.',
                            200, 100, 3, true, 1, "lossy"));
    TDeviceInfo& d = *devices.ByIndex(j);
    for (int i = 0; i < 7; ++i) d.AddOID(OidText(i), "in" + std::to_string(i), true, 2, "");
    d.AddTag(OidText(8), "", "", kKindDelta, "delta", "", true, false, 1000, false);
    d.AddTag(OidText(8), OidText(9), "", kKindUnicastRate, "unicast", "", true, false, 1000,
             false);
  }
  const std::vector<std::vector<std::string>> pollOrder = {
      {OidText(0), OidText(1), OidText(2)},
      {OidText(3), OidText(4), OidText(5)},
      {OidText(6)},
      {OidText(8)},
      {OidText(8), OidText(9)},
  };
  RecordingClient client;
  TDevicesScan scan(&devices, client, SystemClock());
  scan.Resume();
  // Enough requests that every device has been through several polls, some lost on the way.
  ASSERT_TRUE(test::WaitUntil([&] { return client.Sent() >= 30u * kDevices; }, kGuardMs));
  scan.Terminate();
  scan.WaitFor();

  std::map<std::string, std::vector<RecordingClient::Event>> byDevice;
  for (const auto& e : client.Events()) byDevice[e.host].push_back(e);
  ASSERT_EQ(byDevice.size(), static_cast<std::size_t>(kDevices));
  int lost = 0;
  for (const auto& [host, events] : byDevice) {
    SCOPED_TRACE(host);
    std::size_t step = 0;
    for (std::size_t k = 0; k < events.size(); ++k) {
      const bool isRequest = !events[k].oids.empty();
      // Requests and outcomes alternate: never two requests of a device in flight.
      ASSERT_EQ(isRequest, k % 2 == 0) << "event " << k;
      if (isRequest) {
        ASSERT_EQ(events[k].oids, pollOrder[step]) << "event " << k;
        step = (step + 1) % pollOrder.size();
      } else if (!events[k].answered) {
        ++lost;
      }
    }
    const TDeviceInfo& d = *devices.Find(host);
    for (int i = 0; i < 7; ++i) {
      if (d.OIDByIndex(i)->Timestamp() != 0) {
        EXPECT_FALSE(d.OIDByIndex(i)->Value().empty()) << "OID " << i;
      }
    }
  }
  EXPECT_GT(lost, 0) << "the agent lost none: the case tests nothing";
  unsetenv("VANTA_SNMP_PORT");
}

// 400 devices whose agent never answers, each with a request waiting for a 30 s time-out:
// terminating the supervisor ends them all at once, and nothing of the cut-short polls is stored.
TEST(PollOverlap, AStopEndsEveryRequestInFlightAndStoresNothing) {
  test::TempDir dir;
  const auto recording = WriteRecording(dir);
  constexpr int kDevices = 400;
  sim::SimAgentProcess agent;
  ASSERT_TRUE(agent.Start(sim::SimAgentProcess::DefaultProgram(),
                          {"--data", recording.string(), "--loss", "100", "--first", "127.0.7.1",
                           "--count", std::to_string(kDevices), "--port", "0"}));
  setenv("VANTA_SNMP_PORT", std::to_string(agent.Endpoints()[0].port).c_str(), 1);
  TDevices devices;
  for (int j = 0; j < kDevices; ++j) {
    ASSERT_TRUE(devices.Add(agent.Endpoints()[static_cast<std::size_t>(j)].address, "public", '.',
                            30000, 1000, 10, true, 1, "silent"));
    devices.ByIndex(j)->AddOID(kDescr, "descr", true, TOIDInfo::kString, "");
  }
  RecordingClient client;
  auto scan = std::make_unique<TDevicesScan>(&devices, client, SystemClock());
  scan->Resume();
  ASSERT_TRUE(test::WaitUntil([&] { return client.Sent() >= kDevices; }, kGuardMs))
      << "not every device's request went out";
  std::future<void> stopped = std::async(std::launch::async, [&] {
    scan->Terminate();
    scan->WaitFor();
  });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the stop waited for the requests' time-out";
  EXPECT_EQ(client.Sent(), static_cast<std::size_t>(kDevices)) << "one request per device";
  for (int j = 0; j < kDevices; ++j) {
    const TDeviceInfo& d = *devices.ByIndex(j);
    EXPECT_EQ(d.LastScanTick.load(), 0u) << j;
    EXPECT_EQ(d.PollFailedSince.load(), 0.0) << j;
    EXPECT_EQ(d.OIDByIndex(0)->Timestamp(), 0) << j;
  }
  for (const auto& e : client.Events()) EXPECT_FALSE(e.oids.empty()) << "an outcome was taken";
  unsetenv("VANTA_SNMP_PORT");
}

}  // namespace
}  // namespace vanta
