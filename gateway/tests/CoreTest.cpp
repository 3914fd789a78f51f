// The gateway core in process: address space, item values and the commands, against devices
// served by the simulated agent on loopback addresses.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Constants.h"
#include "common/MainStructures.h"
#include "gateway/Core.h"
#include "platform/com/Text.h"
#include "snmp/SNMPTraps.h"
#include "snmp/SnmpClient.h"
#include "gateway/tests/GatewayFixture.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta {
namespace {

using test::TempDir;

TEST(GatewayNames, MakeItemName) {
  struct Case {
    const char* text;
    char delimiter;
    const char* name;
  } cases[] = {
      {"127.16.1.1", '-', "127-16-1-1"}, {"127.16.1.1", '.', "127.16.1.1"},
      {"127.16.1.1", ' ', "127.16.1.1"}, {"127.16.1.1", '\0', "127.16.1.1"},
      {"if.in.octets", '_', "if_in_octets"}, {"no dots", '-', "no dots"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeItemName(c.text, c.delimiter), c.name) << c.text;
}

TEST(GatewayNames, DataFlowFiguresRoundHalvesToEven) {
  struct Case {
    std::uint32_t rate;
    int oids, tags;
    std::int32_t flow, percent;
  } cases[] = {
      {5000, 10, 2, 98, 0},      // 0.2 x 490
      {2000, 1, 0, 18, 0},       // 17.5 -> 18
      {2000, 3, 0, 52, 0},       // 52.5 -> 52
      {1000, 100, 50, 7000, 1},  // 0.56 % -> 1
      {100, 1000, 500, 700000, 56},
      {0, 5, 5, 0, 0},           // no period: no figure rather than an infinite one
  };
  for (const Case& c : cases) {
    TDeviceInfo d;
    d.RefreshRate = c.rate;
    for (int i = 0; i < c.oids; ++i) d.AppendOID();
    for (int i = 0; i < c.tags; ++i) d.AppendTag();
    EXPECT_EQ(DeviceDataFlow(d), c.flow) << c.rate << " " << c.oids << " " << c.tags;
    EXPECT_EQ(DeviceLinkPercent(d), c.percent) << c.rate << " " << c.oids << " " << c.tags;
  }
}

// Two devices, the first with two OIDs (the first filtered) and one selected tag of two, the
// second with nothing: branches 1..6, items from 7 on in a fixed order.
TEST(GatewayAddressSpace, NumberingNamesAndTypes) {
  TempDir dir;
  const std::string path = (dir.path() / "config.dat").string();
  TDevices devices;
  ASSERT_TRUE(devices.Add("127.0.0.5", "public", '-', 100, 5000, 50, false, 0, "first"));
  ASSERT_TRUE(devices.Add("127.0.0.6", "public", '.', 100, 5000, 50, false, 0, "second"));
  TDeviceInfo& d = *devices.ByIndex(0);
  ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.3.0", "sys.Up", true, 2, ""));
  ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, ""));
  d.OIDByIndex(0)->FilterEnabled = true;
  ASSERT_TRUE(d.AddTag("1", "", "", kKindDelta, "not.published", "", false, true, 5000, false));
  ASSERT_TRUE(d.AddTag("2", "10000000", "", kKindLinkUtilization, "link.util", "", true, false,
                       5000, false));
  test::Save(devices, path);

  test::Gateway gw(path, SystemClock());
  const std::map<std::string, std::int32_t> expected = {
      {"127-0-0-5", 1},
      {"127-0-0-5.Normal_Tags", 2},
      {"127-0-0-5.Special_Tags", 3},
      {"127.0.0.6", 4},
      {"127.0.0.6.Normal_Tags", 5},
      {"127.0.0.6.Special_Tags", 6},
      {"127-0-0-5.Device Scan Active", 7},
      {"127-0-0-5.Average Device Response Time", 8},
      {"127-0-0-5.Estimated Device SNMP Data Flow (Bytes/Sec)", 9},
      {"127-0-0-5.Estimated Device Percent SNMP Link Utilization (10Mbps link)", 10},
      {"127-0-0-5.Normal_Tags.sys-Up", 11},
      {"127-0-0-5.Normal_Tags.sys-Up_Filtered", 12},
      {"127-0-0-5.Normal_Tags.sysDescr", 13},
      {"127-0-0-5.Special_Tags.link-util", 14},
      {"127.0.0.6.Device Scan Active", 15},
      {"127.0.0.6.Average Device Response Time", 16},
      {"127.0.0.6.Estimated Device SNMP Data Flow (Bytes/Sec)", 17},
      {"127.0.0.6.Estimated Device Percent SNMP Link Utilization (10Mbps link)", 18},
      {"Estimated Server SNMP Data Flow (Bytes/Sec)", 19},
      {"Estimated Server Percent SNMP Link Utilization (10Mbps link)", 20},
  };
  EXPECT_EQ(gw.NodeIds(), expected);
  EXPECT_EQ(gw.core().ItemCount(), 14u);

  std::map<std::string, VARTYPE> types;
  gw.engine().ForEachNode([&](const sOPCNode& node) {
    if (node.Kind == kNodeItem) {
      types[node.ItemId] = node.CanonicalType;
      EXPECT_EQ(node.AccessRights, static_cast<DWORD>(OPC_READABLE)) << node.ItemId;
    }
  });
  EXPECT_EQ(types["127-0-0-5.Device Scan Active"], VT_BOOL);
  EXPECT_EQ(types["127-0-0-5.Average Device Response Time"], VT_I4);
  EXPECT_EQ(types["127-0-0-5.Normal_Tags.sys-Up"], VT_I4);
  EXPECT_EQ(types["127-0-0-5.Normal_Tags.sys-Up_Filtered"], VT_I4);
  EXPECT_EQ(types["127-0-0-5.Normal_Tags.sysDescr"], VT_BSTR);
  EXPECT_EQ(types["127-0-0-5.Special_Tags.link-util"], VT_I4);
}

TEST(GatewayAddressSpace, FilteredItemsOfTagsAndTrapTypes) {
  TempDir dir;
  const std::string path = (dir.path() / "config.dat").string();
  TDevices devices;
  ASSERT_TRUE(devices.Add("127.0.0.5", "public", '.', 100, 5000, 50, false, 0, ""));
  TDeviceInfo& d = *devices.ByIndex(0);
  ASSERT_TRUE(d.AddTag("1", "", "", kKindDelta, "delta", "", true, true, 5000, false));
  ASSERT_TRUE(d.AddTag("1", "2", "", kKindSpecificTrap, "trap", "", true, true, 5000, false));
  ASSERT_TRUE(d.AddTag("", "", "", kKindGenericTrap, "any", "", true, false, 5000, false));
  test::Save(devices, path);

  test::Gateway gw(path, SystemClock());
  std::map<std::string, VARTYPE> items;
  gw.engine().ForEachNode([&](const sOPCNode& node) {
    if (node.ParentId == 3) items[node.Name] = node.CanonicalType;
  });
  // Trap items publish booleans and never get a filtered twin.
  const std::map<std::string, VARTYPE> expected = {
      {"delta", VT_I4}, {"delta_Filtered", VT_I4}, {"trap", VT_BOOL}, {"any", VT_BOOL}};
  EXPECT_EQ(items, expected);
}

TEST(GatewayAddressSpace, MissingOrDamagedConfigurationGivesTheErrorItem) {
  TempDir dir;
  const std::string path = (dir.path() / "config.dat").string();
  test::Gateway gw(path, SystemClock());  // no file yet
  std::vector<std::string> ids;
  gw.engine().ForEachNode([&](const sOPCNode& node) { ids.push_back(node.ItemId); });
  EXPECT_EQ(ids, std::vector<std::string>{kNoConfigurationItem});
  // Reading it leaves it as it is.
  const test::ReadResult error = gw.Read(kNoConfigurationItem);
  EXPECT_EQ(error.type, VT_EMPTY);
  EXPECT_EQ(error.timestamp, 0);

  // A good file and a reload: the devices appear.
  TDevices devices;
  ASSERT_TRUE(devices.Add("127.0.0.5", "public", '-', 100, 5000, 50, false, 0, ""));
  test::Save(devices, path);
  gw.core().ReloadNamespace();
  EXPECT_EQ(gw.core().Devices().Count(), 1);
  EXPECT_NE(gw.engine().FindNode("127-0-0-5.Device Scan Active", -1), nullptr);

  // A damaged file: the error item again, the loaded devices stay in the list.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a configuration file";
  gw.core().ReloadNamespace();
  ids.clear();
  gw.engine().ForEachNode([&](const sOPCNode& node) { ids.push_back(node.ItemId); });
  EXPECT_EQ(ids, std::vector<std::string>{kNoConfigurationItem});
  EXPECT_EQ(gw.core().Devices().Count(), 1);
  EXPECT_EQ(gw.Read(kNoConfigurationItem).type, VT_EMPTY);
}

// --- values from a simulated agent --------------------------------------------------------------

constexpr const char* kRecording =
    "1.3.6.1.2.1.1.1.0|4|Vanta test agent\n"
    "1.3.6.1.2.1.1.3.0|67:numeric|rate=1000,initial=100\n"
    "1.3.6.1.4.1.99999.1.0|4|OID not available\n"
    "1.3.6.1.4.1.99999.2.0|4|not a number\n";

class GatewayValues : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream((dir_.path() / "agent.snmprec").string()) << kRecording;
    port_ = test::FreeUdpPort();
    StartAgent();
    setenv("VANTA_SNMP_PORT", std::to_string(port_).c_str(), 1);

    TDevices devices;
    // 127.0.0.2 answers, 127.0.0.3 answers but is switched off, 127.0.0.4 never answers.
    const struct {
      const char* address;
      bool active;
    } devs[] = {{"127.0.0.2", true}, {"127.0.0.3", false}, {"127.0.0.4", true}};
    for (const auto& dv : devs) {
      ASSERT_TRUE(devices.Add(dv.address, "public", '-', 100, 200, 50, dv.active, 1, ""));
      TDeviceInfo& d = *devices.Find(dv.address);
      ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.1.0", "descr", true, 1, ""));
      ASSERT_TRUE(d.AddOID("1.3.6.1.2.1.1.3.0", "uptime", true, 2, ""));
      ASSERT_TRUE(d.AddOID("1.3.6.1.4.1.99999.1.0", "missing", true, 1, ""));
      ASSERT_TRUE(d.AddOID("1.3.6.1.4.1.99999.2.0", "badint", true, 2, ""));
    }
    config_ = (dir_.path() / "config.dat").string();
    test::Save(devices, config_);
    gw_ = std::make_unique<test::Gateway>(config_, SystemClock());
  }
  void TearDown() override {
    gw_.reset();
    unsetenv("VANTA_SNMP_PORT");
  }

  // Waits until device `index` finished `polls` more polls.
  void WaitForPolls(int index, int polls) {
    TOIDInfo& oid = *gw_->Device(index).OIDByIndex(0);
    for (int i = 0; i < polls; ++i) {
      const TDateTime before = oid.Timestamp();
      ASSERT_TRUE(test::WaitUntil([&] { return oid.Timestamp() != before; }));
    }
  }

  void StartAgent() {
    ASSERT_TRUE(agent_.Start(sim::SimAgentProcess::DefaultProgram(),
                             {"--data", (dir_.path() / "agent.snmprec").string(), "--endpoint",
                              "127.0.0.2:" + std::to_string(port_), "--endpoint",
                              "127.0.0.3:" + std::to_string(port_)}));
  }

  // Waits until device `index` had a poll that went unanswered.
  void WaitForFailure(int index) {
    ASSERT_TRUE(test::WaitUntil([&] { return gw_->Device(index).PollFailedSince.load() != 0; }));
  }

  TempDir dir_;
  std::uint16_t port_ = 0;
  sim::SimAgentProcess agent_;
  std::string config_;
  std::unique_ptr<test::Gateway> gw_;
};

TEST_F(GatewayValues, QualitiesAndTimeStamps) {
  WaitForPolls(0, 1);
  WaitForFailure(2);

  const test::ReadResult descr = gw_->Read("127-0-0-2.Normal_Tags.descr");
  EXPECT_EQ(descr.type, VT_BSTR);
  EXPECT_EQ(descr.text, "Vanta test agent");
  EXPECT_EQ(descr.quality, kQualityGood);
  EXPECT_NE(descr.timestamp, 0);

  const test::ReadResult uptime = gw_->Read("127-0-0-2.Normal_Tags.uptime");
  EXPECT_EQ(uptime.type, VT_I4);
  EXPECT_GE(uptime.number, 100);
  EXPECT_EQ(uptime.quality, kQualityGood);

  EXPECT_EQ(gw_->Read("127-0-0-2.Normal_Tags.missing").quality, kQualityBad);
  const test::ReadResult badint = gw_->Read("127-0-0-2.Normal_Tags.badint");
  EXPECT_EQ(badint.quality, kQualityOutOfService);
  EXPECT_EQ(badint.type, VT_EMPTY);
  {
    // The core answers for such an item itself: no exception for the engine to catch at every
    // read (of every subscribed group's pass).
    NodeRef node = gw_->engine().FindNode("127-0-0-2.Normal_Tags.badint", -1);
    ASSERT_NE(node, nullptr);
    std::lock_guard lock(node->ValueLock);
    EXPECT_NO_THROW(gw_->core().ReadItem(*node, "", VT_EMPTY));
    EXPECT_EQ(node->Quality, kQualityOutOfService);
    EXPECT_EQ(V_VT(&node->Value), VT_EMPTY);
  }

  // Switched off: the device's items are not connected, its scan item says so with good quality.
  for (const char* item : {"descr", "uptime", "missing", "badint"}) {
    EXPECT_EQ(gw_->Read(std::string("127-0-0-3.Normal_Tags.") + item).quality,
              kQualityNotConnected) << item;
  }
  const test::ReadResult off = gw_->Read("127-0-0-3.Device Scan Active");
  EXPECT_EQ(off.type, VT_BOOL);
  EXPECT_FALSE(off.flag);
  EXPECT_EQ(off.quality, kQualityGood);
  EXPECT_TRUE(gw_->Read("127-0-0-2.Device Scan Active").flag);

  // Never answered: every item says so, none has a value it never got.
  for (const char* item : {"descr", "uptime", "missing", "badint"}) {
    const test::ReadResult silent = gw_->Read(std::string("127-0-0-4.Normal_Tags.") + item);
    EXPECT_EQ(silent.type, VT_EMPTY) << item;
    EXPECT_EQ(silent.quality, kQualityCommFailure) << item;
    EXPECT_EQ(silent.timestamp, gw_->Device(2).PollFailedSince.load()) << item;
  }

  // The device figures: 4 OIDs every 200 ms = 700 bytes/s.
  const test::ReadResult flow = gw_->Read("127-0-0-2.Estimated Device SNMP Data Flow (Bytes/Sec)");
  EXPECT_EQ(flow.number, 700);
  EXPECT_EQ(flow.quality, kQualityGood);
  // Both active devices count: a poll that timed out is a poll too.
  const test::ReadResult server = gw_->Read("Estimated Server SNMP Data Flow (Bytes/Sec)");
  EXPECT_EQ(server.type, VT_I4);
  EXPECT_EQ(server.number, 1400);
  const test::ReadResult link = gw_->Read("Estimated Server Percent SNMP Link Utilization (10Mbps link)");
  EXPECT_EQ(link.type, VT_R8);
  EXPECT_EQ(link.real, 0.0);  // 1400 * 8 / 10 Mbit/s = 0.112 %, integer part
}

// A device that stops answering: its items keep the values it last sent, with quality comm
// failure and the time stamp of the first unanswered poll, which stays while the silence lasts
// (one data change for subscribers). Answering again makes them good with the new poll's time.
TEST_F(GatewayValues, ItemsOfASilentDeviceKeepTheirLastValueWithCommFailure) {
  WaitForPolls(0, 1);
  const test::ReadResult descr = gw_->Read("127-0-0-2.Normal_Tags.descr");
  ASSERT_EQ(descr.quality, kQualityGood);
  agent_.Stop();
  WaitForFailure(0);
  const TDateTime failedAt = gw_->Device(0).PollFailedSince.load();
  const std::int32_t lastUptime = std::stoi(gw_->Device(0).OIDByIndex(1)->Value());

  for (int read = 0; read < 2; ++read) {
    const test::ReadResult text = gw_->Read("127-0-0-2.Normal_Tags.descr");
    EXPECT_EQ(text.type, VT_BSTR);
    EXPECT_EQ(text.text, "Vanta test agent");
    EXPECT_EQ(text.quality, kQualityCommFailure);
    EXPECT_EQ(text.timestamp, failedAt);
    const test::ReadResult number = gw_->Read("127-0-0-2.Normal_Tags.uptime");
    EXPECT_EQ(number.type, VT_I4);
    EXPECT_EQ(number.number, lastUptime);
    EXPECT_EQ(number.quality, kQualityCommFailure);
    EXPECT_EQ(number.timestamp, failedAt);
    // What could not be read before cannot be read now either: the failure is what they say.
    EXPECT_EQ(gw_->Read("127-0-0-2.Normal_Tags.missing").quality, kQualityCommFailure);
    EXPECT_EQ(gw_->Read("127-0-0-2.Normal_Tags.badint").quality, kQualityCommFailure);
  }
  // The device's own items describe the gateway's side and stay good.
  EXPECT_EQ(gw_->Read("127-0-0-2.Device Scan Active").quality, kQualityGood);
  EXPECT_EQ(gw_->Read("127-0-0-2.Average Device Response Time").quality, kQualityGood);
  // Switched off while silent: not connected wins, as for any switched-off device.
  gw_->core().SetDeviceState(0, false);
  EXPECT_EQ(gw_->Read("127-0-0-2.Normal_Tags.descr").quality, kQualityNotConnected);
  gw_->core().SetDeviceState(0, true);

  StartAgent();
  ASSERT_TRUE(test::WaitUntil([&] { return gw_->Device(0).PollFailedSince.load() == 0; }));
  const test::ReadResult back = gw_->Read("127-0-0-2.Normal_Tags.descr");
  EXPECT_EQ(back.text, "Vanta test agent");
  EXPECT_EQ(back.quality, kQualityGood);
  EXPECT_GT(back.timestamp, failedAt);
  // The agent started again, so its uptime did too: whatever it is now, it is good and new.
  const test::ReadResult uptime = gw_->Read("127-0-0-2.Normal_Tags.uptime");
  EXPECT_EQ(uptime.quality, kQualityGood);
  EXPECT_GT(uptime.timestamp, failedAt);
}

TEST_F(GatewayValues, UnchangedValueKeepsItsTimeStamp) {
  WaitForPolls(0, 1);
  const test::ReadResult first = gw_->Read("127-0-0-2.Normal_Tags.descr");
  const test::ReadResult firstUptime = gw_->Read("127-0-0-2.Normal_Tags.uptime");
  WaitForPolls(0, 2);
  const test::ReadResult second = gw_->Read("127-0-0-2.Normal_Tags.descr");
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(second.timestamp, first.timestamp);
  // A moving counter takes the time stamp of the poll that brought its new value.
  const test::ReadResult secondUptime = gw_->Read("127-0-0-2.Normal_Tags.uptime");
  EXPECT_GT(secondUptime.number, firstUptime.number);
  EXPECT_GT(secondUptime.timestamp, firstUptime.timestamp);
  EXPECT_EQ(secondUptime.timestamp, gw_->Device(0).OIDByIndex(1)->Timestamp());
}

TEST_F(GatewayValues, SetDeviceStateSwitchesItemsAtOnce) {
  WaitForPolls(0, 1);
  EXPECT_EQ(gw_->Read("127-0-0-2.Normal_Tags.descr").quality, kQualityGood);
  gw_->core().SetDeviceState(0, false);
  EXPECT_EQ(gw_->Read("127-0-0-2.Normal_Tags.descr").quality, kQualityNotConnected);
  EXPECT_FALSE(gw_->Read("127-0-0-2.Device Scan Active").flag);
  const TSNMPOPCServer::Status status = gw_->core().GetStatus();
  EXPECT_EQ(status.TotalDevices, 3);
  EXPECT_EQ(status.ActiveDevices, 1);
  EXPECT_EQ(status.ActiveItems, 4);

  gw_->core().SetDeviceState(1, true);
  WaitForPolls(1, 1);
  EXPECT_EQ(gw_->Read("127-0-0-3.Normal_Tags.descr").text, "Vanta test agent");
  gw_->core().SetDeviceState(3, false);   // outside the list: ignored
  gw_->core().SetDeviceState(-1, false);
  EXPECT_EQ(gw_->core().GetStatus().ActiveDevices, 2);
}

// --- status on a clock that only moves when told to ----------------------------------------------

class GatewayStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    TDevices devices;
    // Never due on a clock standing at tick 0, so nothing is polled and the figures stay as set.
    ASSERT_TRUE(devices.Add("127.0.0.7", "public", '-', 100, 5000, 50, true, 0, "seven"));
    ASSERT_TRUE(devices.Add("127.0.0.8", "public", '-', 100, 5000, 50, true, 0, "eight"));
    ASSERT_TRUE(devices.ByIndex(0)->AddOID("1.3.6.1.2.1.1.1.0", "descr", true, 1, ""));
    ASSERT_TRUE(devices.ByIndex(1)->AddOID("1.3.6.1.2.1.1.1.0", "descr", true, 1, ""));
    ASSERT_TRUE(devices.ByIndex(1)->AddOID("1.3.6.1.2.1.1.3.0", "uptime", true, 2, ""));
    path_ = (dir_.path() / "config.dat").string();
    test::Save(devices, path_);
    gw_ = std::make_unique<test::Gateway>(path_, clock_);
  }

  TempDir dir_;
  ManualClock clock_{0, 45000.5};
  std::string path_;
  std::unique_ptr<test::Gateway> gw_;
};

TEST_F(GatewayStatus, IdleFigureIsSmoothedPerCall) {
  for (int i = 0; i < 2; ++i) gw_->Device(i).IdlePassesAtScan = 100;
  std::vector<std::int32_t> figures;
  for (int i = 0; i < 3; ++i) figures.push_back(gw_->core().GetStatus().IdleLoops);
  EXPECT_EQ(figures, (std::vector<std::int32_t>{20, 36, 49}));
}

TEST_F(GatewayStatus, LoadActivityAndCounts) {
  TSNMPOPCServer::Status s = gw_->core().GetStatus();
  EXPECT_EQ(s.TotalDevices, 2);
  EXPECT_EQ(s.ActiveDevices, 2);
  EXPECT_EQ(s.ActiveItems, 3);
  EXPECT_EQ(s.Load, "Normal");
  EXPECT_TRUE(s.Active);  // last poll tick 0 is younger than ten periods
  EXPECT_EQ(s.ServerCount, 0);
  EXPECT_EQ(s.GroupCount, 0);

  gw_->Device(1).ResponseTime = 6000;  // longer than its 5000 ms period
  EXPECT_EQ(gw_->core().GetStatus().Load, "Scan Overlap");
  gw_->core().SetDeviceState(1, false);  // an inactive device does not count
  s = gw_->core().GetStatus();
  EXPECT_EQ(s.Load, "Normal");
  EXPECT_EQ(s.ActiveDevices, 1);
  EXPECT_EQ(s.ActiveItems, 1);

  clock_.SetTick(50000);  // exactly ten periods after the last poll: no longer recent
  EXPECT_FALSE(gw_->core().GetStatus().Active);
  EXPECT_EQ(gw_->Read("Estimated Server SNMP Data Flow (Bytes/Sec)").number, 0);
  clock_.SetTick(49999);
  EXPECT_TRUE(gw_->core().GetStatus().Active);
  EXPECT_EQ(gw_->Read("Estimated Server SNMP Data Flow (Bytes/Sec)").number, 7);  // 0.2 x 35
}

}  // namespace
}  // namespace vanta
