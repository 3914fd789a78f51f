// From a configuration built with gatectl, or discovered over SNMP, to what the gateway serves:
// the window loads the live file (or scans, walks and TAG-scans simulated agents on loopback), the
// operator edits it and publishes it with Update Server, gatectl reads the result back, and
// snmpgate, started on it (loopback only), publishes exactly the checked items.
#include <csignal>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "admin/AddDevice.h"
#include "admin/AddOID.h"
#include "admin/FrontEndDiscovery.h"
#include "admin/NetScan.h"
#include "admin/tests/WindowFixture.h"
#include "gateway/tests/GatewayProcess.h"
#include "snmp/SnmpClient.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta::admin {

using gui::PromptAnswer;
using namespace test;

namespace {

constexpr int kHangGuardMs = 20000;  // only ends a hung run; never judges speed

// Directory of the built programs, from VANTA_BIN_DIR; gatectl and the shipped ServerMib.dat are
// found relative to it.
std::string BinDir() { return qEnvironmentVariable("VANTA_BIN_DIR").toStdString(); }

// Splits on '\n' and drops the separators. A trailing newline adds no empty line, and empty text
// gives no lines. For example, "a\nb\n" yields {"a","b"}: start moves to 2, then to 4, which
// equals the size, and the loop ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // When no newline remains, end is npos and substr takes the rest of the text as the last line.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void EditPublishAndServe() {
    // One temporary directory holds the gateway tree and every log of this run.
    vanta::test::TempDir dir;
    const vanta::test::GatewayTree gateway(dir.path());
    // Runs gatectl with the gateway's environment and logs to the named file in the temporary
    // directory; the guard only ends a hung run.
    const auto gatectl = [&](const std::vector<std::string>& args, const char* log) {
      std::vector<std::string> argv = {BinDir() + "/gatectl"};
      argv.insert(argv.end(), args.begin(), args.end());
      return vanta::test::RunToEnd(argv, gateway.Environment(), dir.path() / log, kHangGuardMs);
    };
    const std::string example = qEnvironmentVariable("VANTA_SOURCE_DIR").toStdString() +
                                "/tools/gatectl/examples/example.json";
    // The live configuration file is built from the example first, so the window starts from a
    // file it did not write itself.
    const vanta::test::RunResult built =
        gatectl({"config", "build", example, gateway.ConfigFile().string()}, "build.log");
    QVERIFY2(built.status == 0, built.output.c_str());

    // The front-end in the gateway's tree: its ../DATA is the gateway's.
    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(QString::fromStdString((dir.path() / "HELP").string()));
    TMIBData mib;
    // No discovery service is passed (nullptr); this test edits the loaded file rather than
    // scanning.
    TfrmMain w(TFrontEndServices{prompts, help, mib, nullptr,
                                 QString::fromStdString(gateway.Program().parent_path().string())});
    w.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The example holds a single device.
    QCOMPARE(w.Database().Count(), 1);
    // Selecting the device fills the OID and tag views with its items.
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.1"));

    // Unpublish sysDescr and Uptime_Delta.
    Node(w.OIDView(), "sysDescr")->setCheckState(0, Qt::Unchecked);
    Node(w.TagView(), "Uptime_Delta")->setCheckState(0, Qt::Unchecked);

    // Two OIDs through the dialog; the first is published, with its filter.
    TfrmOID& oidDialog = w.OIDDialog();
    // The handler is armed with WhenShown before the menu item is triggered, because the trigger
    // opens the dialog and the scripted typing and OK must run once it is shown.
    const auto addOID = [&](const QString& name, const QString& oid, bool filtered) {
      WhenShown(&oidDialog, [&, name, oid, filtered] {
        QTest::keyClicks(oidDialog.findChild<QLineEdit*>("txtName"), name);
        QTest::keyClicks(oidDialog.findChild<QLineEdit*>("txtOID"), oid);
        oidDialog.findChild<QComboBox*>("txtType")->setCurrentText("Integer");
        oidDialog.findChild<QCheckBox*>("chkAVG")->setChecked(filtered);
        QTest::mouseClick(oidDialog.OkButton(), Qt::LeftButton);
      });
      MenuItem(w.ContextMenuFor(w.OIDView()).get(), "Add OID")->trigger();
    };
    addOID("ifOutOctets.1", "1.3.6.1.2.1.2.2.1.16.1", true);
    addOID("ifSpeed.1", "1.3.6.1.2.1.2.2.1.5.1", false);
    // Only ifOutOctets.1 is checked; ifSpeed.1 stays unchecked and is missing from the dump below.
    Node(w.OIDView(), "ifOutOctets.1")->setCheckState(0, Qt::Checked);

    // A link-down trap item for interface 1, published.
    TfrmTag& tagDialog = w.TagDialog();
    WhenShown(&tagDialog, [&] {
      QTest::keyClicks(tagDialog.findChild<QLineEdit*>("txtName"), "Link1_Down");
      // Index 3 of the standard trap list is linkDown, whose identifier the dump shows as Param1.
      tagDialog.findChild<QComboBox*>("txtParamA")->setCurrentIndex(3);
      // Parameter B has no entries for a specific trap, so the interface index OID is typed into
      // its editor.
      QTest::keyClicks(tagDialog.findChild<QComboBox*>("txtParamB")->lineEdit(), "1.3.6.1.2.1.2.2.1.1.1");
      QTest::mouseClick(tagDialog.OkButton(), Qt::LeftButton);
    });
    MenuItem(w.ContextMenuFor(w.TagView()).get(), "Add Specific Trap Item")->trigger();
    Node(w.TagView(), "Link1_Down")->setCheckState(0, Qt::Checked);

    // The device's own settings.
    TfrmDevice& deviceDialog = w.DeviceDialog();
    WhenShown(&deviceDialog, [&] {
      deviceDialog.findChild<QLineEdit*>("txtDescription")->setText("edited in the front-end");
      QTest::mouseClick(deviceDialog.OkButton(), Qt::LeftButton);
    });
    MenuItem(w.ContextMenuFor(w.DeviceView()).get(), "Edit Device Settings")->trigger();

    // A second device with one published OID.
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "Devices"));
    WhenShown(&deviceDialog, [&] {
      // Twelve digits fill the four groups as 127.0.0.2.
      QTest::keyClicks(deviceDialog.findChild<QLineEdit*>("txtAddress"), "127000000002");
      // '-' is chosen as this device's name delimiter, and the dump confirms it.
      deviceDialog.findChild<QComboBox*>("txtOID")->setCurrentText("-");
      QTest::mouseClick(deviceDialog.OkButton(), Qt::LeftButton);
    });
    MenuItem(w.ContextMenuFor(w.DeviceView()).get(), "Add Device")->trigger();
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.2"));
    addOID("sysUpTime", "1.3.6.1.2.1.1.3.0", false);
    Node(w.OIDView(), "sysUpTime")->setCheckState(0, Qt::Checked);

    // Queues a Yes for the question Update Server asks.
    prompts.Answer({PromptAnswer::Yes});
    Press(w, "btnUpdateNamespace");
    // The last prompt confirms the write and asks for a server restart.
    QCOMPARE(prompts.Texts().last(),
             QStringLiteral("Settings updated.\r\nRestart the server for changes to take effect."));

    // What the file holds, as gatectl reads it.
    const vanta::test::RunResult dump = gatectl({"config", "dump", gateway.ConfigFile().string()}, "dump.log");
    QVERIFY2(dump.status == 0, dump.output.c_str());
    // Parsing starts at the first '{', skipping anything gatectl prints before the JSON.
    const nlohmann::json config = nlohmann::json::parse(dump.output.substr(dump.output.find('{')));
    const auto& devices = config.at("devices");
    QCOMPARE(devices.size(), std::size_t{2});
    // Lists each entry's OPC name, preceded by an 'unselected …' marker for any entry saved as
    // unselected. The comparisons below therefore also prove that every saved entry is selected
    // and that sysDescr, ifSpeed.1 and Uptime_Delta were left out.
    const auto names = [](const nlohmann::json& list) {
      std::vector<std::string> out;
      for (const auto& entry : list) {
        if (!entry.at("Selected").get<bool>()) out.push_back("unselected " + entry.at("OPCName").get<std::string>());
        out.push_back(entry.at("OPCName").get<std::string>());
      }
      return out;
    };
    const auto& first = devices.at(0);
    QCOMPARE(first.at("Description").get<std::string>(), std::string("edited in the front-end"));
    QCOMPARE(names(first.at("OIDs")), (std::vector<std::string>{"sysUpTime", "ifInOctets.1", "ifOutOctets.1"}));
    QCOMPARE(names(first.at("Tags")), (std::vector<std::string>{"Link1_Utilization", "Any_Trap", "Link1_Down"}));
    // Index 2 is Link1_Down, the trap item added above; kind 8 matches the specific-trap row of
    // the dialog test.
    const auto& trap = first.at("Tags").at(2);
    QCOMPARE(trap.at("Kind").get<int>(), 8);
    QCOMPARE(trap.at("Param1").get<std::string>(), std::string("1.3.6.1.2.1.11.0.2"));
    QCOMPARE(trap.at("Param2").get<std::string>(), std::string("1.3.6.1.2.1.2.2.1.1.1"));
    // ifOutOctets.1 was saved with the filter ticked in its dialog.
    QCOMPARE(first.at("OIDs").at(2).at("FilterEnabled").get<bool>(), true);
    const auto& second = devices.at(1);
    QCOMPARE(second.at("Address").get<std::string>(), std::string("127.0.0.2"));
    QCOMPARE(second.at("NameDelimiter").get<std::string>(), std::string("-"));
    QCOMPARE(names(second.at("OIDs")), (std::vector<std::string>{"sysUpTime"}));

    // The gateway on that file publishes the checked items and its own figures, nothing else (the
    // device's delimiter replaces the dots of OPC names too).
    const std::string agentPort = std::to_string(vanta::test::FreeUdpPort());
    vanta::test::Process server({gateway.Program().string()},
                                gateway.Environment({"VANTA_SNMP_PORT=" + agentPort}),
                                dir.path() / "gateway.log");
    // The server socket appearing means the gateway is up. An early exit also ends the wait, and
    // the next check then fails showing its output.
    QVERIFY(vanta::test::WaitUntil(
        [&] { return std::filesystem::exists(gateway.ServerSocket()) || !server.Running(); }, kHangGuardMs));
    QVERIFY2(server.Running(), server.Output().c_str());
    const vanta::test::RunResult browse = gatectl({"browse", "--flat"}, "browse.log");
    QVERIFY2(browse.status == 0, browse.output.c_str());
    const std::vector<std::string> items = Lines(browse.output);
    // A _Filtered item appears only for the filtered OIDs (ifInOctets.1 from the example, and
    // ifOutOctets.1). Each device adds four figures of its own and the server adds two.
    const std::vector<std::string> expected = {
        "127-0-0-1.Device Scan Active",
        "127-0-0-1.Average Device Response Time",
        "127-0-0-1.Estimated Device SNMP Data Flow (Bytes/Sec)",
        "127-0-0-1.Estimated Device Percent SNMP Link Utilization (10Mbps link)",
        "127-0-0-1.Normal_Tags.sysUpTime",
        "127-0-0-1.Normal_Tags.ifInOctets-1",
        "127-0-0-1.Normal_Tags.ifInOctets-1_Filtered",
        "127-0-0-1.Normal_Tags.ifOutOctets-1",
        "127-0-0-1.Normal_Tags.ifOutOctets-1_Filtered",
        "127-0-0-1.Special_Tags.Link1_Utilization",
        "127-0-0-1.Special_Tags.Any_Trap",
        "127-0-0-1.Special_Tags.Link1_Down",
        "127-0-0-2.Device Scan Active",
        "127-0-0-2.Average Device Response Time",
        "127-0-0-2.Estimated Device SNMP Data Flow (Bytes/Sec)",
        "127-0-0-2.Estimated Device Percent SNMP Link Utilization (10Mbps link)",
        "127-0-0-2.Normal_Tags.sysUpTime",
        "Estimated Server SNMP Data Flow (Bytes/Sec)",
        "Estimated Server Percent SNMP Link Utilization (10Mbps link)",
    };
    const auto sorted = [](std::vector<std::string> lines) {
      QStringList list;
      for (const std::string& line : lines) list.append(QString::fromStdString(line));
      list.sort();
      return list;
    };
    // Both sides are sorted, so the check is on the set of names and not on browse order.
    QCOMPARE(sorted(items), sorted(expected));
    // SIGTERM asks the gateway to stop, and the test fails if it has not exited within the guard.
    server.Signal(SIGTERM);
    QVERIFY(server.WaitForExit(kHangGuardMs).has_value());
  }

  // A new user's first minute: scan a loopback range for the simulated agents, add one, walk it,
  // run TAG Scan, publish a few items, Update Server; the gateway then serves them and reads the
  // device once its polling is switched on.
  void DiscoverPublishAndServe() {
    vanta::test::TempDir dir;
    const vanta::test::GatewayTree gateway(dir.path());
    const std::uint16_t port = vanta::test::FreeUdpPort();
    // Set in this process as well, so the in-process scan and walks use the same port as the
    // agents and the gateway.
    qputenv("VANTA_SNMP_PORT", QByteArray::number(port));
    sim::SimAgentProcess agents;
    const std::string recording =
        qEnvironmentVariable("VANTA_SOURCE_DIR").toStdString() + "/admin/tests/fixtures/edge-switch.snmprec";
    QVERIFY(agents.Start(sim::SimAgentProcess::DefaultProgram(),
                         {"--data", recording, "--exit-with-parent", "--endpoint",
                          "127.0.0.3:" + std::to_string(port), "--endpoint",
                          "127.0.0.5:" + std::to_string(port)}));
    const auto gatectl = [&](const std::vector<std::string>& args, const char* log) {
      std::vector<std::string> argv = {BinDir() + "/gatectl"};
      argv.insert(argv.end(), args.begin(), args.end());
      return vanta::test::RunToEnd(argv, gateway.Environment({"VANTA_SNMP_PORT=" + std::to_string(port)}),
                                   dir.path() / log, kHangGuardMs);
    };

    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(QString::fromStdString((dir.path() / "HELP").string()));
    TMIBData mib;
    QVERIFY(mib.LoadFromFile(BinDir() + "/../DATA/ServerMib.dat"));  // what a fresh build ships
    NetSnmpClient snmp;
    const QString programDir = QString::fromStdString(gateway.Program().parent_path().string());
    // The discovery service gets the SNMP client and the loaded MIB; the window gets the discovery
    // service so that Discover, Walk and TAG Scan work.
    TFrontEndDiscovery discovery({snmp, mib, nullptr, prompts, help, programDir});
    TfrmMain w(TFrontEndServices{prompts, help, mib, &discovery, programDir});
    w.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    TfrmScan& scan = discovery.ScanDialog(w);
    WhenShown(&scan, [&] {
      for (const auto& [field, address] : {std::pair{scan.FromField(), "127.0.0.1"}, std::pair{scan.ToField(), "127.0.0.8"}}) {
        field->setFocus();
        field->home(false);
        QTest::keyClicks(field, address);
      }
      QTest::mouseClick(scan.StartButton(), Qt::LeftButton);
      // Only the two simulated agents in that range answer.
      QCOMPARE(Column(scan.ScanView(), 0), QStringList({"127.0.0.3", "127.0.0.5"}));
      // Only the first is checked, so Discover adds just 127.0.0.3.
      scan.ScanView()->topLevelItem(0)->setCheckState(0, Qt::Checked);
      QTest::mouseClick(scan.Button("btnOK"), Qt::LeftButton);
    });
    Press(w, "btnDiscover");
    QCOMPARE(w.Database().Count(), 1);

    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.3"));
    // Walk Device fills the OID view, then TAG Scan fills the special items.
    Press(w, "btnWalkDevice");
    Press(w, "btnWalkSpecial");
    // Neither the walk nor TAG Scan raised a prompt.
    QVERIFY(prompts.Messages().isEmpty());
    const QString uptime = QStringLiteral("1.3.6.1.2.1.1.3.0 (sysUpTime)");
    // Walked rows are labelled with the OID and its name; column 2 holds the name alone.
    QCOMPARE(Node(w.OIDView(), uptime)->text(2), QStringLiteral("sysUpTime"));
    Node(w.OIDView(), uptime)->setCheckState(0, Qt::Checked);
    Node(w.OIDView(), "1.3.6.1.2.1.1.5.0 (sysName)")->setCheckState(0, Qt::Checked);
    Node(w.TagView(), "Interface_Utilization_1")->setCheckState(0, Qt::Checked);
    // Yes again for Update Server's question.
    prompts.Answer({PromptAnswer::Yes});
    Press(w, "btnUpdateNamespace");

    vanta::test::Process server({gateway.Program().string()},
                                gateway.Environment({"VANTA_SNMP_PORT=" + std::to_string(port)}),
                                dir.path() / "gateway.log");
    QVERIFY(vanta::test::WaitUntil(
        [&] { return std::filesystem::exists(gateway.ServerSocket()) || !server.Running(); }, kHangGuardMs));
    QVERIFY2(server.Running(), server.Output().c_str());
    const vanta::test::RunResult browse = gatectl({"browse", "--flat"}, "browse.log");
    QVERIFY2(browse.status == 0, browse.output.c_str());
    const std::vector<std::string> items = Lines(browse.output);
    // These OPC names are the walked row labels, dots included, under the device's address.
    const std::string uptimeItem = "127.0.0.3.Normal_Tags.1.3.6.1.2.1.1.3.0 (sysUpTime)";
    for (const std::string& item : {uptimeItem, std::string("127.0.0.3.Normal_Tags.1.3.6.1.2.1.1.5.0 (sysName)"),
                                    std::string("127.0.0.3.Special_Tags.Interface_Utilization_1")}) {
      QVERIFY2(std::find(items.begin(), items.end(), item) != items.end(), browse.output.c_str());
    }
    // Devices found by a scan are not polled until the operator switches them on.
    QCOMPARE(gatectl({"enable", "127.0.0.3"}, "enable.log").status, 0);
    std::string read;
    // Reads are repeated until the quality turns good; the guard only ends the wait if it never
    // does.
    QVERIFY2(vanta::test::WaitUntil([&] {
      read = gatectl({"read", "--json", "127.0.0.3.Normal_Tags.1.3.6.1.2.1.1.5.0 (sysName)"}, "read.log").output;
      return read.find("\"quality\":\"good\"") != std::string::npos;
    }, kHangGuardMs), read.c_str());
    // The value read must be the one the recording serves for sysName.
    QVERIFY2(read.find("\"value\":\"edge-3\"") != std::string::npos, read.c_str());
    // SIGTERM stops the gateway, which must exit within the guard.
    server.Signal(SIGTERM);
    QVERIFY(server.WaitForExit(kHangGuardMs).has_value());
  }
};

}  // namespace vanta::admin

// QTEST_MAIN builds the application object and runs both slots. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(vanta::admin::EndToEndTest)
#include "EndToEndTest.moc"
