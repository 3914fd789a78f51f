// The client operations against a real Net-SNMP agent started on loopback by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "snmp/SnmpClient.h"
#include "snmp/SnmpValue.h"
#include "snmp/tests/Peers.h"

namespace vanta {
namespace {

constexpr const char* kContact = "1.3.6.1.2.1.1.4.0";
constexpr const char* kName = "1.3.6.1.2.1.1.5.0";
constexpr const char* kLocation = "1.3.6.1.2.1.1.6.0";
constexpr const char* kMissing = "1.3.6.1.2.1.1.99.0";

// One agent for every test of this program: starting snmpd is the slow part.
class SnmpAgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    port_ = test::FreeUdpPort();
    const auto conf = dir_->path() / "snmpd.conf";
    std::ofstream(conf) << "agentaddress udp:127.0.0.1:" << port_ << "\n"
                        << "agentxsocket " << (dir_->path() / "agentx").string() << "\n"
                        << "rocommunity public 127.0.0.1\n"
                        << "sysContact ops@example.net\n"
                        << "sysName vanta-test-agent\n"
                        << "sysLocation rack 7\n"
                        << "override 1.3.6.1.4.1.99999.1.0 counter 4294967000\n"
                        << "override 1.3.6.1.4.1.99999.2.0 integer -5\n"
                        << "override 1.3.6.1.4.1.99999.3.0 unsigned 2147483648\n"
                        << "override 1.3.6.1.4.1.99999.4.0 timeticks 4294967295\n"
                        << "override 1.3.6.1.4.1.99999.5.0 object_id 1.3.6.1.4.1.99999.77\n"
                        << "override 1.3.6.1.4.1.99999.6.0 octet_str \"two words\"\n"
                        << "override 1.3.6.1.4.1.99999.7.0 counter 2147483647\n";
    agent_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-Lf", (dir_->path() / "log").string(),
                                 "-C", "-c", conf.string(), "-p", (dir_->path() / "pid").string()},
        dir_->path() / "out", test::QuietNetSnmpEnv(dir_->path()));
    NetSnmpClient client;
    ready_ =
        test::WaitUntil([&] { return client.GetOne(Target(0, "public", 200), kName).has_value(); });
  }

  static void TearDownTestSuite() {
    agent_.reset();
    dir_.reset();
  }

  void SetUp() override { ASSERT_TRUE(ready_) << "snmpd did not come up"; }

  static SnmpTarget Target(int version, const std::string& community = "public",
                           std::uint32_t timeoutMs = 2000) {
    return SnmpTarget{"127.0.0.1", community, version, timeoutMs, port_};
  }

  NetSnmpClient client_;
  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<test::ChildProcess> agent_;
  static inline std::uint16_t port_ = 0;
  static inline bool ready_ = false;
};

TEST_F(SnmpAgentTest, GetOfSeveralOidsInBothVersions) {
  const std::vector<std::string> present = {kContact, kName, kLocation};
  const std::vector<std::string> expected = {"ops@example.net", "vanta-test-agent", "rack 7"};
  EXPECT_EQ(client_.Get(Target(0), present), expected);
  EXPECT_EQ(client_.Get(Target(1), present), expected);
}

// A missing OID in SNMPv2c gets an exception value of its own; in SNMPv1 the agent answers the
// whole request with noSuchName, so every value of that request is empty.
TEST_F(SnmpAgentTest, GetWithOneMissingOid) {
  const std::vector<std::string> oids = {kContact, kMissing, kName};
  EXPECT_EQ(client_.Get(Target(1), oids),
            (std::vector<std::string>{"ops@example.net", "", "vanta-test-agent"}));
  EXPECT_EQ(client_.Get(Target(0), oids), (std::vector<std::string>{"", "", ""}));
}

TEST_F(SnmpAgentTest, ValueTextsOfEachType) {
  struct Case {
    std::string oid;
    std::string text;
  } cases[] = {
      {"1.3.6.1.4.1.99999.1.0", "-296"},  // counter 4294967000 taken as signed 32-bit
      {"1.3.6.1.4.1.99999.2.0", "-5"},        {"1.3.6.1.4.1.99999.3.0", "-2147483648"},
      {"1.3.6.1.4.1.99999.4.0", "-1"},        {"1.3.6.1.4.1.99999.5.0", "1.3.6.1.4.1.99999.77"},
      {"1.3.6.1.4.1.99999.6.0", "two words"}, {"1.3.6.1.4.1.99999.7.0", "2147483647"},
  };
  std::vector<std::string> oids;
  for (const Case& c : cases) oids.push_back(c.oid);
  for (int version : {0, 1}) {
    const auto values = client_.Get(Target(version), oids);
    ASSERT_TRUE(values.has_value()) << "v" << version + 1;
    ASSERT_EQ(values->size(), oids.size());
    for (std::size_t i = 0; i < oids.size(); ++i) {
      EXPECT_EQ((*values)[i], cases[i].text) << oids[i] << " v" << version + 1;
    }
  }
}

// The agent sees what the OID text rules send: a trailing dot changes nothing, a leading dot makes
// another OID.
TEST_F(SnmpAgentTest, OidTextsAreSentByTheSuiteRules) {
  EXPECT_EQ(client_.Get(Target(1), {"1.3.6.1.2.1.1.4.0.", ".1.3.6.1.2.1.1.4.0"}),
            (std::vector<std::string>{"ops@example.net", ""}));
}

TEST_F(SnmpAgentTest, WrongCommunityGetsNoReply) {
  for (int version : {0, 1}) {
    EXPECT_FALSE(client_.Get(Target(version, "private", 300), {kContact, kName}).has_value());
    EXPECT_FALSE(client_.GetNext(Target(version, "private", 300), kContact).has_value());
  }
  EXPECT_FALSE(client_.GetOne(Target(0, "private", 300), kContact).has_value());
}

TEST_F(SnmpAgentTest, ClosedPortTimesOut) {
  const SnmpTarget closed{"127.0.0.1", "public", 1, 300, test::FreeUdpPort()};
  EXPECT_FALSE(client_.Get(closed, {kContact}).has_value());
  EXPECT_FALSE(client_.GetOne(closed, kContact).has_value());
  EXPECT_FALSE(client_.GetNext(closed, kContact).has_value());
  // The client stays usable for the agent that does answer.
  EXPECT_EQ(client_.GetOne(Target(0), kContact), "ops@example.net");
}

TEST_F(SnmpAgentTest, UnusableHostGivesNoReply) {
  const SnmpTarget bad{"not-an-address", "public", 1, 300, port_};
  EXPECT_FALSE(client_.Get(bad, {kContact}).has_value());
  EXPECT_FALSE(client_.GetOne(bad, kContact).has_value());
}

// GetOne is always SNMPv1: a Counter64 object cannot travel in SNMPv1, so the agent answers with
// noSuchName and the text is empty, while an SNMPv2c GET returns the counter's raw bytes.
TEST_F(SnmpAgentTest, GetOneIsAlwaysVersion1) {
  const std::string hcInOctets = "1.3.6.1.2.1.31.1.1.1.6.1";
  EXPECT_EQ(client_.GetOne(Target(1), hcInOctets), std::optional<std::string>(""));
  const auto counter = client_.Get(Target(1), {hcInOctets});
  ASSERT_TRUE(counter.has_value());
  EXPECT_FALSE(counter->front().empty());
  EXPECT_EQ(client_.GetOne(Target(1), kName), "vanta-test-agent");
  EXPECT_EQ(client_.GetOne(Target(1), kMissing), std::optional<std::string>(""));
}

TEST_F(SnmpAgentTest, GetNextWalksTheTree) {
  for (int version : {0, 1}) {
    SnmpTarget target = Target(version);
    EXPECT_EQ(client_.GetNext(target, "1.3.6.1.2.1.1.4"),
              (SnmpBinding{kContact, "ops@example.net", asn::kOctetString}));
    EXPECT_EQ(client_.GetNext(target, kContact),
              (SnmpBinding{kName, "vanta-test-agent", asn::kOctetString}));
    EXPECT_EQ(client_.GetNext(target, "1.3.6.1.4.1.99999"),
              (SnmpBinding{"1.3.6.1.4.1.99999.1.0", "-296", asn::kCounter}));
    EXPECT_EQ(client_.GetNext(target, "1.3.6.1.4.1.99999.4.0"),
              (SnmpBinding{"1.3.6.1.4.1.99999.5.0", "1.3.6.1.4.1.99999.77", asn::kObjectId}));
  }
  // Past the end: SNMPv2c answers endOfMibView; SNMPv1 answers noSuchName echoing the request.
  EXPECT_EQ(client_.GetNext(Target(1), "2.0"), (SnmpBinding{"2.0", "", 0x82}));
  EXPECT_EQ(client_.GetNext(Target(0), "2.0"), (SnmpBinding{"2.0", "", asn::kNull}));
}

// Polling runs many threads at once, each with its own sessions.
TEST_F(SnmpAgentTest, ConcurrentRequestsFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      NetSnmpClient client;
      for (int i = 0; i < 20; ++i) {
        if (client.Get(Target(i % 2), {kContact, kName}) ==
            std::vector<std::string>{"ops@example.net", "vanta-test-agent"}) {
          ++good;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, 8 * 20);
}

}  // namespace
}  // namespace vanta
