// One visit of a device (Poll) and the supervisor with its polling threads, driven by a scripted
// client and a manual clock so that ticks, replies and durations are exact.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Constants.h"
#include "common/MainStructures.h"
#include "snmp/DevicesScan.h"
#include "snmp/tests/ScriptedClient.h"

namespace vanta {
namespace {

using test::ScriptedClient;

constexpr std::uint32_t kStart = 100000;

class PollTest : public ::testing::Test {
 protected:
  PollTest() : clock_(kStart, 45000.25) {
    device_.Address = "127.0.0.5";
    device_.Community = "secret";
    device_.Version = 1;
    device_.ReadTimeout = 250;
    device_.RefreshRate = 1000;
    device_.GroupReads = 3;
    device_.SetScanActive(true);
  }

  void AddOids(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string oid = "1.3.6.1.2.1.2.2.1.10." + std::to_string(i + 1);
      device_.AddOID(oid, "in" + std::to_string(i + 1), true, TOIDInfo::kInteger, "");
      client_.Set(oid, std::to_string(100 * (i + 1)));
    }
  }

  void PollNow() { Poll(device_, PollContext{client_, clock_, nullptr}); }

  ManualClock clock_;
  ScriptedClient client_;
  TDeviceInfo device_;
};

TEST_F(PollTest, OidsGoOutInGroupsOfGroupReadsInListOrder) {
  AddOids(7);
  struct Case {
    std::uint32_t groupReads;
    std::vector<std::size_t> sizes;
  };
  // A group size of 0 must not stall the poll: it is taken as 1.
  const Case cases[] = {{3, {3, 3, 1}}, {7, {7}}, {100, {7}}, {1, {1, 1, 1, 1, 1, 1, 1}},
                        {0, {1, 1, 1, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    device_.GroupReads = c.groupReads;
    device_.LastScanTick = 0;
    client_.ClearRequests();
    PollNow();
    const auto requests = client_.Requests();
    std::vector<std::size_t> sizes;
    std::vector<std::string> order;
    for (const auto& r : requests) {
      sizes.push_back(r.oids.size());
      order.insert(order.end(), r.oids.begin(), r.oids.end());
      EXPECT_EQ(r.target.host, "127.0.0.5");
      EXPECT_EQ(r.target.community, "secret");
      EXPECT_EQ(r.target.version, 1);
      EXPECT_EQ(r.target.timeoutMs, 250u);
    }
    EXPECT_EQ(sizes, c.sizes) << "GroupReads " << c.groupReads;
    ASSERT_EQ(order.size(), 7u);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(order[i], device_.OIDByIndex(i)->OID.Str());
      EXPECT_EQ(device_.OIDByIndex(i)->Value(), std::to_string(100 * (i + 1)));
      EXPECT_EQ(device_.OIDByIndex(i)->Timestamp(), 45000.25);
    }
  }
}

TEST_F(PollTest, VisitIsDisabledWaitingOrDue) {
  AddOids(1);
  struct Step {
    bool active;
    std::uint32_t tick;
    bool polled;
    std::uint32_t lastScanTick;
    std::int32_t idlePasses;
    std::int32_t idlePassesAtScan;
  };
  // Starting from a poll at kStart with 2 idle passes before it.
  const Step steps[] = {
      {true, kStart + 1, false, kStart, 1, 2},      // waiting: one more idle pass
      {true, kStart + 999, false, kStart, 2, 2},    // still one ms short of the period
      {false, kStart + 5000, false, kStart, 0, 2},  // disabled: idle passes restart
      {true, kStart + 5000, true, kStart + 5000, 0, 0},
      {true, kStart + 5001, false, kStart + 5000, 1, 0},
      {true, kStart + 6000, true, kStart + 6000, 0, 1},
      {false, kStart, false, kStart, 0, 1},  // disabled, tick below the last poll: follow the tick
  };
  device_.IdlePasses = 2;
  clock_.SetTick(kStart);
  PollNow();
  ASSERT_EQ(client_.Requests().size(), 1u);
  EXPECT_EQ(device_.IdlePassesAtScan, 2);
  int n = 0;
  for (const Step& s : steps) {
    client_.ClearRequests();
    device_.SetScanActive(s.active);
    clock_.SetTick(s.tick);
    PollNow();
    EXPECT_EQ(client_.Requests().size(), s.polled ? 1u : 0u) << "step " << n;
    EXPECT_EQ(device_.LastScanTick, s.lastScanTick) << "step " << n;
    EXPECT_EQ(device_.IdlePasses, s.idlePasses) << "step " << n;
    EXPECT_EQ(device_.IdlePassesAtScan, s.idlePassesAtScan) << "step " << n;
    ++n;
  }
}

TEST_F(PollTest, TickWrapRestartsThePeriodAndNeverPollsInABurst) {
  AddOids(1);
  device_.RefreshRate = 1000;
  // Polled 300 ms before the wrap: its next due time lies past the wrap. Visits before the wrap
  // must not poll (the sum LastScanTick + RefreshRate wraps to a small number).
  clock_.SetTick(0xFFFFFFFFu - 299);
  device_.LastScanTick = 0;
  PollNow();
  ASSERT_EQ(client_.Requests().size(), 1u);
  for (std::uint32_t t : {0xFFFFFFFFu - 298, 0xFFFFFFFFu - 100, 0xFFFFFFFFu}) {
    clock_.SetTick(t);
    PollNow();
  }
  EXPECT_EQ(client_.Requests().size(), 1u);
  // After the wrap the last poll tick lies above the tick: it restarts at the current tick, and
  // the device is polled one period later.
  clock_.SetTick(50);
  PollNow();
  EXPECT_EQ(device_.LastScanTick, 50u);
  EXPECT_EQ(client_.Requests().size(), 1u);
  clock_.SetTick(1049);
  PollNow();
  EXPECT_EQ(client_.Requests().size(), 1u);
  clock_.SetTick(1050);
  PollNow();
  EXPECT_EQ(client_.Requests().size(), 2u);
  EXPECT_EQ(device_.LastScanTick, 1050u);
}

TEST_F(PollTest, APollLongerThanItsPeriodIsFollowedByTheNextAtOnce) {
  AddOids(2);
  device_.RefreshRate = 5000;
  device_.GroupReads = 1;
  // Each request takes 3 s of the clock: the poll takes 6 s.
  client_.OnRequest([this] { clock_.Advance(3000); });
  clock_.SetTick(kStart);
  PollNow();
  EXPECT_EQ(device_.ResponseTime, 6000);
  EXPECT_GT(device_.ResponseTime, static_cast<std::int32_t>(device_.RefreshRate));
  EXPECT_EQ(device_.LastScanTick, kStart);  // the period counts from the poll's start
  PollNow();                                // the very next visit polls again
  EXPECT_EQ(client_.Requests().size(), 4u);
  EXPECT_EQ(device_.LastScanTick, kStart + 6000);
}

TEST_F(PollTest, FilterFollowsAConstantValueWithTheConfiguredRate) {
  AddOids(1);
  TOIDInfo& oid = *device_.OIDByIndex(0);
  oid.FilterEnabled = true;
  oid.FilterTimeConstant = 4000;
  client_.Set(oid.OID.Str(), "100");
  // States 25, 43.75, 57.8125, 68.359375; the second-last shows that a tick of actual interval
  // other than RefreshRate does not matter: the coefficient uses the configured rate.
  const char* expected[] = {"25", "44", "58", "68"};
  for (const char* e : expected) {
    clock_.Advance(1500);
    PollNow();
    EXPECT_EQ(oid.FilteredValue(), e);
  }
  EXPECT_DOUBLE_EQ(static_cast<double>(oid.FilterState), 68.359375);

  // A text that is no number publishes 0 and keeps the state; the next number goes on from it.
  client_.Set(oid.OID.Str(), "n/a");
  clock_.Advance(1000);
  PollNow();
  EXPECT_EQ(oid.Value(), "n/a");
  EXPECT_EQ(oid.FilteredValue(), "0");
  EXPECT_DOUBLE_EQ(static_cast<double>(oid.FilterState), 68.359375);
  client_.Set(oid.OID.Str(), "100");
  clock_.Advance(1000);
  PollNow();
  EXPECT_EQ(oid.FilteredValue(), "76");  // 68.359375 + 31.640625 / 4 = 76.26953125

  // Switched off: 0 at every poll.
  oid.FilterEnabled = false;
  clock_.Advance(1000);
  PollNow();
  EXPECT_EQ(oid.FilteredValue(), "0");
}

// A device that stops answering keeps the values it last sent (readers mark them as a failed
// link from PollFailedSince, which holds the first unanswered poll); its rates lose their
// baseline so none spans the silence.
TEST_F(PollTest, SilentDeviceKeepsItsLastValuesAndIsMarkedFailedUntilItAnswers) {
  AddOids(4);
  device_.AddTag("1.3.6.1.2.1.2.2.1.10.1", "", "", kKindDelta, "delta", "", true, false, 1000,
                 false);
  PollNow();
  clock_.Advance(1000);
  client_.Set("1.3.6.1.2.1.2.2.1.10.1", "1100");
  PollNow();
  TTAGInfo& tag = *device_.TagByIndex(0);
  EXPECT_EQ(tag.Value(), "1000");
  EXPECT_EQ(device_.PollFailedSince.load(), 0.0);
  const TDateTime polledAt = tag.Timestamp();

  client_.SetSilent(true);
  for (const TDateTime now : {45001.5, 45002.5}) {
    clock_.Advance(1000);
    clock_.SetNow(now);
    PollNow();
    for (int i = 0; i < 4; ++i) {
      const std::string expected = i == 0 ? "1100" : std::to_string(100 * (i + 1));
      EXPECT_EQ(device_.OIDByIndex(i)->Value(), expected) << i;
      EXPECT_EQ(device_.OIDByIndex(i)->Timestamp(), polledAt) << i;
    }
    EXPECT_EQ(tag.Value(), "1000");
    EXPECT_EQ(tag.Timestamp(), polledAt);
    EXPECT_EQ(tag.LastTick, 0u);  // no baseline left after a failed read
    EXPECT_EQ(device_.PollFailedSince.load(), 45001.5) << "the first failure of the run";
  }

  // Answering again: 0 once more (new baseline), then rates against that baseline.
  client_.SetSilent(false);
  clock_.Advance(1000);
  PollNow();
  EXPECT_EQ(device_.PollFailedSince.load(), 0.0);
  EXPECT_EQ(tag.Value(), "0");
  EXPECT_EQ(tag.Timestamp(), clock_.Now());
  client_.Set("1.3.6.1.2.1.2.2.1.10.1", "1600");
  clock_.Advance(1000);
  PollNow();
  EXPECT_EQ(tag.Value(), "500");
}

TEST_F(PollTest, SelectedTagsEachSendOneGetOfTheirParametersAfterTheOids) {
  AddOids(2);
  device_.GroupReads = 50;
  device_.AddTag("p1", "p2", "p3", kKindLinkUtilization, "util", "", true, false, 1000, true);
  device_.AddTag("q1", "q2", "q3", kKindUnicastRate, "ucast", "", true, false, 1000, false);
  device_.AddTag("r1", "", "", kKindDelta, "unselected", "", false, false, 1000, false);
  device_.AddTag("1.3.6.1.6.3.1.1.5.3.0.2", "", "", kKindSpecificTrap, "trap", "", true, false,
                 1000, false);
  device_.AddTag("", "", "", kKindGenericTrap, "anytrap", "", true, false, 1000, false);
  device_.AddTag("s1", "s2", "s3", kKindInputErrorRatePercent, "err", "", true, false, 1000,
                 false);
  PollNow();
  const auto requests = client_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].oids.size(), 2u);
  EXPECT_EQ(requests[1].oids, (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(requests[2].oids, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(requests[3].oids, (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(requests[3].target.host, "127.0.0.5");
  // Without a trap listener trap items read False; unselected tags are left alone.
  EXPECT_EQ(device_.FindTag("trap")->Value(), "False");
  EXPECT_EQ(device_.FindTag("anytrap")->Value(), "False");
  EXPECT_EQ(device_.FindTag("unselected")->Value(), "");
  EXPECT_EQ(device_.FindTag("unselected")->Timestamp(), 0.0);
}

TEST_F(PollTest, RatesUseTheTickTakenBeforeThePollStarted) {
  device_.AddTag("c", "", "", kKindInputErrorRateRaw, "raw", "", true, true, 2000, false);
  TTAGInfo& tag = *device_.TagByIndex(0);
  client_.Set("c", "-296");  // 4294967000 as the signed 32-bit text of a Counter32
  clock_.SetTick(kStart);
  PollNow();
  EXPECT_EQ(tag.Value(), "0");
  EXPECT_EQ(tag.FilteredValue(), "0");
  EXPECT_EQ(tag.LastTick, kStart);
  EXPECT_EQ(tag.Last1, -296);
  // The request itself takes 700 ms; the rate still divides by the 1000 ms between poll starts.
  client_.OnRequest([this] { clock_.Advance(700); });
  client_.Set("c", "200");
  clock_.SetTick(kStart + 1000);
  PollNow();
  EXPECT_EQ(tag.Value(), "496");
  EXPECT_EQ(tag.FilteredValue(), "248");  // 0 + 496 * 1000 / 2000
  EXPECT_EQ(tag.LastTick, kStart + 1000);
}

std::unique_ptr<TDevices> DeviceList(int count, bool active) {
  auto list = std::make_unique<TDevices>();
  list->Reset();
  for (int i = 0; i < count; ++i) {
    const std::string address = "127.0.1." + std::to_string(i + 1);
    list->Add(address, "public", '.', 100, 1000, 10, active, 0, "device");
    list->ByIndex(i)->AddOID("1.3.6.1.2.1.1.3.0", "uptime", true, TOIDInfo::kInteger, "");
  }
  return list;
}

TEST(DevicesScanTest, DealsDeviceJToThreadJModTwenty) {
  ScriptedClient client;
  ManualClock clock(kStart);
  auto list = DeviceList(25, false);
  TDevicesScan scan(list.get(), client, clock);
  scan.Resume();
  const auto assignment = scan.Assignment(20000);
  ASSERT_EQ(assignment.size(), static_cast<std::size_t>(kPollingPoolSize));
  for (int t = 0; t < kPollingPoolSize; ++t) {
    std::vector<TDeviceInfo*> expected{list->ByIndex(t)};
    if (t < 5) expected.push_back(list->ByIndex(t + 20));
    EXPECT_EQ(assignment[t], expected) << "thread " << t;
  }
  scan.Terminate();
  scan.WaitFor();
  EXPECT_TRUE(client.Requests().empty());  // disabled devices are never polled
}

TEST(DevicesScanTest, WaitsForAnEmptyListAndStopsOnRequest) {
  ScriptedClient client;
  ManualClock clock(kStart);
  TDevices list;
  list.Reset();
  TDevicesScan scan(&list, client, clock);
  scan.Resume();
  EXPECT_TRUE(scan.Assignment(50).empty());  // nothing dealt, no polling thread
  scan.Terminate();
  scan.WaitFor();
  EXPECT_TRUE(scan.Assignment(0).empty());

  TDevicesScan none(nullptr, client, clock);
  none.Resume();
  none.WaitFor();  // without a list the supervisor ends by itself
}

TEST(DevicesScanTest, PicksUpAListLoadedWhileWaitingAndPollsEveryActiveDevice) {
  ScriptedClient client;
  client.Set("1.3.6.1.2.1.1.3.0", "4711");
  ManualClock clock(kStart, 45000.0);
  TDevices list;
  list.Reset();
  TDevicesScan scan(&list, client, clock);
  scan.Resume();
  // The gateway fills the list by loading a file, which publishes it whole.
  const std::string path = ::testing::TempDir() + "poll-test-devices.dat";
  ASSERT_TRUE(DeviceList(30, true)->SaveToFile(path));
  ASSERT_TRUE(list.LoadFromFile(path));
  ASSERT_EQ(list.Count(), 30);
  ASSERT_EQ(scan.Assignment(20000).size(), static_cast<std::size_t>(kPollingPoolSize));
  // Every device's value arrives through its polling thread; the wait is bounded, not judged.
  auto allPolled = [&] {
    for (int i = 0; i < 30; ++i) {
      if (list.ByIndex(i)->OIDByIndex(0)->Value() != "4711") return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!allPolled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(allPolled());
  scan.Terminate();
  scan.WaitFor();
  const auto requests = client.Requests().size();
  EXPECT_EQ(requests, 30u);  // the clock stood still: each device was due exactly once
}

TEST(DevicesScanTest, IdlePassesCountPassStepsWhileTheThreadSleeps) {
  ScriptedClient client;
  client.Set("1.3.6.1.2.1.1.3.0", "1");
  ManualClock clock(kStart);
  TDevices list;
  list.Reset();
  list.Add("127.0.3.1", "public", '.', 100, 5000, 10, true, 0, "");
  TDeviceInfo& device = *list.ByIndex(0);
  device.AddOID("1.3.6.1.2.1.1.3.0", "uptime", true, TOIDInfo::kInteger, "");
  TDevicesScan scan(&list, client, clock);
  scan.Resume();
  auto valueIs = [&](const char* v) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device.OIDByIndex(0)->Value() != v && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return device.OIDByIndex(0)->Value() == v;
  };
  ASSERT_TRUE(valueIs("1"));
  // 6 s pass while the thread sleeps: the next poll counts them as 1 ms passes the thread did
  // not need to make, so the load figure reads as if it had come back every step.
  client.Set("1.3.6.1.2.1.1.3.0", "2");
  clock.Advance(6000);
  ASSERT_TRUE(valueIs("2"));
  scan.Terminate();
  scan.WaitFor();
  EXPECT_GE(device.IdlePassesAtScan, 5999);
  EXPECT_EQ(device.LastScanTick, kStart + 6000);
}

}  // namespace
}  // namespace vanta
