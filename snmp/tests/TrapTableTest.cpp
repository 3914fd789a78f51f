// The trap table's lookups, its hold time across the tick wrap and its bounds.
#include <gtest/gtest.h>

#include <string>

#include "snmp/TrapTable.h"

namespace vanta {
namespace {

const std::string kAgent = "127.0.0.5";
const std::string kLinkDown3 = "1.3.6.1.2.1.11.0.2.1.3.6.1.2.1.2.2.1.1.3";
const std::string kLinkDown5 = "1.3.6.1.2.1.11.0.2.1.3.6.1.2.1.2.2.1.1.5";
constexpr std::uint32_t kHold = 15000;

TEST(SnmpTrapTable, SpecificStateHoldsForTheHoldTime) {
  TrapTable table;
  table.Record(kAgent, kLinkDown3, 1000);
  struct Case {
    std::uint32_t now;
    bool expected;
  } cases[] = {{1000, true}, {15999, true}, {16000, false}, {500000, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(table.SpecificTrapState(kAgent, kLinkDown3, c.now, kHold), c.expected) << c.now;
  }
  table.Record(kAgent, kLinkDown3, 600000);  // a repeated trap restarts the hold time
  EXPECT_TRUE(table.SpecificTrapState(kAgent, kLinkDown3, 614999, kHold));
  EXPECT_FALSE(table.SpecificTrapState(kAgent, kLinkDown3, 615000, kHold));
}

TEST(SnmpTrapTable, KeysAndAgentsAreMatchedExactly) {
  TrapTable table;
  table.Record(kAgent, kLinkDown5, 1000);
  EXPECT_FALSE(table.SpecificTrapState(kAgent, kLinkDown3, 1001, kHold));
  EXPECT_TRUE(table.SpecificTrapState(kAgent, kLinkDown5, 1001, kHold));
  EXPECT_FALSE(table.SpecificTrapState("127.0.0.50", kLinkDown5, 1001, kHold));
  EXPECT_FALSE(table.AnyTrapState("127.0.0.50", 1001, kHold));
  EXPECT_FALSE(table.AnyTrapState("", 1001, kHold));
}

TEST(SnmpTrapTable, AnyStateLooksAtEveryKey) {
  TrapTable table;
  table.Record(kAgent, kLinkDown3, 1000);
  table.Record(kAgent, kLinkDown5, 10000);
  EXPECT_TRUE(table.AnyTrapState(kAgent, 15999, kHold));
  EXPECT_TRUE(table.AnyTrapState(kAgent, 24999, kHold));  // only the second is still recent
  EXPECT_FALSE(table.AnyTrapState(kAgent, 25000, kHold));
}

// Across the tick wrap a trap holds for exactly the hold time counted from its reception: one
// received just before the wrap is still true just after it, and one received long before the
// wrap never turns true again, neither in the first look after the wrap nor later.
TEST(SnmpTrapTable, HoldTimeAcrossTheTickWrap) {
  constexpr std::uint32_t kJustBefore = 0xFFFFFFFFu - 5000;  // 5,001 ms before the wrap
  constexpr std::uint32_t kLongBefore = 0xFFFFFFFFu - 100000000;  // about 28 hours before it
  struct Case {
    const char* name;
    std::uint32_t received;
    std::uint32_t now;
    bool expected;
  } cases[] = {
      {"just before, at the wrap", kJustBefore, 0, true},
      {"just before, last ms of the hold", kJustBefore, kHold - 5001 - 1, true},
      {"just before, hold over", kJustBefore, kHold - 5001, false},
      {"just before, much later", kJustBefore, 3000000, false},
      {"long before, at the wrap", kLongBefore, 0, false},
      {"long before, after the wrap", kLongBefore, 100, false},
      {"long before, a hold time after the wrap", kLongBefore, kHold, false},
  };
  for (const Case& c : cases) {
    TrapTable table;
    table.Record(kAgent, kLinkDown3, c.received);
    table.Record(kAgent, kLinkDown5, c.received);
    // Asked twice, and after the other key: looking must not change the answer.
    for (int look = 0; look < 2; ++look) {
      EXPECT_EQ(table.AnyTrapState(kAgent, c.now, kHold), c.expected) << c.name;
      EXPECT_EQ(table.SpecificTrapState(kAgent, kLinkDown5, c.now, kHold), c.expected) << c.name;
      EXPECT_EQ(table.SpecificTrapState(kAgent, kLinkDown3, c.now, kHold), c.expected) << c.name;
    }
  }
}

TEST(SnmpTrapTable, AgentsBeyondTheLimitEvictTheLeastRecentlyReceived) {
  TrapTable table(TrapTableLimits{3, 256});
  table.Record("127.0.0.1", kLinkDown3, 10);
  table.Record("127.0.0.2", kLinkDown3, 20);
  table.Record("127.0.0.3", kLinkDown3, 30);
  table.Record("127.0.0.1", kLinkDown5, 40);  // 127.0.0.1 is now the most recent
  table.Record("127.0.0.4", kLinkDown3, 50);  // evicts 127.0.0.2
  EXPECT_TRUE(table.AnyTrapState("127.0.0.1", 60, kHold));
  EXPECT_FALSE(table.AnyTrapState("127.0.0.2", 60, kHold));
  EXPECT_TRUE(table.AnyTrapState("127.0.0.3", 60, kHold));
  EXPECT_TRUE(table.AnyTrapState("127.0.0.4", 60, kHold));
}

TEST(SnmpTrapTable, KeysBeyondTheLimitEvictTheLeastRecentlyReceived) {
  TrapTable table(TrapTableLimits{4096, 2});
  table.Record(kAgent, "a", 10);
  table.Record(kAgent, "b", 20);
  table.Record(kAgent, "a", 30);  // "b" is now the least recent
  table.Record(kAgent, "c", 40);
  EXPECT_TRUE(table.SpecificTrapState(kAgent, "a", 50, kHold));
  EXPECT_FALSE(table.SpecificTrapState(kAgent, "b", 50, kHold));
  EXPECT_TRUE(table.SpecificTrapState(kAgent, "c", 50, kHold));
}

TEST(SnmpTrapTable, AFloodOfForgedAgentsStaysWithinTheDefaultBounds) {
  TrapTable table;
  table.Record(kAgent, kLinkDown3, 1);
  for (int i = 0; i < 5000; ++i) {
    table.Record("127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "k", 2);
    if (i % 1000 == 0) table.Record(kAgent, kLinkDown3, 2);  // the real agent keeps sending
  }
  EXPECT_TRUE(table.AnyTrapState(kAgent, 3, kHold));
  EXPECT_FALSE(table.AnyTrapState("127.1.0.0", 3, kHold));    // the oldest forged agents are gone
  EXPECT_TRUE(table.AnyTrapState("127.1.19.135", 3, kHold));  // the newest remains
}

// Forged agents each sending keys as long as the listener lets through: within their counts they
// would take gigabytes, but the table stays within its byte limit by dropping the agents heard from
// least recently, while an agent that keeps sending stays.
TEST(SnmpTrapTable, LongKeysFromManyAgentsStayWithinTheByteLimit) {
  const TrapTableLimits limits{4096, 256, 1 << 20};
  TrapTable table(limits);
  const std::string longKey(2900, '1');
  table.Record(kAgent, kLinkDown3, 1);
  for (int i = 0; i < 4000; ++i) {
    const std::string agent = "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    for (int k = 0; k < 3; ++k) table.Record(agent, longKey + std::to_string(k), 2);
    if (i % 50 == 0) table.Record(kAgent, kLinkDown3, 2);  // the real agent keeps sending
    ASSERT_LE(table.Bytes(), limits.maxBytes) << i;
  }
  EXPECT_GT(table.Bytes(), limits.maxBytes / 2);  // full, not emptied
  EXPECT_TRUE(table.AnyTrapState(kAgent, 3, kHold));
  EXPECT_FALSE(table.AnyTrapState("127.1.0.0", 3, kHold));     // the oldest forged agents are gone
  EXPECT_TRUE(table.SpecificTrapState("127.1.15.159", longKey + "2", 3, kHold));  // the newest
}

// The byte count follows every way an entry comes and goes: new agents, new keys, repeated keys,
// keys and agents evicted by the counts. Agent texts and keys of equal length cost the same, so
// the figures compare without knowing what one entry costs.
TEST(SnmpTrapTable, ByteCountFollowsWhatTheTableHolds) {
  TrapTable table(TrapTableLimits{2, 2, 1 << 20});
  EXPECT_EQ(table.Bytes(), 0u);
  table.Record("127.0.0.1", "a", 1);
  const std::size_t oneKey = table.Bytes();
  EXPECT_GT(oneKey, 0u);
  table.Record("127.0.0.1", "a", 2);  // repeated: nothing new
  EXPECT_EQ(table.Bytes(), oneKey);
  table.Record("127.0.0.1", "b", 3);
  const std::size_t twoKeys = table.Bytes();
  EXPECT_GT(twoKeys, oneKey);
  table.Record("127.0.0.1", "c", 4);  // evicts "a"
  EXPECT_EQ(table.Bytes(), twoKeys);
  table.Record("127.0.0.2", "a", 5);
  EXPECT_EQ(table.Bytes(), twoKeys + oneKey);
  table.Record("127.0.0.3", "a", 6);  // evicts 127.0.0.1 with both its keys
  EXPECT_EQ(table.Bytes(), 2 * oneKey);
}

}  // namespace
}  // namespace vanta
