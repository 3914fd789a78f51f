// The Net-SNMP client's per-thread sessions when a thread talks to more agents than it may keep
// sessions for: the least recently used are closed and reopened on demand, every request still
// reaches its own agent, and the open descriptors stay within the bound. The process's descriptor
// limit is lowered first, so the bound is small (a 32nd of the limit) and no other test shares it.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/SnmpClient.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta {
namespace {

constexpr rlim_t kDescriptorLimit = 640;  // 20 sessions per thread
constexpr std::size_t kSessionsPerThread = kDescriptorLimit / 32;
constexpr int kLiveAgents = 40;
constexpr int kSilentAgents = 10;
const char* const kDescr = "1.3.6.1.2.1.1.1.0";

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST(SnmpSessionCache, MoreAgentsThanSessionsEachAnswerOnTheirOwnSession) {
  const rlimit limit{kDescriptorLimit, kDescriptorLimit};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  test::TempDir dir;
  std::ofstream(dir.path() / "device.snmprec") << kDescr << "|4|simulated device\n";
  sim::SimAgentProcess agent;
  ASSERT_TRUE(agent.Start(sim::SimAgentProcess::DefaultProgram(),
                          {"--data", (dir.path() / "device.snmprec").string(), "--first",
                           "127.2.0.1", "--count", std::to_string(kLiveAgents), "--port", "0"}));
  const std::uint16_t port = agent.Endpoints()[0].port;
  // Agents interleaved with addresses where nothing listens: a request sent on another agent's
  // session would get an answer where none may come, or none where one must.
  struct Target {
    SnmpTarget target;
    bool answers;
  };
  std::vector<Target> targets;
  for (int i = 0; i < kLiveAgents; ++i) {
    targets.push_back({SnmpTarget{agent.Endpoints()[i].address, "public", 1, 1000, port}, true});
    if (i % (kLiveAgents / kSilentAgents) == 0) {
      const std::string silent = "127.3.0." + std::to_string(i + 1);
      targets.push_back({SnmpTarget{silent, "public", 1, 50, port}, false});
    }
  }
  NetSnmpClient client;
  const std::size_t before = OpenDescriptors();
  // Round after round in the same order: with fewer sessions than agents every request after the
  // first round finds its session closed and opens it again.
  for (int round = 0; round < 3; ++round) {
    for (const Target& t : targets) {
      const auto values = client.Get(t.target, {kDescr});
      ASSERT_EQ(values.has_value(), t.answers) << t.target.host << " round " << round;
      if (values) {
        EXPECT_EQ(values->front(), "simulated device") << t.target.host;
      }
    }
    EXPECT_LE(OpenDescriptors(), before + kSessionsPerThread) << "round " << round;
  }
}

}  // namespace
}  // namespace vanta
