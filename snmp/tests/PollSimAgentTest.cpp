// Polling real agents: simulated devices (bin/simagent) on loopback addresses whose counters move,
// read through the Net-SNMP client. Derived values are checked against values this test computes
// itself from the samples each poll took.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

constexpr int kDevices = 5;
const char* const kIn = "1.3.6.1.2.1.2.2.1.10.1";
const char* const kOut = "1.3.6.1.2.1.2.2.1.16.1";
const char* const kSpeed = "1.3.6.1.2.1.2.2.1.5.1";
const char* const kInErrors = "1.3.6.1.2.1.2.2.1.14.1";
const char* const kInUcast = "1.3.6.1.2.1.2.2.1.11.1";
const char* const kInNUcast = "1.3.6.1.2.1.2.2.1.12.1";
const char* const kOutUcast = "1.3.6.1.2.1.2.2.1.17.1";

// A 100 Mbit/s interface about 10 % busy inbound whose in-octets counter wraps within a second.
const char* const kRecording =
    "1.3.6.1.2.1.1.1.0|4|polled device\n"
    "1.3.6.1.2.1.2.2.1.5.1|66|100000000\n"
    "1.3.6.1.2.1.2.2.1.10.1|65:numeric|rate=1250000,initial=4294000000\n"
    "1.3.6.1.2.1.2.2.1.11.1|65:numeric|rate=1000,initial=0\n"
    "1.3.6.1.2.1.2.2.1.12.1|65:numeric|rate=90,initial=0\n"
    "1.3.6.1.2.1.2.2.1.14.1|65:numeric|rate=10,initial=0\n"
    "1.3.6.1.2.1.2.2.1.16.1|65:numeric|rate=250000,initial=0\n"
    "1.3.6.1.2.1.2.2.1.17.1|65:numeric|rate=500,initial=0\n";

struct TagSpec {
  const char* name;
  std::uint8_t kind;
  const char* p1;
  const char* p2;
  const char* p3;
  bool fullDuplex;
};
const TagSpec kTags[] = {
    {"delta", kKindDelta, kIn, "", "", false},
    {"util", kKindLinkUtilization, kIn, kOut, kSpeed, true},
    {"utilHalf", kKindLinkUtilization, kIn, kOut, kSpeed, false},
    {"inErrors", kKindInputErrorRateRaw, kInErrors, "", "", false},
    {"inErrorPercent", kKindInputErrorRatePercent, kInErrors, kInUcast, kInNUcast, false},
    {"broadcast", kKindBroadcastRate, kInNUcast, kInNUcast, "", false},
    {"unicast", kKindUnicastRate, kInUcast, kOutUcast, "", false},
};

// The published value of a statistical tag, from its samples, as this test understands the kinds.
long double Expected(const TagSpec& spec, const std::int32_t before[3], const std::int32_t now[3],
                     std::uint32_t ms) {
  const long double s = ms / 1000.0L;
  long double d[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(now[i]) -
                                     static_cast<std::uint32_t>(before[i]));
  }
  auto positive = [](long double r) { return r < 0 ? 0 : r; };
  switch (spec.kind) {
    case kKindDelta:
      return d[0] / s;
    case kKindLinkUtilization: {
      const long double bits = 8 * (spec.fullDuplex ? std::max(d[0], d[1]) : d[0] + d[1]);
      const long double r = bits / s / static_cast<std::uint32_t>(now[2]) * 100;
      return r > 100 ? 0 : positive(r);
    }
    case kKindInputErrorRateRaw:
      return positive(d[0] / s);
    case kKindInputErrorRatePercent:
      return d[0] + d[1] + d[2] == 0 ? 0 : positive(100 * d[0] / (d[0] + d[1] + d[2]));
    default:
      return positive((d[0] + d[1]) / s);
  }
}

class PollSimAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "device.snmprec") << kRecording;
    ASSERT_TRUE(agent_.Start(sim::SimAgentProcess::DefaultProgram(),
                             {"--data", (dir_.path() / "device.snmprec").string(), "--first",
                              "127.0.0.2", "--count", std::to_string(kDevices), "--port", "0"}));
    // The gateway polls every device on the one configured agent port.
    setenv("VANTA_SNMP_PORT", std::to_string(agent_.Endpoints()[0].port).c_str(), 1);
    list_.Reset();
    for (int i = 0; i < kDevices; ++i) {
      const std::string address = agent_.Endpoints()[i].address;
      list_.Add(address, "public", '-', 1000, 100, 3, true, i % 2, "simulated");
      TDeviceInfo& d = *list_.ByIndex(i);
      for (const char* oid : {"1.3.6.1.2.1.1.1.0", kSpeed, kIn, kOut, kInUcast}) {
        d.AddOID(oid, oid, true, TOIDInfo::kInteger, "");
      }
      for (const TagSpec& t : kTags) {
        d.AddTag(t.p1, t.p2, t.p3, t.kind, t.name, "", true, false, 1000, t.fullDuplex);
      }
    }
  }
  void TearDown() override { unsetenv("VANTA_SNMP_PORT"); }

  test::TempDir dir_;
  sim::SimAgentProcess agent_;
  NetSnmpClient client_;
  TDevices list_;
};

TEST_F(PollSimAgentTest, PolledRatesMatchTheSamplesTheyCameFrom) {
  const PollContext context{client_, SystemClock(), nullptr};
  struct Samples {
    std::uint32_t tick;
    std::int32_t last[3];
  };
  std::vector<std::vector<Samples>> previous(kDevices, std::vector<Samples>(std::size(kTags)));
  for (int poll = 0; poll < 4; ++poll) {
    // Let the counters move between polls (the refresh rate is 100 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int i = 0; i < kDevices; ++i) {
      TDeviceInfo& d = *list_.ByIndex(i);
      Poll(d, context);
      ASSERT_EQ(d.OIDByIndex(0)->Value(), "polled device") << d.Address.Str();
      EXPECT_EQ(d.OIDByIndex(1)->Value(), "100000000");
      for (std::size_t t = 0; t < std::size(kTags); ++t) {
        TTAGInfo& tag = *d.TagByIndex(t);
        const Samples now{tag.LastTick, {tag.Last1, tag.Last2, tag.Last3}};
        ASSERT_NE(now.tick, 0u) << "device " << i << " tag " << kTags[t].name << " read failed";
        if (poll == 0) {
          EXPECT_EQ(tag.Value(), "0") << kTags[t].name;  // the first sample only sets a baseline
        } else {
          const Samples& before = previous[i][t];
          const long double expected =
              Expected(kTags[t], before.last, now.last, now.tick - before.tick);
          EXPECT_EQ(tag.Value(), std::to_string(std::llrint(expected)))
              << "device " << i << " tag " << kTags[t].name << " poll " << poll;
          // The counters move, so every rate is positive (the error ratio may round to 0).
          if (kTags[t].kind != kKindInputErrorRatePercent) {
            EXPECT_NE(tag.Value(), "0") << kTags[t].name;
          }
        }
        previous[i][t] = now;
      }
    }
  }
}

// A device that stops answering keeps the values it last sent, and the poll is marked as
// unanswered; its rates lose their baseline. Answering again clears the mark.
TEST_F(PollSimAgentTest, ADeviceThatDoesNotAnswerKeepsItsLastValuesAndIsMarkedFailed) {
  ManualClock clock(100000, 45000.5);
  const PollContext context{client_, clock, nullptr};
  TDeviceInfo& d = *list_.ByIndex(0);
  Poll(d, context);
  clock.Advance(1000);
  Poll(d, context);
  ASSERT_EQ(d.OIDByIndex(0)->Value(), "polled device");
  ASSERT_NE(d.TagByIndex(0)->LastTick, 0u);
  ASSERT_EQ(d.PollFailedSince.load(), 0.0);
  std::vector<TLiveValue::Snapshot> before;
  for (int i = 0; i < d.OIDCount(); ++i) before.push_back(d.OIDByIndex(i)->Read());
  for (int t = 0; t < d.TagCount(); ++t) before.push_back(d.TagByIndex(t)->Read());

  // The agent ignores requests with another community, as if the device were gone.
  const std::string community = d.Community.Str();
  d.Community = "not-the-community";
  d.ReadTimeout = 50;
  clock.Advance(1000);
  clock.SetNow(45001.5);
  Poll(d, context);
  std::size_t k = 0;
  for (int i = 0; i < d.OIDCount(); ++i, ++k) {
    EXPECT_EQ(d.OIDByIndex(i)->Value(), before[k].Value) << i;
    EXPECT_EQ(d.OIDByIndex(i)->Timestamp(), before[k].Timestamp) << i;
  }
  for (int t = 0; t < d.TagCount(); ++t, ++k) {
    EXPECT_EQ(d.TagByIndex(t)->Value(), before[k].Value) << kTags[t].name;
    EXPECT_EQ(d.TagByIndex(t)->LastTick, 0u) << kTags[t].name;
  }
  EXPECT_EQ(d.PollFailedSince.load(), 45001.5);
  EXPECT_EQ(d.LastScanTick, clock.TickCount());

  d.Community = community;
  clock.Advance(1000);
  Poll(d, context);
  EXPECT_EQ(d.PollFailedSince.load(), 0.0);
  EXPECT_EQ(d.OIDByIndex(0)->Timestamp(), clock.Now());
}

TEST_F(PollSimAgentTest, PollingThreadsKeepEveryDeviceCurrent) {
  TDevicesScan scan(&list_, client_, SystemClock());
  scan.Resume();
  ASSERT_EQ(scan.Assignment(20000).size(), static_cast<std::size_t>(kPollingPoolSize));
  // Waits for a few polls of every device; a bound on waiting, not a speed check.
  const bool polled = test::WaitUntil([&] {
    for (int i = 0; i < kDevices; ++i) {
      const TDeviceInfo& d = *list_.ByIndex(i);
      if (d.OIDByIndex(0)->Value() != "polled device") return false;
      if (d.TagByIndex(0)->Value() == "0" || d.TagByIndex(0)->Value().empty()) return false;
    }
    return true;
  });
  scan.Terminate();
  scan.WaitFor();
  ASSERT_TRUE(polled);
  for (int i = 0; i < kDevices; ++i) {
    const TDeviceInfo& d = *list_.ByIndex(i);
    EXPECT_NE(d.LastScanTick, 0u);
    EXPECT_GE(d.ResponseTime, 0);
    EXPECT_GT(d.OIDByIndex(0)->Timestamp(), 0.0);
    for (int t = 0; t < d.TagCount(); ++t) {
      EXPECT_TRUE(d.TagByIndex(t)->Value().find_first_not_of("-0123456789") == std::string::npos)
          << d.TagByIndex(t)->Value();
    }
  }
}

}  // namespace
}  // namespace vanta
