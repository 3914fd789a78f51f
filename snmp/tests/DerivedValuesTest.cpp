// Derived values: the number rules (reading, rounding, filtering), the statistical kinds with
// their baseline, and trap items computed by a poll from traps that snmptrap really sends.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Constants.h"
#include "common/MainStructures.h"
#include "snmp/DerivedValues.h"
#include "snmp/DevicesScan.h"
#include "snmp/Filter.h"
#include "snmp/SNMPTraps.h"
#include "snmp/tests/Peers.h"
#include "snmp/tests/ScriptedClient.h"

namespace vanta {
namespace {

TEST(DerivedNumbers, RoundingIsToNearestWithTiesToEven) {
  const std::pair<long double, const char*> cases[] = {
      {0.5L, "0"},     {1.5L, "2"},       {2.5L, "2"},         {-0.5L, "0"},
      {-0.4L, "0"},    {-1.5L, "-2"},     {-2.5L, "-2"},       {57.8125L, "58"},
      {43.75L, "44"},  {68.359375L, "68"}, {100.4L, "100"},     {4294967296.5L, "4294967296"},
      {-30.0L, "-30"}, {1e20L, "100000000000000000000"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(RoundedText(value), text) << static_cast<double>(value);
  }
  EXPECT_EQ(RoundedText(std::numeric_limits<long double>::infinity()), std::nullopt);
  EXPECT_EQ(RoundedText(std::numeric_limits<long double>::quiet_NaN()), std::nullopt);
}

TEST(DerivedNumbers, ValueTextsAreReadAsDecimals) {
  const std::pair<const char*, std::optional<long double>> decimals[] = {
      {"42", 42.0L}, {"-7", -7.0L}, {"3.25", 3.25L}, {"+1e3", 1000.0L}, {".5", 0.5L},
      {"", std::nullopt}, {"abc", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {"1e", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt},
      {"1e99999", std::nullopt},
  };
  for (const auto& [text, value] : decimals) EXPECT_EQ(ParseDecimal(text), value) << text;
}

TEST(DerivedNumbers, FilterStepFailuresPublishZeroAndKeepTheState) {
  TOIDInfo oid;
  long double state = 25;
  UpdateFilter(true, 100.0L, 1000, 4000, state, oid);
  EXPECT_EQ(oid.FilteredValue(), "44");
  EXPECT_EQ(state, 43.75L);
  struct Case {
    bool enabled;
    std::optional<long double> input;
    std::uint32_t timeConstant;
  };
  const Case failing[] = {
      {false, 100.0L, 4000},                                        // filter off
      {true, std::nullopt, 4000},                                   // input not numeric
      {true, 100.0L, 0},                                            // time constant 0
      {true, std::numeric_limits<long double>::max(), 1},           // overflow to infinity
  };
  for (const Case& c : failing) {
    oid.SetFilteredValue("stale");
    UpdateFilter(c.enabled, c.input, 1000, c.timeConstant, state, oid);
    EXPECT_EQ(oid.FilteredValue(), "0");
    EXPECT_EQ(state, 43.75L);
  }
}

// A statistical tag sampled twice: `before` at tick 1000, `after` at 1000 + interval.
struct RateCase {
  const char* name;
  std::uint8_t kind;
  bool fullDuplex;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::uint32_t intervalMs;
  const char* expected;
};

TEST(DerivedStatistical, KindsComputeTheirRatesWithLimits) {
  const RateCase cases[] = {
      {"counter wrap", kKindInputErrorRateRaw, false, {"-296"}, {"200"}, 1000, "496"},
      {"delta of a wrap", kKindDelta, false, {"-296"}, {"200"}, 1000, "496"},
      {"falling gauge delta", kKindDelta, false, {"50"}, {"20"}, 1000, "-30"},
      {"falling gauge raw", kKindInputErrorRateRaw, false, {"50"}, {"20"}, 1000, "0"},
      {"output raw", kKindOutputErrorRateRaw, false, {"10"}, {"70"}, 2000, "30"},
      {"delta per second", kKindDelta, false, {"0"}, {"3"}, 2000, "2"},  // 1.5 ties to even
      {"full duplex busier way", kKindLinkUtilization, true, {"0", "0", "100000000"},
       {"1250000", "250000", "100000000"}, 1000, "10"},
      {"half duplex sum", kKindLinkUtilization, false, {"0", "0", "100000000"},
       {"1250000", "250000", "100000000"}, 1000, "12"},
      {"exactly 100", kKindLinkUtilization, false, {"0", "0", "100000000"},
       {"6250000", "6250000", "100000000"}, 1000, "100"},
      {"above 100", kKindLinkUtilization, false, {"0", "0", "100000000"},
       {"6275000", "6275000", "100000000"}, 1000, "0"},
      {"speed 0", kKindLinkUtilization, true, {"0", "0", "0"}, {"1000", "1000", "0"}, 1000, "0"},
      // 2.5 Gbit/s reads -1794967296 as a signed 32-bit text; it is a speed, not a negative one.
      {"speed above 2^31", kKindLinkUtilization, true, {"0", "0", "-1794967296"},
       {"31250000", "0", "-1794967296"}, 1000, "10"},
      {"backwards octets", kKindLinkUtilization, false, {"5000", "5000", "100000000"},
       {"1000", "1000", "100000000"}, 1000, "0"},
      {"errors percent", kKindInputErrorRatePercent, false, {"0", "0", "0"}, {"5", "90", "5"},
       1000, "5"},
      {"errors percent rounding", kKindOutputErrorRatePercent, false, {"10", "10", "10"},
       {"11", "12", "10"}, 5000, "33"},
      {"nothing moved", kKindInputErrorRatePercent, false, {"7", "8", "9"}, {"7", "8", "9"},
       1000, "0"},
      {"errors percent negative", kKindInputErrorRatePercent, false, {"9", "0", "0"},
       {"0", "100", "0"}, 1000, "0"},
      {"broadcast", kKindBroadcastRate, false, {"100", "200"}, {"400", "600"}, 2000, "350"},
      {"unicast wrap", kKindUnicastRate, false, {"2147483647", "0"}, {"-2147483648", "0"}, 1000,
       "1"},
      {"unicast negative", kKindUnicastRate, false, {"500", "500"}, {"100", "100"}, 1000, "0"},
      {"same tick", kKindDelta, false, {"1"}, {"5"}, 0, "0"},
  };
  for (const RateCase& c : cases) {
    TTAGInfo tag;
    tag.Kind = c.kind;
    tag.FullDuplex = c.fullDuplex;
    EXPECT_EQ(ComputeStatistical(tag, c.before, 1000), 0.0L) << c.name;
    const long double r = ComputeStatistical(tag, c.after, 1000 + c.intervalMs);
    EXPECT_EQ(RoundedText(r), c.expected) << c.name;
  }
}

TEST(DerivedStatistical, BaselineIsSetByTheFirstGoodSampleAndDroppedByAFailedRead) {
  TTAGInfo tag;
  tag.Kind = kKindLinkUtilization;
  EXPECT_EQ(ComputeStatistical(tag, {"10", "20", "30"}, 5000), 0.0L);
  EXPECT_EQ(tag.LastTick, 5000u);
  EXPECT_EQ(tag.Last1, 10);
  EXPECT_EQ(tag.Last2, 20);
  EXPECT_EQ(tag.Last3, 30);

  // One sample missing or not an integer: the read failed, 0, and no baseline remains.
  for (const std::vector<std::string>& failed :
       {std::vector<std::string>{"10", "", "30"}, {"10", "20", "x"}, {"10", "20"}, {}}) {
    tag.LastTick = 5000;
    EXPECT_EQ(ComputeStatistical(tag, failed, 6000), 0.0L);
    EXPECT_EQ(tag.LastTick, 0u);
  }
  // The next good read publishes 0 and starts a new baseline rather than a rate against old or
  // made-up samples.
  EXPECT_EQ(ComputeStatistical(tag, {"1000010", "20", "100000000"}, 7000), 0.0L);
  EXPECT_EQ(tag.LastTick, 7000u);
  EXPECT_EQ(RoundedText(ComputeStatistical(tag, {"2250010", "20", "100000000"}, 8000)), "10");

  // Kinds with fewer parameters keep the unused previous samples untouched.
  TTAGInfo delta;
  delta.Kind = kKindDelta;
  delta.Last2 = 77;
  delta.Last3 = 88;
  ComputeStatistical(delta, {"5"}, 100);
  EXPECT_EQ(delta.Last1, 5);
  EXPECT_EQ(delta.Last2, 77);
  EXPECT_EQ(delta.Last3, 88);
}

TEST(DerivedStatistical, RequestsCarryTheParametersTheKindUses) {
  TTAGInfo tag;
  tag.Param1 = "a";
  tag.Param2 = "b";
  tag.Param3 = "c";
  const std::pair<std::uint8_t, std::vector<std::string>> cases[] = {
      {kKindDelta, {"a"}},
      {kKindLinkUtilization, {"a", "b", "c"}},
      {kKindInputErrorRateRaw, {"a"}},
      {kKindOutputErrorRateRaw, {"a"}},
      {kKindInputErrorRatePercent, {"a", "b", "c"}},
      {kKindOutputErrorRatePercent, {"a", "b", "c"}},
      {kKindBroadcastRate, {"a", "b"}},
      {kKindUnicastRate, {"a", "b"}},
      {kKindSpecificTrap, {}},
      {kKindGenericTrap, {}},
      {10, {}},
  };
  for (const auto& [kind, oids] : cases) {
    tag.Kind = kind;
    EXPECT_EQ(TagRequestOids(tag), oids) << int(kind);
  }
}

// Trap items of a polled device, from traps sent by Net-SNMP's snmptrap to a real listener.
class DerivedTrapItems : public ::testing::Test {
 protected:
  static constexpr const char* kLinkDown = "1.3.6.1.6.3.1.1.5.0.2";  // enterprise.specific.generic
  static constexpr const char* kIfIndex = "1.3.6.1.2.1.2.2.1.1.";

  void SetUp() override {
    port_ = test::FreeUdpPort();
    traps_ = std::make_unique<TSNMPTraps>(clock_, "127.0.0.1", port_);
    traps_->Resume();
    device_.Address = "127.0.0.5";
    device_.RefreshRate = 1000;
    device_.TrapHoldTime = 15000;
    device_.SetScanActive(true);
    device_.AddTag(kLinkDown, std::string(kIfIndex) + "3", "", kKindSpecificTrap, "if3down", "",
                   true, false, 1000, false);
    device_.AddTag(kLinkDown, std::string(kIfIndex) + "5", "", kKindSpecificTrap, "if5down", "",
                   true, false, 1000, false);
    device_.AddTag("1.3.6.1.6.3.1.1.5.0.0", "", "", kKindSpecificTrap, "coldstart", "", true,
                   false, 1000, false);
    device_.AddTag("", "", "", kKindGenericTrap, "any", "", true, false, 1000, false);
  }

  void SendTrap(const std::string& agent, int generic, std::vector<std::string> bindings) {
    std::vector<std::string> command = {"snmptrap", "-v", "1", "-c", "public",
                                        "127.0.0.1:" + std::to_string(port_),
                                        "1.3.6.1.6.3.1.1.5", agent, std::to_string(generic), "0",
                                        "100"};
    command.insert(command.end(), bindings.begin(), bindings.end());
    int exitCode = -1;
    test::RunAndCapture(command, &exitCode);
    ASSERT_EQ(exitCode, 0);
  }

  // Polls once one period later and returns the items as "if3down if5down coldstart any".
  std::string PollItems() {
    clock_.Advance(1000);
    Poll(device_, PollContext{client_, clock_, traps_.get()});
    std::string out;
    for (const char* name : {"if3down", "if5down", "coldstart", "any"}) {
      out += (out.empty() ? "" : " ") + device_.FindTag(name)->Value();
    }
    return out;
  }

  ManualClock clock_{50000};
  std::uint16_t port_ = 0;
  std::unique_ptr<TSNMPTraps> traps_;
  test::ScriptedClient client_;
  TDeviceInfo device_;
};

TEST_F(DerivedTrapItems, ItemsHoldTrueForTheHoldTimeAfterAMatchingTrap) {
  EXPECT_EQ(PollItems(), "False False False False");
  // A trap from another agent is stored but never turns this device's items true.
  SendTrap("127.0.0.9", 2, {std::string(kIfIndex) + "3", "i", "3"});
  ASSERT_TRUE(test::WaitUntil([&] { return traps_->AnyTrapState("127.0.0.9", 15000) == "True"; }));
  EXPECT_EQ(PollItems(), "False False False False");

  SendTrap("127.0.0.5", 2, {std::string(kIfIndex) + "3", "i", "3"});
  ASSERT_TRUE(test::WaitUntil([&] { return traps_->AnyTrapState("127.0.0.5", 15000) == "True"; }));
  EXPECT_EQ(PollItems(), "True False False True");
  EXPECT_TRUE(client_.Requests().empty());  // trap items send no SNMP request

  // A trap without bindings matches an item whose second parameter is empty.
  SendTrap("127.0.0.5", 0, {});
  ASSERT_TRUE(test::WaitUntil([&] {
    return traps_->SpecificTrapState("127.0.0.5", "1.3.6.1.6.3.1.1.5.0.0", "", 15000) == "True";
  }));
  EXPECT_EQ(PollItems(), "True False True True");

  // 15 s after the link trap its item falls back; the cold start (1 s later) still holds.
  clock_.Advance(12000);  // the polls above moved the clock 3 s on
  EXPECT_EQ(PollItems(), "False False True True");
  clock_.Advance(2000);
  EXPECT_EQ(PollItems(), "False False False False");
}

// Across the 32-bit tick wrap an item holds for the hold time counted from its trap's reception;
// a trap received long before the wrap does not turn its item true again after it.
TEST_F(DerivedTrapItems, HoldTimeRunsAcrossTheTickWrap) {
  clock_.SetTick(0xFFFFFFFFu - 100000000);  // about 28 hours before the wrap
  SendTrap("127.0.0.5", 0, {});
  ASSERT_TRUE(test::WaitUntil([&] {
    return traps_->SpecificTrapState("127.0.0.5", "1.3.6.1.6.3.1.1.5.0.0", "", 15000) == "True";
  }));
  clock_.SetTick(0xFFFFFFFFu - 1500);  // received 1,501 ms before the tick reads 0 again
  SendTrap("127.0.0.5", 2, {std::string(kIfIndex) + "3", "i", "3"});
  ASSERT_TRUE(test::WaitUntil([&] {
    return traps_->SpecificTrapState("127.0.0.5", kLinkDown, std::string(kIfIndex) + "3",
                                     15000) == "True";
  }));
  EXPECT_EQ(PollItems(), "True False False True");
  PollItems();  // the tick wrapped: this visit only restarts the device's period
  EXPECT_EQ(PollItems(), "True False False True");  // tick 1499
  clock_.Advance(10000);
  EXPECT_EQ(PollItems(), "True False False True");  // tick 12499: 14,999 ms after the trap
  EXPECT_EQ(PollItems(), "False False False False");
}

}  // namespace
}  // namespace vanta
