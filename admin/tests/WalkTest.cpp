// The walks of gateadmin against real agents on loopback: Net-SNMP's snmpd (the Full Scan finds
// what snmpwalk finds) and snmpsimd replaying a small switch with interfaces 1, 2 and 10 (TAG Scan
// builds the items of every interface). Agents that misbehave on cue are scripted clients.
#include <unistd.h>

#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <fstream>
#include <map>
#include <sstream>

#include "admin/FrontEndDiscovery.h"
#include "admin/tests/WindowFixture.h"
#include "common/Constants.h"
#include "snmp/SnmpClient.h"
#include "snmp/SnmpValue.h"
#include "snmp/tests/Peers.h"

namespace vanta::admin {
namespace {

using gui::PromptAnswer;
using test::FrontEndTree;

const QString kWalkFailed = QStringLiteral("An error has occurred while WALKING the Device.");

// A window with the walks installed, on an SNMP client of the test's choice.
struct WalkFrontEnd {
  WalkFrontEnd(const FrontEndTree& tree, SnmpClient& client)
      : help(tree.Root() + "/HELP"), discovery({client, mib, nullptr, prompts, help, tree.Bin()}) {
    window = std::make_unique<TfrmMain>(TFrontEndServices{prompts, help, mib, &discovery, tree.Bin()});
    window->Start();
    window->show();
  }

  // Adds a device and makes it current by clicking its node.
  TDeviceInfo* Open(const std::string& address, const std::string& community, std::uint8_t version) {
    window->Database().Add(address, community, '.', 100, 5000, 50, false, version, "test device");
    window->RebuildTree();
    test::ClickRow(window->DeviceView(), test::Node(window->DeviceView(), QString::fromStdString(address)));
    return window->CurrentDevice();
  }

  gui::test::ScriptedPrompts prompts;
  gui::HelpSystem help;
  TMIBData mib;
  TFrontEndDiscovery discovery;
  std::unique_ptr<TfrmMain> window;
};

// Sets the agent port every request of the front-end goes to, for the life of the object.
class AgentPort {
 public:
  explicit AgentPort(std::uint16_t port) { qputenv("VANTA_SNMP_PORT", QByteArray::number(port)); }
  ~AgentPort() { qunsetenv("VANTA_SNMP_PORT"); }
};

// Records every text a label-like getter shows while the test's event loop runs (the walks
// update their header between requests, where the loop runs).
class HeaderLog {
 public:
  explicit HeaderLog(std::function<QString()> read) : read_(std::move(read)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const QString text = read_();
      if (texts_.isEmpty() || texts_.constLast() != text) texts_.append(text);
    });
    timer_.start(0);
  }
  const QStringList& Texts() const { return texts_; }

 private:
  std::function<QString()> read_;
  QTimer timer_;
  QStringList texts_;
};

// Presses a stop button once a condition holds, checked while a walk lets the loop run.
class StopWhen {
 public:
  StopWhen(TfrmMain& window, const char* stop, std::function<bool()> condition) {
    QObject::connect(&timer_, &QTimer::timeout, [this, &window, stop, condition] {
      if (!window.WalkRunning() || !condition()) return;
      timer_.stop();
      test::Press(window, stop);
    });
    timer_.start(0);
  }

 private:
  QTimer timer_;
};

// The OIDs snmpwalk -On lists for an agent.
QStringList SnmpwalkOids(const std::string& version, const std::string& community, std::uint16_t port) {
  const std::string output = vanta::test::RunAndCapture(
      {"snmpwalk", version, "-c", community, "-On", "-t", "2", "-r", "1",
       "127.0.0.1:" + std::to_string(port), ".1"});
  QStringList oids;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find(" = ");
    if (line.empty() || line[0] != '.' || equals == std::string::npos) continue;
    // SNMPv2c: the end of the view is reported on the last OID once more.
    if (line.compare(equals + 3, 17, "No more variables") == 0) continue;
    oids.append(QString::fromStdString(line.substr(1, equals - 1)));
  }
  return oids;
}

QStringList DeviceOids(const TDeviceInfo& device) {
  QStringList oids;
  for (std::int32_t i = 0; i < device.OIDCount(); ++i) {
    oids.append(QString::fromStdString(device.OIDByIndex(static_cast<std::uint32_t>(i))->OID.Str()));
  }
  return oids;
}

// An agent that answers every GETNEXT after the first with the OID it was asked for, and a
// device whose interface table is the last thing it shows. No real agent does the first.
class RepeatingAgent : public SnmpClient {
 public:
  std::optional<std::vector<std::string>> Get(const SnmpTarget&, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::optional<std::string> GetOne(const SnmpTarget&, const std::string&) override {
    ++gets;
    return std::string();
  }
  std::optional<SnmpBinding> GetNext(const SnmpTarget&, const std::string& oid) override {
    ++nexts;
    if (oid.empty()) return SnmpBinding{"1.3.6.1.2.1.1.1.0", "first", asn::kOctetString};
    if (oid == "1.3.6.1.2.1.2.2.1.") return SnmpBinding{"1.3.6.1.2.1.2.2.1.1.4", "4", asn::kInteger};
    return SnmpBinding{oid, "", asn::kNull};
  }
  std::atomic<int> nexts{0};
  std::atomic<int> gets{0};
};

}  // namespace

class WalkTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<vanta::test::TempDir> dir_;
  std::unique_ptr<vanta::test::ChildProcess> snmpd_;
  std::unique_ptr<vanta::test::ChildProcess> snmpsim_;
  std::uint16_t snmpdPort_ = 0;
  std::uint16_t simPort_ = 0;

  static bool WaitForAgent(std::uint16_t port, const std::string& community) {
    NetSnmpClient client;
    const SnmpTarget target{"127.0.0.1", community, 0, 300, port};
    return vanta::test::WaitUntil(
        [&] { return client.GetOne(target, "1.3.6.1.2.1.1.1.0").has_value(); }, 30000);
  }

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<vanta::test::TempDir>();
    // snmpd with small views, so that a walk is short and its OIDs stay put between two walks:
    // "public" sees the system and interfaces groups, a few high-capacity counters and fixed
    // objects of each type; "ifonly" sees only the interfaces group (its table is the end of the
    // view); "sysonly" only the system group.
    snmpdPort_ = vanta::test::FreeUdpPort();
    const auto conf = dir_->path() / "snmpd.conf";
    std::ofstream(conf) << "agentaddress udp:127.0.0.1:" << snmpdPort_ << "\n"
                        << "agentxsocket " << (dir_->path() / "agentx").string() << "\n"
                        << "view walk included .1.3.6.1.2.1.1\n"
                        << "view walk included .1.3.6.1.2.1.2\n"
                        << "view walk included .1.3.6.1.2.1.31.1.1.1.6\n"
                        << "view walk included .1.3.6.1.4.1.99999\n"
                        << "view ifonly included .1.3.6.1.2.1.2\n"
                        << "view sysonly included .1.3.6.1.2.1.1\n"
                        << "rocommunity public 127.0.0.1 -V walk\n"
                        << "rocommunity ifonly 127.0.0.1 -V ifonly\n"
                        << "rocommunity sysonly 127.0.0.1 -V sysonly\n"
                        << "sysName walk-agent\n"
                        << "override 1.3.6.1.4.1.99999.1.0 counter 4294967000\n"
                        << "override 1.3.6.1.4.1.99999.2.0 unsigned 7\n"
                        << "view walk included .1.3.6.1.2.1.4.20.1.1\n";
    snmpd_ = std::make_unique<vanta::test::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-Lf", (dir_->path() / "snmpd.log").string(),
                                 "-C", "-c", conf.string(), "-p", (dir_->path() / "pid").string()},
        dir_->path() / "snmpd.out", vanta::test::QuietNetSnmpEnv(dir_->path()));

    // snmpsimd replays the switch; the community is the recording's name.
    const auto data = dir_->path() / "data";
    const auto cache = dir_->path() / "cache";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(cache);
    // snmpsimd drops root privileges: its user must reach the data and write the index cache.
    for (const auto& path : {dir_->path(), data, cache}) {
      std::filesystem::permissions(path, std::filesystem::perms::all);
    }
    std::filesystem::copy_file(std::string(qgetenv("VANTA_SOURCE_DIR")) + "/admin/tests/fixtures/edge-switch.snmprec",
                               data / "switch.snmprec");
    std::filesystem::permissions(data / "switch.snmprec", std::filesystem::perms::all);
    simPort_ = vanta::test::FreeUdpPort();
    std::vector<std::string> command = {
        "/usr/bin/snmpsimd", "--data-dir=" + data.string(), "--cache-dir=" + cache.string(),
        "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(simPort_), "--logging-method=null"};
    if (geteuid() == 0) {
      command.push_back("--process-user=nobody");
      command.push_back("--process-group=nogroup");
    }
    snmpsim_ = std::make_unique<vanta::test::ChildProcess>(command, dir_->path() / "snmpsim.log");
    QVERIFY2(WaitForAgent(snmpdPort_, "public"), "snmpd did not come up");
    QVERIFY2(WaitForAgent(simPort_, "switch"), "snmpsimd did not come up");
  }

  void cleanupTestCase() {
    snmpsim_.reset();
    snmpd_.reset();
    dir_.reset();
  }

  // The Full Scan adds one unpublished record per OID snmpwalk lists, in the agent's order, with
  // "OID (name)" names and the data type of each value's type; SNMPv2c brings Counter64 values.
  void FullScanFindsWhatSnmpwalkFinds_data() {
    QTest::addColumn<int>("version");
    QTest::addRow("SNMPv1") << 0;
    QTest::addRow("SNMPv2c") << 1;
  }
  void FullScanFindsWhatSnmpwalkFinds() {
    QFETCH(int, version);
    AgentPort port(snmpdPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    app.mib.Add("1.3.6.1.2.1.1.5", "", "sysName");
    TDeviceInfo* device = app.Open("127.0.0.1", "public", static_cast<std::uint8_t>(version));
    QVERIFY(device != nullptr);
    HeaderLog headers([&] { return app.window->OIDHeader(); });

    test::Press(*app.window, "btnWalkDevice");

    const QStringList expected = SnmpwalkOids(version == 0 ? "-v1" : "-v2c", "public", snmpdPort_);
    QVERIFY(expected.size() > 20);
    QCOMPARE(DeviceOids(*device), expected);
    QCOMPARE(test::Column(app.window->OIDView(), 1), expected);
    QVERIFY(app.prompts.Messages().isEmpty());
    const TOIDInfo* name = device->FindOID("1.3.6.1.2.1.1.5.0");
    QVERIFY(name != nullptr);
    QCOMPARE(name->OPCName.Str(), std::string("1.3.6.1.2.1.1.5.0 (sysName)"));
    QCOMPARE(name->Value(), std::string("walk-agent"));
    QVERIFY(!name->Selected);
    const std::map<std::string, std::int32_t> types = {
        {"1.3.6.1.2.1.1.3.0", TOIDInfo::kInteger},         // TimeTicks
        {"1.3.6.1.2.1.2.2.1.10.1", TOIDInfo::kInteger},    // Counter32
        {"1.3.6.1.4.1.99999.1.0", TOIDInfo::kInteger},     // Counter32
        {"1.3.6.1.4.1.99999.2.0", TOIDInfo::kInteger},     // Gauge32
        {"1.3.6.1.2.1.1.2.0", TOIDInfo::kString},          // OBJECT IDENTIFIER
        {"1.3.6.1.2.1.4.20.1.1.127.0.0.1", TOIDInfo::kString},  // IpAddress
    };
    for (const auto& [oid, type] : types) {
      const TOIDInfo* record = device->FindOID(oid);
      QVERIFY2(record != nullptr, oid.c_str());
      QCOMPARE(record->DataType, type);
    }
    QCOMPARE(device->FindOID("1.3.6.1.4.1.99999.1.0")->OPCName.Str(),
             std::string("1.3.6.1.4.1.99999.1.0 (Unknown)"));
    if (version == 1) {
      const TOIDInfo* wide = device->FindOID("1.3.6.1.2.1.31.1.1.1.6.1");
      QVERIFY(wide != nullptr);
      QCOMPARE(wide->DataType, TOIDInfo::kString);  // Counter64
    }
    // The count starts at 0 and names the OIDs handled before the current one.
    QVERIFY(headers.Texts().contains("Device OID/OPC List [127.0.0.1] - 0 Scanned items"));
    QVERIFY(headers.Texts().contains(
        QStringLiteral("Device OID/OPC List [127.0.0.1] - %1 Scanned items").arg(expected.size() - 1)));
    QCOMPARE(app.window->OIDHeader(), QStringLiteral("Device OID/OPC List"));
    QVERIFY(!app.window->Busy());
    QVERIFY(!app.window->Command("btnWalkCancel")->isEnabled());
  }

  // A second walk adds nothing and leaves the records of the first as the operator changed them.
  void WalkingTwiceKeepsTheFirstRecords() {
    AgentPort port(snmpdPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", "sysonly", 0);
    test::Press(*app.window, "btnWalkDevice");
    const int count = device->OIDCount();
    QVERIFY(count >= 7);
    TOIDInfo* uptime = device->FindOID("1.3.6.1.2.1.1.3.0");
    uptime->OPCName = "uptime";
    uptime->Selected = true;
    const std::string value = uptime->Value();

    test::Press(*app.window, "btnWalkDevice");
    QCOMPARE(device->OIDCount(), count);
    QCOMPARE(uptime->OPCName.Str(), std::string("uptime"));
    QVERIFY(uptime->Selected);
    QCOMPARE(uptime->Value(), value);
    QCOMPARE(app.window->OIDView()->topLevelItemCount(), count);
  }

  // Database Scan keeps what the MIB names know and counts both; with no names it keeps nothing.
  void DatabaseScanKeepsNamedOIDs() {
    AgentPort port(snmpdPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", "sysonly", 0);
    HeaderLog headers([&] { return app.window->OIDHeader(); });
    test::Press(*app.window, "btnWalkPartial");
    QCOMPARE(device->OIDCount(), 0);
    const QStringList counts = headers.Texts().filter(" items scanned / ");
    QVERIFY(!counts.isEmpty());
    QVERIFY2(counts.constLast().endsWith(" items scanned / 0 Database items found"),
             qPrintable(counts.constLast()));

    app.mib.Add("1.3.6.1.2.1.1.5", "", "sysName");
    app.mib.Add("1.3.6.1.2.1.1.3", "", "sysUpTime");
    test::Press(*app.window, "btnWalkPartial");
    QCOMPARE(DeviceOids(*device), QStringList({"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.5.0"}));
    QCOMPARE(device->FindOID("1.3.6.1.2.1.1.3.0")->OPCName.Str(), std::string("1.3.6.1.2.1.1.3.0 (sysUpTime)"));
  }

  // A device that does not answer: one message after the first time-out, nothing added.
  void SilentDevice() {
    vanta::test::SilentAgent silent("127.0.0.1");
    AgentPort port(silent.Port());
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", "public", 1);
    test::Press(*app.window, "btnWalkDevice");
    QCOMPARE(app.prompts.Texts(), QStringList({kWalkFailed}));
    QCOMPARE(device->OIDCount(), 0);
    QVERIFY(silent.WaitForRequest(0));
    QVERIFY(!silent.WaitForRequest(0));  // the first request is not retried
    QVERIFY(!app.window->Busy());
  }

  // Stop during a walk keeps what was found; the list shows it once the walk has ended.
  void StopKeepsWhatWasFound() {
    AgentPort port(snmpdPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", "public", 1);
    StopWhen stop(*app.window, "btnWalkCancel", [&] { return device->OIDCount() >= 5; });
    test::Press(*app.window, "btnWalkDevice");
    QVERIFY(device->OIDCount() >= 5);
    QVERIFY(device->OIDCount() < SnmpwalkOids("-v2c", "public", snmpdPort_).size());
    QCOMPARE(app.window->OIDView()->topLevelItemCount(), device->OIDCount());
    QVERIFY(app.prompts.Messages().isEmpty());
    QVERIFY(!app.window->WalkRunning());
  }

  // Walking without a current device says so and sends nothing.
  void WalksNeedADevice() {
    FrontEndTree tree;
    RepeatingAgent agent;
    WalkFrontEnd app(tree, agent);
    app.Open("127.0.0.2", "public", 1);
    test::ClickRow(app.window->DeviceView(), test::Node(app.window->DeviceView(), "Devices"));
    QVERIFY(app.window->CurrentDevice() == nullptr);
    for (const char* walk : {"btnWalkDevice", "btnWalkPartial", "btnWalkSpecial"}) {
      app.prompts.Forget();
      test::Press(*app.window, walk);
      QCOMPARE(app.prompts.Texts(), QStringList({"You must select a Device to WALK."}));
    }
    QCOMPARE(agent.nexts.load(), 0);
  }

  // An agent that answers with the OID it was asked for ends the OID walk after the first turn,
  // and ends TAG Scan's table walk too, which would otherwise run until Stop.
  void AgentThatDoesNotAdvance() {
    FrontEndTree tree;
    RepeatingAgent agent;
    WalkFrontEnd app(tree, agent);
    TDeviceInfo* device = app.Open("127.0.0.2", "public", 1);
    test::Press(*app.window, "btnWalkDevice");
    QCOMPARE(DeviceOids(*device), QStringList({"1.3.6.1.2.1.1.1.0"}));
    QCOMPARE(agent.nexts.load(), 2);

    test::Press(*app.window, "btnWalkSpecial");
    QCOMPARE(device->TagCount(), 9 + 4);
    QVERIFY(device->FindTag("Interface_Utilization_4") != nullptr);
    // The empty ifDescr names the interface "Device".
    QCOMPARE(device->FindTag("Interface_Utilization_4")->Description.Str(),
             std::string("Device interface utilization."));
    QVERIFY(app.prompts.Messages().isEmpty());
  }

  // TAG Scan of the replayed switch: eight items per interface (1, 2, 10) with the names,
  // descriptions, kinds and parameters of the interface, and the four device traps.
  void TagScanBuildsTheInterfaceItems() {
    AgentPort port(simPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", "switch", 1);
    test::Press(*app.window, "btnWalkSpecial");
    QVERIFY(app.prompts.Messages().isEmpty());
    QCOMPARE(device->TagCount(), 3 * 9 + 4);

    struct Expected {
      const char* name;
      const char* description;
      std::uint8_t kind;
      const char* params[3];
      bool fullDuplex;
    };
    const Expected items[] = {
        {"Interface_Utilization_2", "FastEthernet0/2 interface utilization.", kKindLinkUtilization,
         {"1.3.6.1.2.1.2.2.1.10.2", "1.3.6.1.2.1.2.2.1.16.2", "1.3.6.1.2.1.2.2.1.5.2"}, true},
        {"Interface_RawInputErrors_2", "FastEthernet0/2 interface input error rate.",
         kKindInputErrorRateRaw, {"1.3.6.1.2.1.2.2.1.14.2", "", ""}, false},
        {"Interface_RawOutputErrors_1", "FastEthernet0/1 interface output error rate.",
         kKindOutputErrorRateRaw, {"1.3.6.1.2.1.2.2.1.20.1", "", ""}, false},
        {"Interface_PercentInputErrors_10", "Device interface input error rate (percent of total packets).",
         kKindInputErrorRatePercent,
         {"1.3.6.1.2.1.2.2.1.14.10", "1.3.6.1.2.1.2.2.1.11.10", "1.3.6.1.2.1.2.2.1.12.10"}, false},
        {"Interface_PercentOutputErrors_1",
         "FastEthernet0/1 interface output error rate (percent of total packets).",
         kKindOutputErrorRatePercent,
         {"1.3.6.1.2.1.2.2.1.20.1", "1.3.6.1.2.1.2.2.1.17.1", "1.3.6.1.2.1.2.2.1.18.1"}, false},
        {"Interface_BroadcastRate_10", "Device interface broadcast rate.", kKindBroadcastRate,
         {"1.3.6.1.2.1.2.2.1.12.10", "1.3.6.1.2.1.2.2.1.18.10", ""}, false},
        {"Interface_UnicastRate_1", "FastEthernet0/1 interface unicast rate.", kKindUnicastRate,
         {"1.3.6.1.2.1.2.2.1.11.1", "1.3.6.1.2.1.2.2.1.17.1", ""}, false},
        {"Interface_LinkDownTrap_2", "Triggers when interface FastEthernet0/2 gets inactive.",
         kKindSpecificTrap, {"1.3.6.1.2.1.11.0.2", "1.3.6.1.2.1.2.2.1.1.2", ""}, false},
        {"Interface_LinkUpTrap_10", "Triggers when interface Device gets active.", kKindSpecificTrap,
         {"1.3.6.1.2.1.11.0.3", "1.3.6.1.2.1.2.2.1.1.10", ""}, false},
        {"Device_AuthenticationFailureTrap", "Triggers when a user fails to authenticate.",
         kKindSpecificTrap, {"1.3.6.1.2.1.11.0.4", "", ""}, true},
        {"Device_EGPNeighborLossTrap",
         "Triggers when an EGP neighbor for whom the sending protocol entity was an EGP peer has "
         "been marked down and the peer relationship no longer obtains.",
         kKindSpecificTrap, {"1.3.6.1.2.1.11.0.5", "", ""}, true},
    };
    for (const Expected& item : items) {
      const TTAGInfo* tag = device->FindTag(item.name);
      QVERIFY2(tag != nullptr, item.name);
      QCOMPARE(tag->Description.Str(), std::string(item.description));
      QCOMPARE(tag->Kind, item.kind);
      QCOMPARE(tag->Param1.Str(), std::string(item.params[0]));
      QCOMPARE(tag->Param2.Str(), std::string(item.params[1]));
      QCOMPARE(tag->Param3.Str(), std::string(item.params[2]));
      QCOMPARE(tag->FullDuplex, item.fullDuplex);
      QVERIFY(!tag->Selected);
      QVERIFY(!tag->FilterEnabled);
      QCOMPARE(tag->FilterTimeConstant, 5000u);
    }
    QVERIFY(device->FindTag("Device_ColdStartTrap") != nullptr);
    QVERIFY(device->FindTag("Device_WarmStartTrap") != nullptr);
    // No item for an ifInOctets row (1.3.6.1.2.1.2.2.1.10.x is no ifIndex row).
    QVERIFY(device->FindTag("Interface_Utilization_0") == nullptr);
    QCOMPARE(app.window->TagView()->topLevelItemCount(), 3 * 9 + 4);
    QCOMPARE(app.window->TagHeader(), QStringLiteral("Special TAG/OPC List"));

    // Once more: nothing new, no message.
    test::Press(*app.window, "btnWalkSpecial");
    QCOMPARE(device->TagCount(), 3 * 9 + 4);
    QVERIFY(app.prompts.Messages().isEmpty());
  }

  // A device without an interface table still gets the device traps; a device whose view ends
  // with the table (its last GETNEXT repeats the request) ends the table walk by itself.
  void TagScanOfDevicesWithoutOrEndingInTheTable_data() {
    QTest::addColumn<QString>("community");
    QTest::addColumn<int>("tags");
    QTest::addRow("no interface table") << "sysonly" << 4;
    QTest::addRow("table ends the view") << "ifonly" << -1;
  }
  void TagScanOfDevicesWithoutOrEndingInTheTable() {
    QFETCH(QString, community);
    QFETCH(int, tags);
    AgentPort port(snmpdPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", community.toStdString(), 0);
    test::Press(*app.window, "btnWalkSpecial");
    QVERIFY(app.prompts.Messages().isEmpty());
    if (tags < 0) {
      const int interfaces =
          SnmpwalkOids("-v1", "ifonly", snmpdPort_).filter(QRegularExpression("^1\\.3\\.6\\.1\\.2\\.1\\.2\\.2\\.1\\.1\\.")).size();
      QVERIFY(interfaces >= 1);
      tags = interfaces * 9 + 4;
    }
    QCOMPARE(device->TagCount(), tags);
    QVERIFY(device->FindTag("Device_ColdStartTrap") != nullptr);
  }

  // Select All after walking the switch: answered Yes it leaves the routing table rows out.
  void SelectAllAfterAWalk_data() {
    QTest::addColumn<bool>("filter");
    QTest::addRow("Yes") << true;
    QTest::addRow("No") << false;
  }
  void SelectAllAfterAWalk() {
    QFETCH(bool, filter);
    AgentPort port(simPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", "switch", 1);
    test::Press(*app.window, "btnWalkDevice");
    QVERIFY(device->FindOID("1.3.6.1.2.1.4.21.1.1.127.0.0.0") != nullptr);
    app.prompts.Answer({filter ? PromptAnswer::Yes : PromptAnswer::No});
    test::Press(*app.window, "btnSelectALLOID");
    QCOMPARE(device->FindOID("1.3.6.1.2.1.4.21.1.1.127.0.0.0")->Selected, !filter);
    QCOMPARE(device->FindOID("1.3.6.1.2.1.4.21.1.1.0.0.0.0")->Selected, !filter);
    QVERIFY(device->FindOID("1.3.6.1.2.1.4.1.0")->Selected);
    QVERIFY(device->FindOID("1.3.6.1.2.1.2.2.1.10.1")->Selected);
  }

  // Editing an item TAG Scan made shows the description it was given, not the kind's default.
  void EditingATagScanItem() {
    AgentPort port(simPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    app.Open("127.0.0.1", "switch", 1);
    test::Press(*app.window, "btnWalkDevice");
    test::Press(*app.window, "btnWalkSpecial");
    QTreeWidgetItem* row = test::Node(app.window->TagView(), "Interface_Utilization_2");
    test::ClickRow(app.window->TagView(), row);
    TfrmTag& dialog = app.window->TagDialog();
    QString shown;
    test::WhenShown(&dialog, [&] { shown = dialog.findChild<QLineEdit*>("txtDesc")->text(); });
    test::MenuItem(app.window->ContextMenuFor(app.window->TagView()).get(), "Edit Item")->trigger();
    QCOMPARE(shown, QStringLiteral("FastEthernet0/2 interface utilization."));
  }

  // Stop during TAG Scan: the items of the interfaces found so far and the device traps stay.
  void StopDuringTagScan() {
    AgentPort port(simPort_);
    FrontEndTree tree;
    NetSnmpClient client;
    WalkFrontEnd app(tree, client);
    TDeviceInfo* device = app.Open("127.0.0.1", "switch", 1);
    // ifIndex rows come first: stopped after the second turn, the walk has seen interface 1, and
    // interface 2 at most.
    StopWhen stop(*app.window, "btnWalkSpecialCancel",
                  [&] { return app.window->TagHeader().endsWith(" - 2 Scanned items"); });
    test::Press(*app.window, "btnWalkSpecial");
    QVERIFY(device->FindTag("Device_ColdStartTrap") != nullptr);
    QVERIFY(device->TagCount() < 3 * 9 + 4);
    QVERIFY(device->FindTag("Interface_Utilization_1") != nullptr);
    QVERIFY(device->FindTag("Interface_Utilization_10") == nullptr);
    QVERIFY(app.prompts.Messages().isEmpty());
  }
};

}  // namespace vanta::admin

QTEST_MAIN(vanta::admin::WalkTest)
#include "WalkTest.moc"
