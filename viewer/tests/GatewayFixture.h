// snmpgate as a separate process polling a simulated device on loopback (127.0.0.2), for the
// viewer's tests: the device's counters move, one OID is missing and one is text.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/MainStructures.h"
#include "gateway/tests/GatewayProcess.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta::viewer::test {

inline constexpr int kHangGuardMs = 20000;  // ends a hung step; never judges speed

inline constexpr const char* kRecording =
    "1.3.6.1.2.1.1.1.0|4|Vanta test agent\n"
    "1.3.6.1.2.1.1.3.0|67:numeric|rate=100,initial=0\n"
    "1.3.6.1.2.1.2.2.1.5.1|66|10000000\n"
    "1.3.6.1.2.1.2.2.1.10.1|65:numeric|rate=250000,initial=0\n"
    "1.3.6.1.2.1.2.2.1.16.1|65:numeric|rate=125000,initial=0\n"
    "1.3.6.1.4.1.99999.1.0|4|OID not available\n"
    "1.3.6.1.4.1.99999.2.0|4|not a number\n";

// Items of the device, as the viewer names them.
inline const std::string kUpTime = "127-0-0-2.Normal_Tags.sysUpTime";
inline const std::string kSpeed = "127-0-0-2.Normal_Tags.ifSpeed";
inline const std::string kMissing = "127-0-0-2.Normal_Tags.missing";  // bad quality
inline const std::string kBadInt = "127-0-0-2.Normal_Tags.badint";    // out of service
inline const std::string kInOctets = "127-0-0-2.Normal_Tags.ifInOctets";
inline const std::string kUtilization = "127-0-0-2.Special_Tags.Link1_Utilization";

class GatewayFixture {
 public:
  GatewayFixture() : tree_(dir_.path()) {
    std::ofstream((dir_.path() / "agent.snmprec").string()) << kRecording;
    port_ = vanta::test::FreeUdpPort();
    StartAgent();
    tree_.ApplyToThisProcess();
    // A gateway that activation starts inherits this process's environment.
    setenv("VANTA_SNMP_PORT", std::to_string(port_).c_str(), 1);
  }

  // One device polled every 200 ms: integer OIDs (one that moves, one constant, one the device
  // does not have, a counter), a text OID, a link utilization and a trap item (a boolean).
  bool WriteConfiguration() {
    TDevices devices;
    if (!devices.Add("127.0.0.2", "public", '-', 200, 200, 50, true, 1, "agent")) return false;
    TDeviceInfo& d = *devices.ByIndex(0);
    bool ok = d.AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", true, 2, "") &&
              d.AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, "") &&
              d.AddOID("1.3.6.1.2.1.2.2.1.5.1", "ifSpeed", true, 2, "") &&
              d.AddOID("1.3.6.1.4.1.99999.1.0", "missing", true, 2, "") &&
              d.AddOID("1.3.6.1.4.1.99999.2.0", "badint", true, 2, "") &&
              d.AddOID("1.3.6.1.2.1.2.2.1.10.1", "ifInOctets", true, 2, "") &&
              d.AddTag("1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.2.2.1.16.1", "1.3.6.1.2.1.2.2.1.5.1",
                       kKindLinkUtilization, "Link1_Utilization", "", true, false, 5000, true) &&
              d.AddTag("", "", "", kKindGenericTrap, "Any_Trap", "", true, false, 5000, false);
    std::string reason;
    return ok && devices.SaveToFile(tree_.ConfigFile().string(), reason);
  }

  // The device restarts: its up-time and counters begin again at 0.
  bool RestartAgent() {
    agent_.Stop();
    return StartAgent();
  }

  bool StartGateway() {
    gateway_ = std::make_unique<vanta::test::Process>(
        std::vector<std::string>{tree_.Program().string()},
        tree_.Environment({"VANTA_SNMP_PORT=" + std::to_string(port_)}), dir_.path() / "gateway.log");
    return vanta::test::WaitUntil([&] {
      return std::filesystem::exists(tree_.ServerSocket()) || !gateway_->Running();
    }, kHangGuardMs) && gateway_->Running();
  }

  // Registers the gateway in the tree's registry, so that connecting starts it.
  bool RegisterGateway() { return Gatectl({}, {tree_.Program().string(), "/RegServer"}).status == 0; }

  vanta::test::RunResult Gatectl(const std::vector<std::string>& args,
                                 std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {std::string(std::getenv("VANTA_BIN_DIR")) + "/gatectl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vanta::test::RunToEnd(argv, tree_.Environment({"VANTA_SNMP_PORT=" + std::to_string(port_)}),
                                 dir_.path() / ("run" + std::to_string(++runs_) + ".log"), kHangGuardMs);
  }

  vanta::test::Process* Gateway() { return gateway_.get(); }
  const vanta::test::GatewayTree& Tree() const { return tree_; }
  const std::filesystem::path& Dir() const { return dir_.path(); }

 private:
  bool StartAgent() {
    return agent_.Start(sim::SimAgentProcess::DefaultProgram(),
                        {"--data", (dir_.path() / "agent.snmprec").string(), "--endpoint",
                         "127.0.0.2:" + std::to_string(port_)});
  }

  vanta::test::TempDir dir_;
  vanta::test::GatewayTree tree_;
  std::uint16_t port_ = 0;
  sim::SimAgentProcess agent_;
  std::unique_ptr<vanta::test::Process> gateway_;
  int runs_ = 0;
};

}  // namespace vanta::viewer::test
