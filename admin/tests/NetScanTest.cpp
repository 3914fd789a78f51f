// The network scan against simulated agents on loopback addresses (tools/simagent): the rows are
// exactly the answering addresses in address order, ranges are checked, Stop ends the scan after
// the address being queried, and OK adds the checked devices with the defaults of a found device.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "admin/FrontEndDiscovery.h"
#include "admin/NetScan.h"
#include "admin/tests/WindowFixture.h"
#include "gui/SpinField.h"
#include "snmp/SnmpClient.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"

namespace vanta::admin {
namespace {

using test::FrontEndTree;

// Every agent serves the same data file, so the description column of each found row shows this
// text.
const QString kDescr = QStringLiteral("Edge switch with three ports");

// Members are built in the order they are declared. discovery takes prompts, help, mib and snmp,
// so those must stay above it, and window is made in the body once discovery exists. No MIB
// compiler is given.
struct ScanFrontEnd {
  explicit ScanFrontEnd(const FrontEndTree& tree)
      : help(tree.Root() + "/HELP"), discovery({snmp, mib, nullptr, prompts, help, tree.Bin()}) {
    window = std::make_unique<TfrmMain>(TFrontEndServices{prompts, help, mib, &discovery, tree.Bin()});
    window->Start();
    window->show();
  }
  // Opens the scan from the tool bar and runs `act` in the dialog.
  void Open(std::function<void(TfrmScan&)> act) {
    // The hook is set before the tool-bar press because the press is what shows the dialog. act is
    // copied into the hook, and the dialog is held by reference.
    TfrmScan& dialog = discovery.ScanDialog(*window);
    test::WhenShown(&dialog, [&dialog, act] { act(dialog); });
    test::Press(*window, "btnDiscover");
  }

  gui::test::ScriptedPrompts prompts;
  gui::HelpSystem help;
  TMIBData mib;
  NetSnmpClient snmp;
  TFrontEndDiscovery discovery;
  std::unique_ptr<TfrmMain> window;
};

// Clears the field with select-all and Backspace, puts the cursor at the start without selecting,
// then types the address key by key so the field's own input handling sees each character.
void TypeAddress(QLineEdit* field, const QString& address) {
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  field->home(false);
  QTest::keyClicks(field, address);
}

void Scan(TfrmScan& dialog, const QString& from, const QString& to) {
  TypeAddress(dialog.FromField(), from);
  TypeAddress(dialog.ToField(), to);
  // The click returns only once the scan has ended, been aborted or been refused, so callers check
  // the results right after it. While the scan runs the event loop still turns, which StopAt and
  // StatusLog rely on.
  QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
}

// Column 0 holds the addresses and column 1 the descriptions.
QStringList Rows(const TfrmScan& dialog, int column) {
  return test::Column(dialog.ScanView(), column);
}

bool Idle(const TfrmScan& dialog) {
  return dialog.StartButton()->isEnabled() && !dialog.StopButton()->isEnabled() &&
         dialog.Button("btnOK")->isEnabled() && dialog.FromField()->isEnabled();
}

// Presses Stop SCAN once the status names `address`.
class StopAt {
 public:
  StopAt(TfrmScan& dialog, const QString& address) {
    // A zero-interval timer fires at each turn of the event loop that the scan allows. It stops
    // itself before the click, so Stop is pressed once. The timer lives in this object, so the
    // check ends when the object leaves its scope.
    QObject::connect(&timer_, &QTimer::timeout, [this, &dialog, address] {
      if (dialog.Status()->text() != "Scanning address: " + address) return;
      timer_.stop();
      QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
    });
    timer_.start(0);
  }

 private:
  QTimer timer_;
};

// Every text the status label shows while a scan lets the loop run.
class StatusLog {
 public:
  explicit StatusLog(const TfrmScan& dialog) {
    QObject::connect(&timer_, &QTimer::timeout, [this, &dialog] {
      // A text is added only when it differs from the last one recorded, so the log holds the
      // sequence of distinct status texts.
      if (texts_.isEmpty() || texts_.constLast() != dialog.Status()->text()) texts_.append(dialog.Status()->text());
    });
    timer_.start(0);
  }
  const QStringList& Texts() const { return texts_; }

 private:
  QTimer timer_;
  QStringList texts_;
};

}  // namespace

class NetScanTest : public QObject {
  Q_OBJECT

 private:
  // One port shared by every simulated agent, chosen once in initTestCase.
  std::uint16_t port_ = 0;
  std::string data_;
  // Silent agents of the stop test, cleared at its end.
  std::vector<std::unique_ptr<vanta::test::SilentAgent>> silent_;

  // An agent answering on each of `addresses` (one process, one port for all).
  std::unique_ptr<sim::SimAgentProcess> Agents(const std::vector<std::string>& addresses) {
    std::vector<std::string> args = {"--data", data_, "--exit-with-parent"};
    for (const std::string& address : addresses) {
      args.push_back("--endpoint");
      args.push_back(address + ":" + std::to_string(port_));
    }
    auto agent = std::make_unique<sim::SimAgentProcess>();
    // nullptr when the process does not start; each test checks this with QVERIFY before scanning.
    if (!agent->Start(sim::SimAgentProcess::DefaultProgram(), args)) return nullptr;
    return agent;
  }

 private slots:
  void initTestCase() {
    port_ = vanta::test::FreeUdpPort();
    qputenv("VANTA_SNMP_PORT", QByteArray::number(port_));
    data_ = std::string(qgetenv("VANTA_SOURCE_DIR")) + "/admin/tests/fixtures/edge-switch.snmprec";
  }

  // Rows for exactly the answering addresses, in address order; a silent address gives nothing.
  void FindsTheAnsweringAddresses() {
    // The agents are started in reverse order, yet the rows come out in address order; the other
    // six addresses in the range give no row.
    const auto agents = Agents({"127.0.0.5", "127.0.0.3"});
    QVERIFY(agents);
    FrontEndTree tree;
    ScanFrontEnd app(tree);
    app.Open([&](TfrmScan& dialog) {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("SNMP Network Scan"));
      QCOMPARE(dialog.Status()->text(), QStringLiteral("Ready to scan."));
      QCOMPARE(dialog.TimeoutField()->Value(), 1000);
      QVERIFY(!dialog.StopButton()->isEnabled());
      Scan(dialog, "127.0.0.1", "127.0.0.8");
      QCOMPARE(Rows(dialog, 0), QStringList({"127.0.0.3", "127.0.0.5"}));
      QCOMPARE(Rows(dialog, 1), QStringList({kDescr, kDescr}));
      QCOMPARE(dialog.Status()->text(), QStringLiteral("Scan complete!"));
      QCOMPARE(dialog.Bar()->value(), 100);
      QVERIFY(Idle(dialog));
      QCOMPARE(dialog.ScanView()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    });
    QVERIFY(app.prompts.Messages().isEmpty());
  }

  // A range crossing into the next group: 127.0.0.250 .. 127.0.1.5 is twelve addresses.
  void RangeCrossesAGroup() {
    std::vector<std::string> all;
    for (int i = 250; i <= 255; ++i) all.push_back("127.0.0." + std::to_string(i));
    for (int i = 0; i <= 5; ++i) all.push_back("127.0.1." + std::to_string(i));
    const auto agents = Agents(all);
    QVERIFY(agents);
    FrontEndTree tree;
    ScanFrontEnd app(tree);
    app.Open([&](TfrmScan& dialog) {
      Scan(dialog, "127.0.0.250", "127.0.1.5");
      QStringList expected;
      for (const std::string& address : all) expected.append(QString::fromStdString(address));
      QCOMPARE(Rows(dialog, 0), expected);
    });
  }

  void InvalidRanges_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // Each row breaks one rule: the end must lie above the start, the end's last group may not be
    // 255, every group must be present and between 0 and 255, and both the all-zero address and
    // empty fields are refused.
    QTest::addRow("single address") << "127.0.0.1" << "127.0.0.1";
    QTest::addRow("from above to") << "127.0.0.9" << "127.0.0.2";
    QTest::addRow("to ends in 255") << "127.0.0.1" << "127.0.0.255";
    QTest::addRow("group above 255") << "127.0.256.1" << "127.0.0.9";
    QTest::addRow("empty group") << "127.0..1" << "127.0.0.9";
    QTest::addRow("all zero") << "0.0.0.0" << "127.0.0.9";
    QTest::addRow("empty fields") << "" << "";
  }
  void InvalidRanges() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    FrontEndTree tree;
    ScanFrontEnd app(tree);
    app.Open([&](TfrmScan& dialog) {
      Scan(dialog, from, to);
      // Exactly one prompt appears, and the status reads as after a finished scan although nothing
      // was queried.
      QCOMPARE(app.prompts.Texts(), QStringList({"Invalid IP range."}));
      QCOMPARE(dialog.Status()->text(), QStringLiteral("Scan complete!"));
      QVERIFY(Idle(dialog));
      QCOMPARE(dialog.ScanView()->topLevelItemCount(), 0);
    });
  }

  // Stop ends the scan once the address being queried is done; the rows found stay and a new
  // scan runs normally. A Stop during the last address lets the scan complete.
  void StopEndsTheScan() {
    const auto agents = Agents({"127.0.0.2"});
    QVERIFY(agents);
    // These two addresses get silent agents that never answer, so the scan waits on each of them
    // and Stop can land while one of them is being queried.
    for (const char* address : {"127.0.0.3", "127.0.0.4"}) {
      silent_.push_back(std::make_unique<vanta::test::SilentAgent>(address, port_));
    }
    FrontEndTree tree;
    ScanFrontEnd app(tree);
    app.Open([&](TfrmScan& dialog) {
      {
        StatusLog statuses(dialog);
        StopAt stop(dialog, "127.0.0.3");
        Scan(dialog, "127.0.0.2", "127.0.0.9");
        QCOMPARE(dialog.Status()->text(), QStringLiteral("Scan aborted!"));
        QCOMPARE(dialog.Bar()->value(), 0);
        QCOMPARE(Rows(dialog, 0), QStringList({"127.0.0.2"}));
        QVERIFY(Idle(dialog));
        QVERIFY(!statuses.Texts().contains("Scanning address: 127.0.0.4"));
      }
      {
        // A Stop during the last address of the range still lets the scan report completion.
        StopAt stop(dialog, "127.0.0.4");
        Scan(dialog, "127.0.0.2", "127.0.0.4");
        QCOMPARE(dialog.Status()->text(), QStringLiteral("Scan complete!"));
        QCOMPARE(Rows(dialog, 0), QStringList({"127.0.0.2"}));
      }
      // After the two stopped scans, a new one runs to its end.
      Scan(dialog, "127.0.0.1", "127.0.0.2");
      QCOMPARE(dialog.Status()->text(), QStringLiteral("Scan complete!"));
      QCOMPARE(Rows(dialog, 0), QStringList({"127.0.0.2"}));
    });
    silent_.clear();
  }

  // OK adds the checked rows as devices with the defaults of a found device; an address the list
  // has already is skipped without a word; Cancel adds nothing.
  void OkAddsTheCheckedDevices() {
    const auto agents = Agents({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    QVERIFY(agents);
    FrontEndTree tree;
    ScanFrontEnd app(tree);
    app.window->Database().Add("127.0.0.4", "private", '-', 900, 1000, 10, true, 1, "known");
    app.window->RebuildTree();
    app.Open([&](TfrmScan& dialog) {
      Scan(dialog, "127.0.0.2", "127.0.0.4");
      QCOMPARE(Rows(dialog, 0), QStringList({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
      QTest::mouseClick(dialog.Button("btnSelectAll"), Qt::LeftButton);
      // Cancel with every row checked adds nothing, so the count stays at the one known device.
      QTest::mouseClick(dialog.Button("btnCancelDialog"), Qt::LeftButton);
    });
    QCOMPARE(app.window->Database().Count(), 1);

    app.Open([&](TfrmScan& dialog) {
      QCOMPARE(dialog.ScanView()->topLevelItemCount(), 0);  // emptied at each opening
      Scan(dialog, "127.0.0.2", "127.0.0.4");
      QTest::mouseClick(dialog.Button("btnSelectAll"), Qt::LeftButton);
      QTest::mouseClick(dialog.Button("btnUnselectAll"), Qt::LeftButton);
      dialog.ScanView()->topLevelItem(1)->setCheckState(0, Qt::Checked);
      dialog.ScanView()->topLevelItem(2)->setCheckState(0, Qt::Checked);
      QTest::mouseClick(dialog.Button("btnOK"), Qt::LeftButton);
    });
    QVERIFY(app.prompts.Messages().isEmpty());
    TDevices& devices = app.window->Database();
    QCOMPARE(devices.Count(), 2);
    QVERIFY(devices.Find("127.0.0.2") == nullptr);
    const TDeviceInfo* found = devices.Find("127.0.0.3");
    QVERIFY(found != nullptr);
    // The defaults a found device gets are community public, delimiter '.', timeout 100, refresh
    // 5000, group reads 50, scanning off, version 0, trap hold time 0, and the description the
    // agent gave.
    QCOMPARE(found->Community.Str(), std::string("public"));
    QCOMPARE(found->NameDelimiter, '.');
    QCOMPARE(found->ReadTimeout, 100u);
    QCOMPARE(found->RefreshRate, 5000u);
    QCOMPARE(found->GroupReads, 50u);
    QVERIFY(!found->ScanActive.load());
    QCOMPARE(found->Version, std::uint8_t{0});
    QCOMPARE(found->TrapHoldTime, 0u);
    QCOMPARE(found->Description.Str(), kDescr.toStdString());
    // The known device keeps its own community, so the checked row did not overwrite it.
    QCOMPARE(devices.Find("127.0.0.4")->Community.Str(), std::string("private"));
    // The device view was rebuilt to show the added device.
    QVERIFY(test::Node(app.window->DeviceView(), "127.0.0.3") != nullptr);
  }
};

}  // namespace vanta::admin

QTEST_MAIN(vanta::admin::NetScanTest)
#include "NetScanTest.moc"
