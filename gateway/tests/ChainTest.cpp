// The whole chain in separate processes: simulated devices -> snmpgate -> clients over the
// remoting layer (gatectl, and OPC clients in this test process).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/Constants.h"
#include "common/MainStructures.h"
#include "gateway/tests/GatewayProcess.h"
#include "opc/OpcDa.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Text.h"
#include "platform/rpc/Rpc.h"
#include "platform/service/Service.h"
#include "remote/ServerCommand.h"
#include "snmp/tests/Peers.h"
#include "snmp/tests/TrapMessages.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta {
namespace {

using test::GatewayTree;
using test::Process;
using test::TempDir;

constexpr int kHangGuardMs = 20000;  // ends a hung step; never judges speed

constexpr const char* kRecording =
    "1.3.6.1.2.1.1.1.0|4|Vanta test agent\n"
    "1.3.6.1.2.1.1.3.0|67:numeric|rate=100,initial=0\n"
    "1.3.6.1.2.1.2.2.1.5.1|66|10000000\n"
    "1.3.6.1.2.1.2.2.1.10.1|65:numeric|rate=250000,initial=0\n"
    "1.3.6.1.2.1.2.2.1.16.1|65:numeric|rate=125000,initial=0\n"
    "1.3.6.1.4.1.99999.1.0|4|OID not available\n"
    "1.3.6.1.4.1.99999.2.0|4|not a number\n"
    // Values that are bytes: NUL, tab, LF, CR, backslash, DEL, a C1 control, 0xE9 and 0xFF; a
    // Latin-1 name; an Opaque that wraps a float (10.0); a Counter64 of 0xE9FF.
    "1.3.6.1.4.1.99999.3.0|4x|00090a0d5c7f85e9ff\n"
    "1.3.6.1.4.1.99999.4.0|4x|436166e9\n"
    "1.3.6.1.4.1.99999.5.0|68x|9f780441200000\n"
    "1.3.6.1.4.1.99999.6.0|70|59903\n";

// The binary values above as the device sends them, and as `gatectl read` writes them.
struct BinaryValue {
  const char* oid;
  const char* name;
  std::string bytes;
  std::string field;
};
const BinaryValue kBinaryValues[] = {
    {"1.3.6.1.4.1.99999.3.0", "mac", std::string("\x00\x09\x0a\x0d\x5c\x7f\x85\xe9\xff", 9),
     "\\x00\\t\\n\\r\\\\\\x7f\\x85\u00e9\u00ff"},
    {"1.3.6.1.4.1.99999.4.0", "name", "Caf\xe9", "Caf\u00e9"},
    {"1.3.6.1.4.1.99999.5.0", "float", std::string("\x9f\x78\x04\x41\x20\x00\x00", 7),
     "\\x9fx\\x04A \\x00\\x00"},
    {"1.3.6.1.4.1.99999.6.0", "hcOctets", std::string("\x00\xe9\xff", 3), "\\x00\u00e9\u00ff"},
};

std::vector<std::string> BinaryItems() {
  std::vector<std::string> items;
  for (const BinaryValue& v : kBinaryValues) {
    items.push_back(std::string("127-0-0-2.Normal_Tags.") + v.name);
  }
  return items;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

int CountEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n - 2;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

class GatewayChain : public ::testing::Test {
 protected:
  GatewayChain() : tree_(dir_.path()) {}

  void SetUp() override {
    std::ofstream((dir_.path() / "agent.snmprec").string()) << kRecording;
    port_ = test::FreeUdpPort();
    StartAgent();
    tree_.ApplyToThisProcess();
  }
  void TearDown() override { gateway_.reset(); }

  // The simulated devices 127.0.0.2 and 127.0.0.3, with `extra` arguments for the agent.
  void StartAgent(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--data", (dir_.path() / "agent.snmprec").string(),
                                     "--endpoint", "127.0.0.2:" + std::to_string(port_),
                                     "--endpoint", "127.0.0.3:" + std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(agent_.Start(sim::SimAgentProcess::DefaultProgram(), args));
  }

  // Two devices: 127.0.0.2 with four OIDs (the first filtered), a link utilization and a trap
  // item; 127.0.0.3 with its scan off and nothing published.
  void WriteConfiguration(std::uint32_t refreshRate = 200) {
    TDevices devices;
    ASSERT_TRUE(devices.Add("127.0.0.2", "public", '-', 200, refreshRate, 50, true, 1, "agent"));
    ASSERT_TRUE(devices.Add("127.0.0.3", "public", '-', 200, refreshRate, 50, false, 1, "off"));
    TDeviceInfo& d = *devices.ByIndex(0);
    d.TrapHoldTime = 1500;
    ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", true, 2, ""));
    d.OIDByIndex(0)->FilterEnabled = true;
    ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, ""));
    ASSERT_TRUE(d.AddOID("1.3.6.1.4.1.99999.1.0", "missing", true, 1, ""));
    ASSERT_TRUE(d.AddOID("1.3.6.1.4.1.99999.2.0", "badint", true, 2, ""));
    ASSERT_TRUE(d.AddTag("1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.2.2.1.16.1",
                         "1.3.6.1.2.1.2.2.1.5.1", kKindLinkUtilization, "Link1_Utilization", "",
                         true, false, 5000, true));
    ASSERT_TRUE(d.AddTag("", "", "", kKindGenericTrap, "Any_Trap", "", true, false, 5000, false));
    std::string reason;
    ASSERT_TRUE(devices.SaveToFile(tree_.ConfigFile().string(), reason)) << reason;
  }

  // One device, 127.0.0.2 over SNMPv2c: sysUpTime (moves at every poll) and the binary values as
  // String items.
  void WriteBinaryConfiguration() {
    TDevices devices;
    ASSERT_TRUE(devices.Add("127.0.0.2", "public", '-', 200, 200, 50, true, 1, "binary"));
    TDeviceInfo& d = *devices.ByIndex(0);
    ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", true, 2, ""));
    for (const BinaryValue& v : kBinaryValues) ASSERT_TRUE(d.AddOID(v.oid, v.name, true, 1, ""));
    std::string reason;
    ASSERT_TRUE(devices.SaveToFile(tree_.ConfigFile().string(), reason)) << reason;
  }

  // The gateway, started through `wrapper` (a program and its arguments) when one is given.
  void StartGateway(const std::vector<std::string>& extraEnv = {},
                    const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> env = {"VANTA_SNMP_PORT=" + std::to_string(port_)};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv = wrapper;
    argv.push_back(tree_.Program().string());
    gateway_ = std::make_unique<Process>(argv, tree_.Environment(env), dir_.path() / "gateway.log");
    ASSERT_TRUE(test::WaitUntil([&] {
      return std::filesystem::exists(tree_.ServerSocket()) || !gateway_->Running();
    }, kHangGuardMs));
    ASSERT_TRUE(gateway_->Running()) << gateway_->Output();
  }

  test::RunResult Gatectl(const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = {std::string(std::getenv("VANTA_BIN_DIR")) + "/gatectl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunToEnd(argv, tree_.Environment(extraEnv),
                          dir_.path() / ("gatectl" + std::to_string(++runs_) + ".log"),
                          kHangGuardMs);
  }

  std::string TrapPort() const {
    for (const std::string& e : tree_.Environment()) {
      if (e.starts_with("VANTA_TRAP_PORT=")) return e.substr(16);
    }
    return {};
  }

  // A real agent's trap (enterprise-specific 17) from the device 127.0.0.2, sent with snmptrap.
  void SendTrap() {
    int status = -1;
    test::RunAndCapture({"/usr/bin/snmptrap", "-v", "1", "-c", "public", "127.0.0.1:" + TrapPort(),
                         "1.3.6.1.4.1.99999", "127.0.0.2", "6", "17", "0"},
                        &status);
    ASSERT_EQ(status, 0);
  }

  // `gatectl watch` of one item, running until the test ends it; returns once it has printed.
  std::unique_ptr<Process> StartWatch(const std::string& item = "127-0-0-2.Normal_Tags.sysUpTime") {
    auto watch = std::make_unique<Process>(
        std::vector<std::string>{std::string(std::getenv("VANTA_BIN_DIR")) + "/gatectl", "watch",
                                 "--rate", "50", item},
        tree_.Environment(), dir_.path() / "watch.log");
    EXPECT_TRUE(test::WaitUntil([&] {
      return watch->Output().find("127-0-0-2") != std::string::npos || !watch->Running();
    }, kHangGuardMs)) << watch->Output();
    return watch;
  }

  // The first client builds the address space and polling starts; until the first poll the
  // items read "not connected".
  void WaitForFirstPoll() {
    const std::string item = "127-0-0-2.Normal_Tags.sysDescr";
    ASSERT_TRUE(test::WaitUntil([&] { return Read({item})[item][1] == "good"; }, kHangGuardMs));
  }

  // item ID -> its fields (value, quality name, quality number, time) from `gatectl read`.
  std::map<std::string, std::vector<std::string>> Read(const std::vector<std::string>& items) {
    std::vector<std::string> args = {"read"};
    args.insert(args.end(), items.begin(), items.end());
    std::map<std::string, std::vector<std::string>> result;
    for (const std::string& line : Lines(Gatectl(args).output)) {
      std::vector<std::string> f = Fields(line);
      if (f.size() == 5) result[f[0]] = {f[1], f[2], f[3], f[4]};
    }
    return result;
  }

  TempDir dir_;
  GatewayTree tree_;
  std::uint16_t port_ = 0;
  sim::SimAgentProcess agent_;
  std::unique_ptr<Process> gateway_;
  int runs_ = 0;
};

TEST_F(GatewayChain, AddressSpaceOverTheWire) {
  WriteConfiguration();
  StartGateway();
  const test::RunResult browse = Gatectl({"browse", "--flat"});
  ASSERT_EQ(browse.status, 0) << browse.output;
  // The flat list comes in node order: the device items from 7, then the OIDs (each with its
  // filtered twin), the tags, the second device's items and the two server items.
  const std::vector<std::string> expected = {
      "127-0-0-2.Device Scan Active",
      "127-0-0-2.Average Device Response Time",
      "127-0-0-2.Estimated Device SNMP Data Flow (Bytes/Sec)",
      "127-0-0-2.Estimated Device Percent SNMP Link Utilization (10Mbps link)",
      "127-0-0-2.Normal_Tags.sysUpTime",
      "127-0-0-2.Normal_Tags.sysUpTime_Filtered",
      "127-0-0-2.Normal_Tags.sysDescr",
      "127-0-0-2.Normal_Tags.missing",
      "127-0-0-2.Normal_Tags.badint",
      "127-0-0-2.Special_Tags.Link1_Utilization",
      "127-0-0-2.Special_Tags.Any_Trap",
      "127-0-0-3.Device Scan Active",
      "127-0-0-3.Average Device Response Time",
      "127-0-0-3.Estimated Device SNMP Data Flow (Bytes/Sec)",
      "127-0-0-3.Estimated Device Percent SNMP Link Utilization (10Mbps link)",
      "Estimated Server SNMP Data Flow (Bytes/Sec)",
      "Estimated Server Percent SNMP Link Utilization (10Mbps link)",
  };
  EXPECT_EQ(Lines(browse.output), expected);

  const test::RunResult tree = Gatectl({"browse"});
  EXPECT_NE(tree.output.find("127-0-0-2/\n  Normal_Tags/\n    sysUpTime\n"), std::string::npos)
      << tree.output;

  // 6 OIDs-or-tags-weighted figures: (35 x 4 + 70 x 2) per 200 ms = 1400 bytes/s.
  const auto values = Read({"127-0-0-2.Estimated Device SNMP Data Flow (Bytes/Sec)"});
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.begin()->second[0], "1400");
}

TEST_F(GatewayChain, ValuesQualitiesAndTimeStamps) {
  WriteConfiguration();
  StartGateway();
  const std::vector<std::string> items = {
      "127-0-0-2.Normal_Tags.sysDescr", "127-0-0-2.Normal_Tags.missing",
      "127-0-0-2.Normal_Tags.badint",   "127-0-0-2.Device Scan Active",
      "127-0-0-3.Device Scan Active",   "127-0-0-2.Normal_Tags.sysUpTime"};
  std::map<std::string, std::vector<std::string>> v;
  ASSERT_TRUE(test::WaitUntil([&] {
    v = Read(items);
    return v.size() == items.size() && v["127-0-0-2.Normal_Tags.sysDescr"][2] == "192";
  }, kHangGuardMs));
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.sysDescr"][0], "Vanta test agent");
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.missing"][1], "bad");
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.missing"][2], "0");
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.badint"][1], "out of service");
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.badint"][2], "28");
  EXPECT_EQ(v["127-0-0-2.Device Scan Active"][0], "True");
  EXPECT_EQ(v["127-0-0-3.Device Scan Active"][0], "False");
  EXPECT_EQ(v["127-0-0-3.Device Scan Active"][1], "good");
  // ISO 8601 local time: yyyy-mm-ddThh:nn:ss.zzz
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.sysUpTime"][3].size(), 23u);
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.sysUpTime"][3][10], 'T');

  // Switched off through the command interface: not connected at once.
  ASSERT_EQ(Gatectl({"disable", "127.0.0.2"}).status, 0);
  v = Read({"127-0-0-2.Normal_Tags.sysDescr"});
  EXPECT_EQ(v["127-0-0-2.Normal_Tags.sysDescr"][1], "not connected");
  const test::RunResult status = Gatectl({"status"});
  EXPECT_NE(status.output.find("activeDevices\t0\n"), std::string::npos) << status.output;
  ASSERT_EQ(Gatectl({"enable", "0"}).status, 0);
  EXPECT_NE(Gatectl({"status"}).output.find("activeDevices\t1\n"), std::string::npos);
  EXPECT_EQ(Gatectl({"disable", "127.0.0.9"}).status, 1) << "no such device";
}

TEST_F(GatewayChain, SubscriptionFollowsThePolls) {
  WriteConfiguration();
  StartGateway();
  WaitForFirstPoll();
  const test::RunResult watch = Gatectl({"watch", "--rate", "100", "--count", "4",
                                         "127-0-0-2.Normal_Tags.sysUpTime"});
  ASSERT_EQ(watch.status, 0) << watch.output;
  const std::vector<std::string> lines = Lines(watch.output);
  ASSERT_GE(lines.size(), 4u);
  // Every report is a new poll: a new value with a new time stamp.
  std::vector<std::string> times;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Fields(line);
    ASSERT_EQ(f.size(), 5u) << line;
    if (f[2] != "good") continue;  // the first report may precede the first poll
    if (!times.empty()) {
      EXPECT_GT(f[4], times.back());
    }
    times.push_back(f[4]);
  }
  EXPECT_GE(times.size(), 3u);
}

// The item is followed by a subscription, which reports every change: True lasts only the hold
// time, which can be shorter than it takes a new client to start and read (in a sanitizer build a
// `gatectl read` takes seconds), so reads could miss it.
TEST_F(GatewayChain, TrapTurnsItsItemTrueAndBackAfterTheHoldTime) {
  WriteConfiguration();
  StartGateway();
  const std::string item = "127-0-0-2.Special_Tags.Any_Trap";
  const auto watch = StartWatch(item);
  // The values reported so far, from the first good one on.
  auto values = [&] {
    std::vector<std::string> seen;
    for (const std::string& line : Lines(watch->Output())) {
      const std::vector<std::string> f = Fields(line);
      if (f.size() == 5 && f[0] == item && (f[2] == "good" || !seen.empty())) seen.push_back(f[1]);
    }
    return seen;
  };
  ASSERT_TRUE(test::WaitUntil([&] { return !values().empty(); }, kHangGuardMs)) << watch->Output();
  ASSERT_EQ(values(), std::vector<std::string>{"False"}) << watch->Output();
  SendTrap();
  const std::vector<std::string> cycle = {"False", "True", "False"};
  EXPECT_TRUE(test::WaitUntil([&] { return values().size() >= cycle.size(); }, kHangGuardMs))
      << watch->Output();
  EXPECT_EQ(values(), cycle) << watch->Output();
}

// Every datagram on the trap port is counted, and so are those dropped as malformed and those
// dropped for an OID no real agent can send; `gatectl status` shows the three figures.
TEST_F(GatewayChain, StatusCountsTrapsReceivedAndDropped) {
  WriteConfiguration();
  StartGateway();
  std::string output;
  auto statusShows = [&](const std::string& line) {
    return test::WaitUntil([&] {
      output = Gatectl({"status"}).output;
      return output.find(line) != std::string::npos;
    }, kHangGuardMs);
  };
  SendTrap();  // once it is counted, the listener is bound and nothing sent is lost
  ASSERT_TRUE(statusShows("trapsReceived\t1\n")) << output;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(TrapPort())));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  test::TrapSpec forged;
  std::string oid = "1.3.6.1.4.1.99999";
  while (oid.size() < 60000) oid += ".1";
  forged.bindings = {test::Binding(oid, test::IntTlv(asn::kInteger, 1))};
  for (const std::string& datagram : {std::string("not a trap"), test::TrapMessage(forged)}) {
    ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  close(fd);
  SendTrap();
  ASSERT_TRUE(statusShows("trapsReceived\t4\n")) << output;
  EXPECT_NE(output.find("trapsMalformed\t1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("trapsOverBounds\t1\n"), std::string::npos) << output;
  const std::string json = Gatectl({"status", "--json"}).output;
  EXPECT_NE(json.find("\"trapsReceived\": 4"), std::string::npos) << json;
  EXPECT_NE(json.find("\"trapsMalformed\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"trapsOverBounds\": 1"), std::string::npos) << json;
}

// The capabilities the service unit leaves the gateway, as setpriv's bounding-set list.
std::string UnitBoundingSet() {
  const std::string text = service::UnitText("/opt/vanta/bin/snmpgate", {}, {});
  const std::string key = "CapabilityBoundingSet=";
  const std::size_t at = text.find(key) + key.size();
  std::istringstream names(text.substr(at, text.find('\n', at) - at));
  std::string list = "-all";
  for (std::string name; names >> name;) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    list += ",+" + name.substr(std::string_view("cap_").size());
  }
  return list;
}

// The service runs as root with only the capabilities its unit leaves it, and the configuration
// file belongs to whoever wrote it, readable by its owner alone: the gateway must still load it.
TEST_F(GatewayChain, SandboxedServiceReadsAConfigurationAnotherUserOwns) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || !std::filesystem::exists(kSetpriv)) GTEST_SKIP() << "needs root and setpriv";
  WriteConfiguration();
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chown(tree_.ConfigFile().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(std::filesystem::status(tree_.ConfigFile()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  StartGateway({}, {kSetpriv, "--no-new-privs", "--bounding-set=" + UnitBoundingSet()});
  const std::vector<std::string> items = Lines(Gatectl({"browse", "--flat"}).output);
  EXPECT_EQ(items.size(), 17u);
  EXPECT_NE(items, std::vector<std::string>{kNoConfigurationItem});
}

// An OPC client in this process: a server object with a shutdown sink and an active group.
class ShutdownSink final : public com::ComObject<ShutdownSink, IOPCShutdown> {
 public:
  STDMETHOD(ShutdownRequest)(LPCWSTR reason) override {
    std::lock_guard lock(mutex_);
    reasons_.push_back(com::WideToUtf8(reason));
    return S_OK;
  }
  std::vector<std::string> Reasons() {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> reasons_;
};

// What a read or a data change carried for one item, copied out of the arrays the remoting layer
// frees: a string value in full (it may hold NUL characters), any other value as its text.
struct ItemState {
  std::wstring value;
  WORD quality = 0;
  std::uint64_t time = 0;
};

ItemState StateOf(const VARIANT& value, WORD quality, const FILETIME& time) {
  ItemState state{{}, quality, (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime};
  com::Variant text;
  if (SUCCEEDED(VariantChangeType(text.Get(), &value, 0, VT_BSTR))) {
    state.value.assign(text->bstrVal == nullptr ? L"" : text->bstrVal, SysStringLen(text->bstrVal));
  }
  return state;
}

// A data-change sink that keeps every item's reports in order, by client handle.
class ChangeSink final : public com::ComObject<ChangeSink, IOPCDataCallback> {
 public:
  STDMETHOD(OnDataChange)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE* handles,
                          VARIANT* values, WORD* qualities, FILETIME* times, HRESULT*) override {
    std::lock_guard lock(mutex_);
    for (DWORD i = 0; i < count; ++i) {
      reports_[handles[i]].push_back(StateOf(values[i], qualities[i], times[i]));
    }
    return S_OK;
  }
  STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                            WORD*, FILETIME*, HRESULT*) override {
    return S_OK;
  }
  STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

  std::vector<ItemState> Reports(OPCHANDLE item) {
    std::lock_guard lock(mutex_);
    return reports_[item];
  }

 private:
  std::mutex mutex_;
  std::map<OPCHANDLE, std::vector<ItemState>> reports_;
};

struct Client {
  com::ComPtr<IOPCServer> server;
  com::ComPtr<IOPCItemMgt> group;
  com::ComPtr<ShutdownSink> sink = ShutdownSink::Create();
  std::vector<OPCHANDLE> handles;  // server handles; the client handles are the positions

  HRESULT Connect(const std::string& itemId) { return Connect(std::vector<std::string>{itemId}); }

  HRESULT Connect(const std::vector<std::string>& itemIds) {
    IOPCServer* raw = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IOPCServer, reinterpret_cast<void**>(&raw));
    if (FAILED(hr)) return hr;
    server = com::Adopt(raw);
    auto container = server.As<IConnectionPointContainer>();
    com::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!container || FAILED(hr = container->FindConnectionPoint(IID_IOPCShutdown,
                                                                 point.ReleaseAndGetAddressOf())) ||
        FAILED(hr = point->Advise(sink->UnknownOf(), &cookie))) {
      return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    IUnknown* unknown = nullptr;
    hr = server->AddGroup(L"chain", TRUE, 100, 1, nullptr, nullptr, 0, &handle, &revised,
                          IID_IOPCItemMgt, &unknown);
    if (FAILED(hr)) return hr;
    group = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
    std::vector<std::wstring> ids;
    for (const std::string& id : itemIds) ids.push_back(com::Utf8ToWide(id));
    std::vector<OPCITEMDEF> defs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      defs.push_back({nullptr, ids[i].data(), TRUE, static_cast<OPCHANDLE>(i), 0, nullptr,
                      VT_EMPTY, 0});
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    hr = group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
    if (SUCCEEDED(hr)) {
      for (std::size_t i = 0; i < defs.size(); ++i) {
        if (FAILED(errors[i])) hr = errors[i];
        handles.push_back(results[i].hServer);
      }
      CoTaskMemFree(results);
      CoTaskMemFree(errors);
    }
    return hr;
  }

  // Sends the group's data changes to `changes`.
  HRESULT AdviseChanges(ChangeSink& changes) {
    auto container = group.As<IConnectionPointContainer>();
    com::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    HRESULT hr = E_NOINTERFACE;
    if (!container ||
        FAILED(hr = container->FindConnectionPoint(IID_IOPCDataCallback,
                                                   point.ReleaseAndGetAddressOf()))) {
      return hr;
    }
    return point->Advise(changes.UnknownOf(), &cookie);
  }

  // Every item read from the device, in the order they were added.
  std::vector<ItemState> Read() {
    std::vector<ItemState> states;
    auto io = group.As<IOPCSyncIO>();
    OPCITEMSTATE* read = nullptr;
    HRESULT* errors = nullptr;
    if (!io || FAILED(io->Read(OPC_DS_DEVICE, static_cast<DWORD>(handles.size()), handles.data(),
                               &read, &errors))) {
      ADD_FAILURE() << "Read failed";
      return states;
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
      states.push_back(StateOf(read[i].vDataValue, read[i].wQuality, read[i].ftTimeStamp));
      VariantClear(&read[i].vDataValue);
    }
    CoTaskMemFree(read);
    CoTaskMemFree(errors);
    return states;
  }

  // Reads until every item has a good value (until the device's first poll); empty when none came.
  std::vector<ItemState> ReadOncePolled() {
    std::vector<ItemState> states;
    const bool polled = test::WaitUntil([&] {
      states = Read();
      return std::all_of(states.begin(), states.end(),
                         [](const ItemState& s) { return s.quality == OPC_QUALITY_GOOD; });
    }, kHangGuardMs);
    return polled ? states : std::vector<ItemState>();
  }
};

// Every byte of a value reaches the clients as the character of the same value: OPC clients over
// the remoting layer, `gatectl read` (control characters escaped, one value one field) and
// `gatectl read --json` (the exact characters).
TEST_F(GatewayChain, BinaryValuesKeepEveryByte) {
  WriteBinaryConfiguration();
  StartGateway();
  const std::vector<std::string> items = BinaryItems();
  Client client;
  ASSERT_EQ(client.Connect(items), S_OK);
  const std::vector<ItemState> states = client.ReadOncePolled();
  ASSERT_EQ(states.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(states[i].value, com::Latin1ToWide(kBinaryValues[i].bytes)) << items[i];
  }

  std::vector<std::string> args = {"read"};
  args.insert(args.end(), items.begin(), items.end());
  const test::RunResult text = Gatectl(args);
  ASSERT_EQ(text.status, 0) << text.output;
  const std::vector<std::string> lines = Lines(text.output);
  ASSERT_EQ(lines.size(), items.size()) << text.output;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    ASSERT_EQ(f.size(), 5u) << lines[i];
    EXPECT_EQ(f[0], items[i]);
    EXPECT_EQ(f[1], kBinaryValues[i].field) << items[i];
  }

  args.insert(args.begin() + 1, "--json");
  const test::RunResult json = Gatectl(args);
  ASSERT_EQ(json.status, 0) << json.output;
  const std::vector<std::string> records = Lines(json.output);
  ASSERT_EQ(records.size(), items.size()) << json.output;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto record = nlohmann::json::parse(records[i]);
    EXPECT_EQ(record["item"], items[i]);
    EXPECT_EQ(com::Utf8ToWide(record["value"].get<std::string>()),
              com::Latin1ToWide(kBinaryValues[i].bytes))
        << records[i];
  }
}

// A value that did not change keeps the time stamp of the poll that brought it, and is reported
// once, however many polls bring the same bytes again.
TEST_F(GatewayChain, UnchangedBinaryValuesKeepTheirTimeStamp) {
  WriteBinaryConfiguration();
  StartGateway();
  std::vector<std::string> items = BinaryItems();
  items.insert(items.begin(), "127-0-0-2.Normal_Tags.sysUpTime");
  Client client;
  ASSERT_EQ(client.Connect(items), S_OK);
  auto changes = ChangeSink::Create();
  ASSERT_EQ(client.AdviseChanges(*changes), S_OK);
  const auto goodReports = [&](OPCHANDLE item) {
    const std::vector<ItemState> reports = changes->Reports(item);
    return std::count_if(reports.begin(), reports.end(),
                         [](const ItemState& s) { return s.quality == OPC_QUALITY_GOOD; });
  };
  const std::vector<ItemState> first = client.ReadOncePolled();
  ASSERT_EQ(first.size(), items.size());

  // sysUpTime moves at every poll: three more reports of it are three more polls.
  const auto polled = goodReports(0);
  ASSERT_TRUE(test::WaitUntil([&] { return goodReports(0) >= polled + 3; }, kHangGuardMs));
  const std::vector<ItemState> later = client.Read();
  EXPECT_GT(later[0].time, first[0].time);
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(later[i].value, first[i].value) << items[i];
    EXPECT_EQ(later[i].time, first[i].time) << items[i];
    EXPECT_EQ(goodReports(static_cast<OPCHANDLE>(i)), 1) << items[i];
  }
}

// A gateway stopped while a client holds a server object and a subscribed group ends in order:
// the remoting layer lets the clients' objects go and ends their calls before the engine goes,
// and the process returns from main with no memory lost. The leak check is valgrind's (a definite
// leak or a memory error ends the program with status 99), or in a sanitizer build the
// sanitizer's own, which runs as the program returns.
TEST_F(GatewayChain, StopsWithAClientConnectedAndLosesNoMemory) {
  WriteBinaryConfiguration();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  StartGateway();
#else
  StartGateway({}, {"/usr/bin/valgrind", "--quiet", "--leak-check=full",
                    "--errors-for-leak-kinds=definite", "--error-exitcode=99"});
#endif
  Client client;
  ASSERT_EQ(client.Connect("127-0-0-2.Normal_Tags.sysUpTime"), S_OK);
  auto changes = ChangeSink::Create();
  ASSERT_EQ(client.AdviseChanges(*changes), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return !changes->Reports(0).empty(); }, kHangGuardMs));

  gateway_->Signal(SIGTERM);
  EXPECT_EQ(gateway_->WaitForExit(3 * kHangGuardMs), 0) << gateway_->Output();
  EXPECT_EQ(rpc::ConnectionStatus(client.server.Get()), RPC_E_DISCONNECTED);
}

// A device that stops answering: its OID items and statistical tags read quality comm failure
// with the values it last sent, so a dead link never reads as 0 % utilised; subscribers hear of it
// once. Its trap item, which polls do not feed, stays good. Answering again makes them good.
TEST_F(GatewayChain, ADeviceThatStopsAnsweringReadsCommFailureWithItsLastValues) {
  WriteConfiguration();
  StartGateway();
  const std::vector<std::string> items = {"127-0-0-2.Normal_Tags.sysDescr",
                                          "127-0-0-2.Normal_Tags.sysUpTime",
                                          "127-0-0-2.Special_Tags.Link1_Utilization"};
  Client client;
  ASSERT_EQ(client.Connect(items), S_OK);
  auto changes = ChangeSink::Create();
  ASSERT_EQ(client.AdviseChanges(*changes), S_OK);
  const auto allOf = [](const std::vector<ItemState>& states, WORD quality) {
    return !states.empty() && std::all_of(states.begin(), states.end(), [&](const ItemState& s) {
      return s.quality == quality;
    });
  };
  // The link carries 250000 octets/s in on 10 Mbit/s: 20 % once a rate is known.
  std::vector<ItemState> states;
  ASSERT_TRUE(test::WaitUntil([&] {
    states = client.Read();
    return allOf(states, OPC_QUALITY_GOOD) && states[2].value != L"0";
  }, kHangGuardMs));
  const std::wstring uptimeBefore = states[1].value;

  agent_.Stop();
  ASSERT_TRUE(test::WaitUntil([&] {
    states = client.Read();
    return allOf(states, OPC_QUALITY_COMM_FAILURE);
  }, kHangGuardMs));
  EXPECT_EQ(states[0].value, L"Vanta test agent");
  EXPECT_GE(std::stol(states[1].value), std::stol(uptimeBefore));
  EXPECT_GT(std::stol(states[2].value), 0);
  // Polls go on meanwhile; none of them changes what the items say.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::vector<ItemState> later = client.Read();
  ASSERT_EQ(later.size(), states.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(later[i].value, states[i].value) << items[i];
    EXPECT_EQ(later[i].quality, OPC_QUALITY_COMM_FAILURE) << items[i];
    EXPECT_EQ(later[i].time, states[i].time) << items[i];
    const std::vector<ItemState> reports = changes->Reports(static_cast<OPCHANDLE>(i));
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const ItemState& s) {
                return s.quality == OPC_QUALITY_COMM_FAILURE;
              }), 1) << items[i];
  }
  const auto text = Read({items[0], "127-0-0-2.Special_Tags.Any_Trap"});
  EXPECT_EQ(text.at(items[0]), (std::vector<std::string>{"Vanta test agent", "comm failure", "24",
                                                         text.at(items[0])[3]}));
  EXPECT_EQ(text.at("127-0-0-2.Special_Tags.Any_Trap")[1], "good");

  StartAgent();
  EXPECT_TRUE(test::WaitUntil([&] { return allOf(client.Read(), OPC_QUALITY_GOOD); },
                              kHangGuardMs));
}

TEST_F(GatewayChain, ReloadWhileSubscribed) {
  WriteConfiguration();
  StartGateway();
  Client client;
  ASSERT_EQ(client.Connect("127-0-0-2.Normal_Tags.sysDescr"), S_OK);
  EXPECT_NE(Gatectl({"status"}).output.find("groups\t1\n"), std::string::npos);

  // The new configuration publishes the second device's address as well.
  TDevices devices;
  std::string reason;
  ASSERT_TRUE(devices.LoadFromFile(tree_.ConfigFile().string(), reason)) << reason;
  ASSERT_TRUE(devices.ByIndex(1)->AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, ""));
  ASSERT_TRUE(devices.SaveToFile(tree_.ConfigFile().string(), reason)) << reason;

  ASSERT_EQ(Gatectl({"reload"}).status, 0);
  ASSERT_FALSE(client.sink->Reasons().empty());
  EXPECT_EQ(client.sink->Reasons()[0], "Terminated by User.");
  // The group is gone: its calls fail, and the server counts none.
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  std::wstring id = L"127-0-0-2.Normal_Tags.sysDescr";
  OPCITEMDEF def{nullptr, id.data(), TRUE, 2, 0, nullptr, VT_EMPTY, 0};
  EXPECT_TRUE(FAILED(client.group->AddItems(1, &def, &results, &errors)));
  EXPECT_NE(Gatectl({"status"}).output.find("groups\t0\n"), std::string::npos);
  const std::string flat = Gatectl({"browse", "--flat"}).output;
  EXPECT_NE(flat.find("127-0-0-3.Normal_Tags.sysDescr\n"), std::string::npos) << flat;

  // SIGHUP reloads the same way.
  const std::size_t before = client.sink->Reasons().size();
  gateway_->Signal(SIGHUP);
  EXPECT_TRUE(test::WaitUntil([&] { return client.sink->Reasons().size() > before; },
                              kHangGuardMs));
}

// A client that answers the shutdown request the usual way: it lets its server object go and
// connects again at once, from inside the callback, looking for an item of the new configuration.
class ReconnectingClient final : public com::ComObject<ReconnectingClient, IOPCShutdown> {
 public:
  explicit ReconnectingClient(std::string newItem) : newItem_(std::move(newItem)) {}

  HRESULT Connect() {
    IOPCItemProperties* raw = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_OPCDataAccess20, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IOPCItemProperties, reinterpret_cast<void**>(&raw));
    if (FAILED(hr)) return hr;
    com::ComPtr<IOPCItemProperties> server = com::Adopt(raw);
    auto container = server.As<IConnectionPointContainer>();
    com::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!container || FAILED(hr = container->FindConnectionPoint(IID_IOPCShutdown,
                                                                 point.ReleaseAndGetAddressOf())) ||
        FAILED(hr = point->Advise(UnknownOf(), &cookie))) {
      return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    std::lock_guard lock(mutex_);
    server_ = std::move(server);
    return S_OK;
  }
  void Disconnect() {
    std::lock_guard lock(mutex_);
    server_ = nullptr;
  }

  STDMETHOD(ShutdownRequest)(LPCWSTR) override {
    Disconnect();
    const HRESULT hr = Connect();
    std::lock_guard lock(mutex_);
    sawNewItem_.push_back(SUCCEEDED(hr) && Knows(*server_));
    return S_OK;
  }
  std::vector<bool> SawNewItem() {
    std::lock_guard lock(mutex_);
    return sawNewItem_;
  }

 private:
  bool Knows(IOPCItemProperties& server) {
    std::wstring id = com::Utf8ToWide(newItem_);
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    return server.QueryAvailableProperties(id.data(), &count, &ids, &descriptions, &types) == S_OK;
  }

  const std::string newItem_;
  std::mutex mutex_;
  com::ComPtr<IOPCItemProperties> server_;
  std::vector<bool> sawNewItem_;
};

TEST_F(GatewayChain, AClientReconnectingFromItsShutdownCallbackBlocksNeitherReloadsNorTheStop) {
  WriteConfiguration();
  StartGateway();
  auto client = ReconnectingClient::Create("127-0-0-3.Normal_Tags.sysDescr");
  ASSERT_EQ(client->Connect(), S_OK);

  TDevices devices;
  std::string reason;
  ASSERT_TRUE(devices.LoadFromFile(tree_.ConfigFile().string(), reason)) << reason;
  ASSERT_TRUE(devices.ByIndex(1)->AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, ""));
  ASSERT_TRUE(devices.SaveToFile(tree_.ConfigFile().string(), reason)) << reason;
  const test::RunResult reload = Gatectl({"reload"});
  ASSERT_EQ(reload.status, 0) << reload.output;
  EXPECT_EQ(client->SawNewItem(), std::vector<bool>{true});

  // A reload by signal runs on the thread that also takes the stop signal.
  gateway_->Signal(SIGHUP);
  EXPECT_TRUE(test::WaitUntil([&] { return client->SawNewItem().size() == 2; }, kHangGuardMs));
  EXPECT_EQ(client->SawNewItem(), (std::vector<bool>{true, true}));
  gateway_->Signal(SIGTERM);
  EXPECT_EQ(gateway_->WaitForExit(kHangGuardMs), 0) << gateway_->Output();
  client->Disconnect();
}

TEST_F(GatewayChain, StatusFiguresAndScanOverlap) {
  // Replies held back 400 ms against a 200 ms period: every poll overlaps the next. They also
  // come after the device's 200 ms time-out, so its items say it did not answer.
  agent_.Stop();
  StartAgent({"--delay", "400"});
  WriteConfiguration();
  StartGateway();
  const std::string item = "127-0-0-2.Normal_Tags.sysDescr";
  ASSERT_TRUE(test::WaitUntil([&] { return Read({item})[item][1] == "comm failure"; },
                              kHangGuardMs));
  std::string output;
  EXPECT_TRUE(test::WaitUntil([&] {
    output = Gatectl({"status", "--json"}).output;
    return output.find("\"load\": \"Scan Overlap\"") != std::string::npos;
  }, kHangGuardMs)) << output;
  EXPECT_NE(output.find("\"devices\": 2"), std::string::npos) << output;
  EXPECT_NE(output.find("\"activeItems\": 6"), std::string::npos) << output;
  const std::vector<std::string> devices = Lines(Gatectl({"devices"}).output);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(Fields(devices[1]), (std::vector<std::string>{"1", "127.0.0.3", "off", "200", "0",
                                                          "0", "disabled"}));
}

TEST_F(GatewayChain, MissingConfigurationGivesTheErrorItem) {
  StartGateway();  // no configuration file at all
  EXPECT_EQ(Lines(Gatectl({"browse", "--flat"}).output),
            std::vector<std::string>{kNoConfigurationItem});
  WriteConfiguration();
  ASSERT_EQ(Gatectl({"reload"}).status, 0);
  EXPECT_EQ(Lines(Gatectl({"browse", "--flat"}).output).size(), 17u);
}

// A configuration file the gateway cannot load: `gatectl reload` says why and exits 1, and the
// gateway writes the same reason to standard error and, with its log switched on, to the log.
// A good file loaded again clears it.
TEST_F(GatewayChain, AFailedReloadSaysWhyInGatectlTheLogAndStandardError) {
  WriteConfiguration();
  StartGateway({"VANTA_LOG=1"});
  ASSERT_EQ(Gatectl({"reload"}).status, 0);
  std::string good;
  {
    std::ifstream in(tree_.ConfigFile(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x5A;
  std::ofstream(tree_.ConfigFile(), std::ios::binary | std::ios::trunc) << corrupt;
  TDevices probe;
  std::string reason;
  ASSERT_FALSE(probe.LoadFromFile(tree_.ConfigFile().string(), reason));
  ASSERT_FALSE(reason.empty());

  const test::RunResult reload = Gatectl({"reload"});
  EXPECT_EQ(reload.status, 1) << reload.output;
  EXPECT_NE(reload.output.find(reason), std::string::npos) << reload.output;
  EXPECT_NE(gateway_->Output().find(reason), std::string::npos) << gateway_->Output();
  std::ifstream log(tree_.Root() / "bin" / "OPCLog.txt");
  const std::string logText{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(logText.find(reason), std::string::npos) << logText;

  std::ofstream(tree_.ConfigFile(), std::ios::binary | std::ios::trunc) << good;
  const test::RunResult again = Gatectl({"reload"});
  EXPECT_EQ(again.status, 0) << again.output;
}

// Reads and watches while reloads follow each other: a reload discards every group, so a command
// may fail, but it says the server reloaded and exits 1; it never calls the running gateway
// unreachable (2), and no watch goes on waiting on a group that is gone.
TEST_F(GatewayChain, ReadsAndWatchesRacingReloadsSayTheServerReloaded) {
  WriteConfiguration();
  StartGateway();
  WaitForFirstPoll();
  // A watch that a reload ends.
  {
    const auto watch = StartWatch();
    ASSERT_TRUE(watch->Running()) << watch->Output();
    ASSERT_EQ(Gatectl({"reload"}).status, 0);
    EXPECT_EQ(watch->WaitForExit(kHangGuardMs), 1) << watch->Output();
    EXPECT_NE(watch->Output().find("server reloaded"), std::string::npos) << watch->Output();
  }
  std::atomic<bool> reloading{true};
  std::thread reloads([&] {
    while (reloading) {
      gateway_->Signal(SIGHUP);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string item = "127-0-0-2.Normal_Tags.sysDescr";
  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    const test::RunResult read = Gatectl({"read", item});
    if (read.status == 0) continue;
    ++failed;
    EXPECT_EQ(read.status, 1) << read.output;
    EXPECT_NE(read.output.find("server reloaded"), std::string::npos) << read.output;
  }
  for (int i = 0; i < 3; ++i) {
    Process watch({std::string(std::getenv("VANTA_BIN_DIR")) + "/gatectl", "watch", "--rate",
                   "50", item},
                  tree_.Environment(), dir_.path() / ("race-watch" + std::to_string(i) + ".log"));
    EXPECT_EQ(watch.WaitForExit(kHangGuardMs), 1) << watch.Output();
    EXPECT_NE(watch.Output().find("server reloaded"), std::string::npos) << watch.Output();
  }
  reloading = false;
  reloads.join();
  EXPECT_TRUE(gateway_->Running());
  std::cout << failed << " of 40 reads met a reload\n";
}

TEST_F(GatewayChain, ShutdownServerEndsTheProcessWithClientsConnected) {
  WriteConfiguration();
  StartGateway();
  Client client;
  ASSERT_EQ(client.Connect("127-0-0-2.Normal_Tags.sysDescr"), S_OK);
  ASSERT_EQ(Gatectl({"shutdown"}).status, 0);
  EXPECT_EQ(gateway_->WaitForExit(kHangGuardMs), 0) << gateway_->Output();
  EXPECT_TRUE(client.sink->Reasons().empty()) << "a stop does not ask clients to leave";
  // Gone for good: a client now gets the clear message and status 2 (nothing is registered to
  // start it again in this tree's registry once the program is removed).
  std::filesystem::remove(tree_.Program());
  const test::RunResult unreachable = Gatectl({"status"});
  EXPECT_EQ(unreachable.status, 2);
  EXPECT_NE(unreachable.output.find("cannot reach the gateway"), std::string::npos);
}

// A device that never answers, asked with a read timeout three times the hang guard: a gateway
// that ends within the guard did not wait for the request in flight. Stopped by signal and by
// command; each time the next gateway starts at once (the instance lock went with the process).
TEST_F(GatewayChain, StoppingEndsRequestsInFlightAndTheNextGatewayStarts) {
  constexpr std::uint32_t kSilentTimeoutMs = 3 * kHangGuardMs;
  test::SilentAgent silent("127.0.0.4", port_);
  TDevices devices;
  ASSERT_TRUE(devices.Add(silent.Address(), "public", '-', kSilentTimeoutMs, 1000, 50, true, 1,
                          "silent"));
  ASSERT_TRUE(devices.ByIndex(0)->AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, ""));
  std::string reason;
  ASSERT_TRUE(devices.SaveToFile(tree_.ConfigFile().string(), reason)) << reason;
  const struct {
    const char* name;
    std::function<void()> stop;
  } stops[] = {
      {"SIGTERM", [&] { gateway_->Signal(SIGTERM); }},
      {"gatectl shutdown", [&] { EXPECT_EQ(Gatectl({"shutdown"}).status, 0); }},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    StartGateway();
    gateway_->Signal(SIGHUP);  // loads the configuration, and polling begins
    ASSERT_TRUE(silent.WaitForRequest(kHangGuardMs)) << "the device was never polled";
    stop.stop();
    EXPECT_EQ(gateway_->WaitForExit(kHangGuardMs), 0)
        << "the gateway waited for the request's own timeout\n" << gateway_->Output();
  }
  StartGateway();
  EXPECT_EQ(Gatectl({"status"}).status, 0);
}

TEST_F(GatewayChain, ClientsThatDieLeaveNothingBehind) {
  WriteConfiguration();
  StartGateway();
  WaitForFirstPoll();  // the polling threads exist before the baseline is taken
  const std::string task = "/proc/" + std::to_string(gateway_->Pid()) + "/task";
  const std::string fd = "/proc/" + std::to_string(gateway_->Pid()) + "/fd";
  auto cycle = [&](int i) {
    Process watcher({std::string(std::getenv("VANTA_BIN_DIR")) + "/gatectl", "watch", "--rate",
                     "50", "127-0-0-2.Normal_Tags.sysUpTime"},
                    tree_.Environment(), dir_.path() / "watch.log");
    ASSERT_TRUE(test::WaitUntil([&] {
      return watcher.Output().find("127-0-0-2") != std::string::npos;
    }, kHangGuardMs)) << "cycle " << i;
    watcher.Signal(SIGKILL);
    watcher.WaitForExit(kHangGuardMs);
  };
  auto settled = [&] { return Gatectl({"status"}).output.find("clients\t0\n") != std::string::npos; };
  for (int i = 0; i < 5; ++i) cycle(i);  // warm-up: pools and caches reach their size
  ASSERT_TRUE(test::WaitUntil(settled, kHangGuardMs));
  const int threads = CountEntries(task);
  const int fds = CountEntries(fd);
  const long rss = RssKb(gateway_->Pid());
  for (int i = 0; i < 100; ++i) cycle(i);
  ASSERT_TRUE(test::WaitUntil(settled, kHangGuardMs));
  // The remoting layer's worker pool keeps the threads of its busiest moment, so a few more may
  // stay; what a client left behind would show a hundred times over.
  constexpr int kSlack = 4;
  EXPECT_TRUE(test::WaitUntil([&] { return CountEntries(task) <= threads + kSlack; }, kHangGuardMs))
      << CountEntries(task) << " threads, " << threads << " before";
  EXPECT_TRUE(test::WaitUntil([&] { return CountEntries(fd) <= fds + kSlack; }, kHangGuardMs))
      << CountEntries(fd) << " descriptors, " << fds << " before";
  // Allocator slack aside, 100 clients' worth of objects must not stay. (The sanitizers' allocators
  // keep freed memory in quarantine or per-thread caches, so there resident memory says nothing
  // about what stayed.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(RssKb(gateway_->Pid()), rss + 4096);
#else
  static_cast<void>(rss);
#endif
}

TEST_F(GatewayChain, WatchEndsWithTheUnreachableStatusWhenTheGatewayDies) {
  WriteConfiguration();
  StartGateway();
  const auto watch = StartWatch();
  ASSERT_TRUE(watch->Running()) << watch->Output();
  gateway_->Signal(SIGKILL);
  EXPECT_EQ(watch->WaitForExit(kHangGuardMs), 2) << watch->Output();
  EXPECT_NE(watch->Output().find("RPC_E_DISCONNECTED"), std::string::npos) << watch->Output();
}

TEST_F(GatewayChain, WatchEndedBySignalReportsTheSignal) {
  WriteConfiguration();
  StartGateway();
  for (int signal : {SIGTERM, SIGINT}) {
    const auto watch = StartWatch();
    ASSERT_TRUE(watch->Running()) << watch->Output();
    watch->Signal(signal);
    EXPECT_EQ(watch->WaitForExit(kHangGuardMs), 128 + signal) << watch->Output();
  }
  // The watches removed their groups on the way out.
  EXPECT_NE(Gatectl({"status"}).output.find("groups\t0\n"), std::string::npos);
}

TEST_F(GatewayChain, ClientsGiveUpOnAGatewayThatDoesNotAnswer) {
  WriteConfiguration();
  StartGateway();
  ASSERT_EQ(Gatectl({"status"}).status, 0);
  gateway_->Signal(SIGSTOP);
  const test::RunResult stuck = Gatectl({"status"}, {"VANTA_CALL_TIMEOUT_MS=300"});
  gateway_->Signal(SIGCONT);
  EXPECT_EQ(stuck.status, 2) << stuck.output;
  EXPECT_NE(stuck.output.find("RPC_E_TIMEOUT"), std::string::npos) << stuck.output;
  // Stopped, not dead: once it goes on, it answers again.
  EXPECT_EQ(Gatectl({"status"}).status, 0);
}

}  // namespace
}  // namespace vanta
