// From a configuration built with gatectl to what the gateway serves: the window loads the live
// file, the operator edits it through the dialogs and publishes it with Update Server, gatectl
// reads the result back, and snmpgate, started on it (loopback only), publishes exactly the
// checked items.
#include <csignal>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "admin/AddDevice.h"
#include "admin/AddOID.h"
#include "admin/tests/WindowFixture.h"
#include "gateway/tests/GatewayProcess.h"
#include "snmp/tests/Peers.h"

namespace vanta::admin {

using gui::PromptAnswer;
using namespace test;

namespace {

constexpr int kHangGuardMs = 20000;  // only ends a hung run; never judges speed

std::string BinDir() { return qEnvironmentVariable("VANTA_BIN_DIR").toStdString(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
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
    vanta::test::TempDir dir;
    const vanta::test::GatewayTree gateway(dir.path());
    const auto gatectl = [&](const std::vector<std::string>& args, const char* log) {
      std::vector<std::string> argv = {BinDir() + "/gatectl"};
      argv.insert(argv.end(), args.begin(), args.end());
      return vanta::test::RunToEnd(argv, gateway.Environment(), dir.path() / log, kHangGuardMs);
    };
    const std::string example = qEnvironmentVariable("VANTA_SOURCE_DIR").toStdString() +
                                "/tools/gatectl/examples/example.json";
    const vanta::test::RunResult built =
        gatectl({"config", "build", example, gateway.ConfigFile().string()}, "build.log");
    QVERIFY2(built.status == 0, built.output.c_str());

    // The front-end in the gateway's tree: its ../DATA is the gateway's.
    gui::test::ScriptedPrompts prompts;
    gui::HelpSystem help(QString::fromStdString((dir.path() / "HELP").string()));
    TMIBData mib;
    TfrmMain w(TFrontEndServices{prompts, help, mib, nullptr,
                                 QString::fromStdString(gateway.Program().parent_path().string())});
    w.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.Database().Count(), 1);
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.1"));

    // Unpublish sysDescr and Uptime_Delta.
    Node(w.OIDView(), "sysDescr")->setCheckState(0, Qt::Unchecked);
    Node(w.TagView(), "Uptime_Delta")->setCheckState(0, Qt::Unchecked);

    // Two OIDs through the dialog; the first is published, with its filter.
    TfrmOID& oidDialog = w.OIDDialog();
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
    Node(w.OIDView(), "ifOutOctets.1")->setCheckState(0, Qt::Checked);

    // A link-down trap item for interface 1, published.
    TfrmTag& tagDialog = w.TagDialog();
    WhenShown(&tagDialog, [&] {
      QTest::keyClicks(tagDialog.findChild<QLineEdit*>("txtName"), "Link1_Down");
      tagDialog.findChild<QComboBox*>("txtParamA")->setCurrentIndex(3);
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
      QTest::keyClicks(deviceDialog.findChild<QLineEdit*>("txtAddress"), "127000000002");
      deviceDialog.findChild<QComboBox*>("txtOID")->setCurrentText("-");
      QTest::mouseClick(deviceDialog.OkButton(), Qt::LeftButton);
    });
    MenuItem(w.ContextMenuFor(w.DeviceView()).get(), "Add Device")->trigger();
    ClickRow(w.DeviceView(), Node(w.DeviceView(), "127.0.0.2"));
    addOID("sysUpTime", "1.3.6.1.2.1.1.3.0", false);
    Node(w.OIDView(), "sysUpTime")->setCheckState(0, Qt::Checked);

    prompts.Answer({PromptAnswer::Yes});
    Press(w, "btnUpdateNamespace");
    QCOMPARE(prompts.Texts().last(),
             QStringLiteral("Settings updated.\r\nRestart the server for changes to take effect."));

    // What the file holds, as gatectl reads it.
    const vanta::test::RunResult dump = gatectl({"config", "dump", gateway.ConfigFile().string()}, "dump.log");
    QVERIFY2(dump.status == 0, dump.output.c_str());
    const nlohmann::json config = nlohmann::json::parse(dump.output.substr(dump.output.find('{')));
    const auto& devices = config.at("devices");
    QCOMPARE(devices.size(), std::size_t{2});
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
    const auto& trap = first.at("Tags").at(2);
    QCOMPARE(trap.at("Kind").get<int>(), 8);
    QCOMPARE(trap.at("Param1").get<std::string>(), std::string("1.3.6.1.2.1.11.0.2"));
    QCOMPARE(trap.at("Param2").get<std::string>(), std::string("1.3.6.1.2.1.2.2.1.1.1"));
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
    QVERIFY(vanta::test::WaitUntil(
        [&] { return std::filesystem::exists(gateway.ServerSocket()) || !server.Running(); }, kHangGuardMs));
    QVERIFY2(server.Running(), server.Output().c_str());
    const vanta::test::RunResult browse = gatectl({"browse", "--flat"}, "browse.log");
    QVERIFY2(browse.status == 0, browse.output.c_str());
    const std::vector<std::string> items = Lines(browse.output);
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
    QCOMPARE(sorted(items), sorted(expected));
    server.Signal(SIGTERM);
    QVERIFY(server.WaitForExit(kHangGuardMs).has_value());
  }
};

}  // namespace vanta::admin

QTEST_MAIN(vanta::admin::EndToEndTest)
#include "EndToEndTest.moc"
