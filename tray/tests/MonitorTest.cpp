// The monitor against the real gateway, a separate process polling simulated devices on loopback:
// the window shows what gatectl reads, its commands reach the gateway, a broken connection is
// asked about and mended through activation, a hung gateway leaves the window working, and a
// gateway that can be neither reached nor started is reported.
#include <signal.h>
#include <stdlib.h>

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "client/Client.h"
#include "common/Constants.h"
#include "common/MainStructures.h"
#include "gateway/tests/GatewayProcess.h"
#include "gui/ClientCalls.h"
#include "gui/HelpSystem.h"
#include "gui/tests/ScriptedPrompts.h"
#include "snmp/tests/Peers.h"
#include "tools/simagent/SimAgentProcess.h"
#include "tray/Main.h"

namespace vanta::tray {

using gui::PromptAnswer;

namespace {

constexpr int kHangGuardMs = 20000;  // only ends a hung step; never judges speed

constexpr const char* kRecording =
    "1.3.6.1.2.1.1.1.0|4|Vanta test agent\n"
    "1.3.6.1.2.1.1.3.0|67:numeric|rate=100,initial=0\n"
    "1.3.6.1.2.1.1.5.0|4|monitored\n";

const QString kReloadQuestion = QStringLiteral(
    "The current server namespace and device configuration will be reloaded. All OPC groups will "
    "be removed.\r\nContinue?");
const QString kBrokenQuestion =
    QStringLiteral("The server connection was broken.\r\nDo you want to reconnect?");

struct Device {
  std::string address;
  std::string description;
  std::uint32_t refreshRate;
  bool enabled;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

QStringList Fields(const std::string& line) {
  return QString::fromStdString(line).split(QLatin1Char('\t'));
}

QStringList RowTexts(const QTreeWidgetItem* row) {
  QStringList texts;
  for (int c = 0; c < row->columnCount(); ++c) texts.append(row->text(c));
  return texts;
}

}  // namespace

class MonitorTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::GatewayTree> tree_;
  std::uint16_t port_ = 0;
  std::unique_ptr<sim::SimAgentProcess> fastAgent_;
  std::unique_ptr<sim::SimAgentProcess> slowAgent_;
  std::unique_ptr<test::Process> gateway_;
  std::unique_ptr<gui::test::ScriptedPrompts> prompts_;
  std::unique_ptr<gui::HelpSystem> help_;
  std::unique_ptr<TfrmMain> window_;
  std::chrono::milliseconds callTimeout_{};
  int runs_ = 0;

  // Devices 127.0.0.2 and .3 answer at once, .4 and .5 after 250 ms.
  void StartAgents() {
    std::ofstream((dir_->path() / "agent.snmprec").string()) << kRecording;
    const std::string data = (dir_->path() / "agent.snmprec").string();
    const std::string port = std::to_string(port_);
    fastAgent_ = std::make_unique<sim::SimAgentProcess>();
    QVERIFY(fastAgent_->Start(sim::SimAgentProcess::DefaultProgram(),
                              {"--data", data, "--endpoint", "127.0.0.2:" + port, "--endpoint",
                               "127.0.0.3:" + port}));
    slowAgent_ = std::make_unique<sim::SimAgentProcess>();
    QVERIFY(slowAgent_->Start(sim::SimAgentProcess::DefaultProgram(),
                              {"--data", data, "--delay", "250", "--endpoint", "127.0.0.4:" + port,
                               "--endpoint", "127.0.0.5:" + port}));
  }

  // Each device publishes two OIDs and one delta item.
  void WriteConfiguration(const std::vector<Device>& list) {
    TDevices devices;
    for (const Device& d : list) {
      QVERIFY(devices.Add(d.address, "public", '-', 2000, d.refreshRate, 1, d.enabled, 1, d.description));
      TDeviceInfo& info = *devices.ByIndex(devices.Count() - 1);
      QVERIFY(info.AddOID("1.3.6.1.2.1.1.3.0", "sysUpTime", true, 2, ""));
      QVERIFY(info.AddOID("1.3.6.1.2.1.1.1.0", "sysDescr", true, 1, ""));
      QVERIFY(info.AddTag("1.3.6.1.2.1.1.3.0", "", "", kKindDelta, "Uptime_Delta", "", true,
                          false, 5000, false));
    }
    std::string reason;
    QVERIFY2(devices.SaveToFile(tree_->ConfigFile().string(), reason), reason.c_str());
  }

  void StartGateway() {
    gateway_ = std::make_unique<test::Process>(
        std::vector<std::string>{tree_->Program().string()},
        tree_->Environment({"VANTA_SNMP_PORT=" + std::to_string(port_)}),
        dir_->path() / ("gateway" + std::to_string(++runs_) + ".log"));
    QVERIFY(test::WaitUntil(
        [&] { return std::filesystem::exists(tree_->ServerSocket()) || !gateway_->Running(); },
        kHangGuardMs));
    QVERIFY2(gateway_->Running(), gateway_->Output().c_str());
  }

  test::RunResult Gatectl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {qEnvironmentVariable("VANTA_BIN_DIR").toStdString() + "/gatectl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunToEnd(argv, tree_->Environment({"VANTA_SNMP_PORT=" + std::to_string(port_)}),
                          dir_->path() / ("gatectl" + std::to_string(++runs_) + ".log"), kHangGuardMs);
  }

  // The gateway builds its address space, and its device list, for its first OPC client.
  void BuildAddressSpace() {
    const test::RunResult browse = Gatectl({"browse", "--flat"});
    QVERIFY2(browse.status == 0, browse.output.c_str());
  }

  // name -> value of `gatectl status`.
  std::map<std::string, QString> Status() {
    std::map<std::string, QString> status;
    for (const std::string& line : Lines(Gatectl({"status"}).output)) {
      const QStringList f = Fields(line);
      if (f.size() == 2) status[f[0].toStdString()] = f[1];
    }
    return status;
  }

  // `gatectl devices`: index, address, description, refresh, response, items, enabled.
  std::vector<QStringList> Devices() {
    std::vector<QStringList> devices;
    for (const std::string& line : Lines(Gatectl({"devices"}).output)) devices.push_back(Fields(line));
    return devices;
  }

  void StartWindow() {
    window_ = std::make_unique<TfrmMain>(TMonitorServices{*prompts_, *help_, false});
    window_->Start();
    QTRY_VERIFY_WITH_TIMEOUT(window_->isVisible() || window_->HasEnded(), kHangGuardMs);
    QVERIFY(window_->Connected());
  }

  QString Label(const char* name) const { return window_->Value(name)->text(); }
  int Rows() const { return window_->DeviceList()->topLevelItemCount(); }
  QTreeWidgetItem* Row(int i) const { return window_->DeviceList()->topLevelItem(i); }

  // Waits until `n` more polls are on screen.
  void WaitForPolls(int n) {
    const int target = window_->Polls() + n;
    QTRY_VERIFY_WITH_TIMEOUT(window_->Polls() >= target, kHangGuardMs);
  }

  void SelectRow(int i) {
    window_->DeviceList()->setCurrentItem(Row(i));
    QVERIFY(Row(i)->isSelected());
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    tree_ = std::make_unique<test::GatewayTree>(dir_->path());
    port_ = test::FreeUdpPort();
    // Activation, here and for the window, starts the gateway of this tree on these devices.
    tree_->ApplyToThisProcess();
    setenv("VANTA_SNMP_PORT", std::to_string(port_).c_str(), 1);
    callTimeout_ = client::CallTimeout();
    prompts_ = std::make_unique<gui::test::ScriptedPrompts>();
    help_ = std::make_unique<gui::HelpSystem>(QString::fromStdString((dir_->path() / "HELP").string()));
  }

  void cleanup() {
    window_.reset();
    if (gateway_) kill(gateway_->Pid(), SIGCONT);
    gateway_.reset();
    // A gateway that activation started ends once the window released its object; one that did
    // not end would hold its socket, which the tree's removal takes away.
    slowAgent_.reset();
    fastAgent_.reset();
    help_.reset();
    prompts_.reset();
    tree_.reset();
    dir_.reset();
    QVERIFY(SUCCEEDED(client::SetCallTimeout(callTimeout_)));
  }

  // The labels and rows show what gatectl reads; an overlapping device is marked, the load text is
  // red; Disable Scan and Enable Scan on a row switch that device.
  void ShowsTheGatewayAndSwitchesDevices() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "fast switch", 1000, true},
                        {"127.0.0.3", "switched off", 1000, false},
                        {"127.0.0.4", "slow router", 100, true}});
    StartGateway();
    // An OPC client with a group: one client, one group, and the address space is built.
    client::ComPtr<IOPCServer> server;
    QCOMPARE(client::Connect(CLSID_OPCDataAccess20, server), S_OK);
    OPCHANDLE group = 0;
    DWORD revised = 0;
    client::ComPtr<IUnknown> groupObject;
    QCOMPARE(server->AddGroup(L"monitored", TRUE, 1000, 1, nullptr, nullptr, 0, &group, &revised,
                              IID_IUnknown, groupObject.ReleaseAndGetAddressOf()),
             S_OK);
    StartWindow();

    QTRY_VERIFY_WITH_TIMEOUT(Rows() == 3 && Label("lblServerState") == "Running" &&
                                 Label("lblServerStatus") == "Scan Overlap" &&
                                 Row(2)->text(5) == "Yes",
                             kHangGuardMs);
    std::map<std::string, QString> status = Status();
    QCOMPARE(Label("lblActiveDevices"), status["activeDevices"]);
    QCOMPARE(Label("lblActiveItems"), status["activeItems"]);
    QCOMPARE(Label("lblClients"), status["clients"]);
    QCOMPARE(Label("lblGroups"), status["groups"]);
    QCOMPARE(Label("lblActiveDevices"), QStringLiteral("2"));
    QCOMPARE(Label("lblClients"), QStringLiteral("1"));
    QCOMPARE(Label("lblGroups"), QStringLiteral("1"));
    QCOMPARE(Label("lblDeviceScanStatus"), QStringLiteral("Active"));
    QVERIFY(!Label("lblServerTime").isEmpty());
    QCOMPARE(window_->Value("lblServerStatus")->palette().color(QPalette::WindowText), QColor(Qt::red));

    const std::vector<QStringList> devices = Devices();
    QCOMPARE(devices.size(), std::size_t{3});
    for (int i = 0; i < 3; ++i) {
      const QStringList& d = devices[i];
      const QStringList row = RowTexts(Row(i));
      const bool enabled = d[6] == "enabled";
      QCOMPARE(row[0], d[1]);
      QCOMPARE(row[1], d[2]);
      QCOMPARE(row[2], enabled ? d[5] : "0");
      QCOMPARE(row[3], enabled ? d[3] : "0");
      QCOMPARE(row[6], enabled ? "Yes" : "No");
    }
    QCOMPARE(RowTexts(Row(1)), (QStringList{"127.0.0.3", "switched off", "0", "0", "0", "No", "No"}));
    QCOMPARE(Row(0)->text(5), QStringLiteral("No"));
    QVERIFY(Row(2)->text(4).toInt() > 100);

    // Disable Scan on the slow device: the gateway stops polling it, the overlap goes.
    SelectRow(2);
    QVERIFY(window_->ShowDevicePopup(window_->DeviceList()->visualItemRect(Row(2)).center()));
    window_->DevicePopup()->hide();
    window_->Command("mDisableScan")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(Devices().at(2).at(6) == "disabled", kHangGuardMs);
    QCOMPARE(Devices().at(0).at(6), QStringLiteral("enabled"));
    QTRY_VERIFY_WITH_TIMEOUT(Label("lblServerStatus") == "Normal" && Row(2)->text(6) == "No",
                             kHangGuardMs);
    QCOMPARE(RowTexts(Row(2)), (QStringList{"127.0.0.4", "slow router", "0", "0", "0", "No", "No"}));
    QCOMPARE(window_->Value("lblServerStatus")->palette().color(QPalette::WindowText),
             window_->palette().color(QPalette::WindowText));
    QCOMPARE(Label("lblActiveDevices"), QStringLiteral("1"));
    QVERIFY(prompts_->Messages().isEmpty());

    // Enable Scan on the switched-off device.
    SelectRow(1);
    window_->Command("mEnableScan")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(Devices().at(1).at(6) == "enabled", kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(Row(1)->text(6), QStringLiteral("Yes"), kHangGuardMs);
  }

  // Reload Configuration, once refused and once confirmed, after the file gained a device; then
  // after a change that keeps the count, the rows show the new devices' addresses.
  void ReloadShowsTheNewConfiguration() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "first", 500, true}, {"127.0.0.3", "second", 500, true}});
    StartGateway();
    BuildAddressSpace();
    StartWindow();
    QTRY_COMPARE_WITH_TIMEOUT(Rows(), 2, kHangGuardMs);

    WriteConfiguration({{"127.0.0.2", "first", 500, true},
                        {"127.0.0.3", "second", 500, true},
                        {"127.0.0.4", "third", 500, true}});
    prompts_->Answer({PromptAnswer::No});
    window_->Command("btnReload")->trigger();
    QCOMPARE(prompts_->Texts(), QStringList{kReloadQuestion});
    QCOMPARE(prompts_->Messages().last().kind, gui::PromptKind::Warning);
    WaitForPolls(2);
    QCOMPARE(Rows(), 2);
    QCOMPARE(Devices().size(), std::size_t{2});

    prompts_->Answer({PromptAnswer::Yes});
    window_->Command("btnReload")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Rows(), 3, kHangGuardMs);
    QCOMPARE(Row(2)->text(0), QStringLiteral("127.0.0.4"));
    QCOMPARE(Label("lblActiveDevices"), QStringLiteral("3"));

    // Same count, another device at index 1: the row follows the device, not the old caption.
    SelectRow(1);
    WriteConfiguration({{"127.0.0.2", "first", 500, true},
                        {"127.0.0.5", "replacement", 500, false},
                        {"127.0.0.4", "third", 500, true}});
    prompts_->Answer({PromptAnswer::Yes});
    window_->Command("btnReload")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Row(1)->text(0), QStringLiteral("127.0.0.5"), kHangGuardMs);
    QCOMPARE(Row(1)->text(1), QStringLiteral("replacement"));
    QTRY_COMPARE_WITH_TIMEOUT(Row(1)->text(6), QStringLiteral("No"), kHangGuardMs);
    QVERIFY2(Row(1)->isSelected(), "refreshed in place, the selection stays");
  }

  // Shutdown Clients reaches an OPC client's shutdown callback; Shutdown Server (from the tray
  // menu, refused, then from the button) stops the gateway and ends the monitor.
  void ShutdownCommands() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "first", 500, true}});
    StartGateway();
    gui::ClientCalls callbacks;
    QStringList reasons;
    client::CallbackHandlers handlers;
    handlers.shutdown = [&reasons](const std::wstring& reason) {
      reasons.append(QString::fromStdWString(reason));
    };
    const client::ComPtr<IUnknown> sink = client::CreateCallbackSink(callbacks.UiThread(), handlers);
    client::ComPtr<IOPCServer> server;
    QCOMPARE(client::Connect(CLSID_OPCDataAccess20, server), S_OK);
    client::Advice advice;
    QCOMPARE(advice.Advise(server.Get(), IID_IOPCShutdown, sink.Get()), S_OK);
    StartWindow();
    QTRY_COMPARE_WITH_TIMEOUT(Label("lblClients"), QStringLiteral("1"), kHangGuardMs);

    prompts_->Answer({PromptAnswer::No, PromptAnswer::Yes});
    window_->Command("btnShutdownClients")->trigger();
    window_->Command("btnShutdownClients")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(reasons, QStringList{"Terminated by User."}, kHangGuardMs);
    QCOMPARE(prompts_->Texts(), (QStringList{"All clients will be disconnected.\r\nContinue?",
                                             "All clients will be disconnected.\r\nContinue?"}));
    advice.Reset();
    server = nullptr;

    const QString stop = QStringLiteral(
        "The server will be deactivated. All clients will be disconnected.\r\nContinue?");
    QSignalSpy ended(window_.get(), &TfrmMain::ended);
    prompts_->Forget();
    prompts_->Answer({PromptAnswer::No});
    window_->Command("mShutdownServer")->trigger();
    WaitForPolls(1);
    QVERIFY(gateway_->Running());
    QVERIFY(ended.isEmpty());
    prompts_->Answer({PromptAnswer::Yes});
    window_->Command("btnShutdownServer")->trigger();
    QVERIFY(!window_->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kHangGuardMs);
    QCOMPARE(ended.first().first().toInt(), 0);
    QCOMPARE(prompts_->Texts(), (QStringList{stop, stop}));
    QVERIFY(gateway_->WaitForExit(kHangGuardMs).has_value());
  }

  // The gateway dies: the question comes once; Yes connects again through activation, which
  // starts the registered gateway, and the polls go on.
  void BrokenConnectionReconnects() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "first", 500, true}, {"127.0.0.3", "second", 500, true}});
    StartGateway();
    BuildAddressSpace();
    StartWindow();
    QTRY_COMPARE_WITH_TIMEOUT(Rows(), 2, kHangGuardMs);

    prompts_->Answer({PromptAnswer::Yes});
    gateway_->Signal(SIGKILL);
    QVERIFY(gateway_->WaitForExit(kHangGuardMs).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(prompts_->Texts(), QStringList{kBrokenQuestion}, kHangGuardMs);
    QCOMPARE(prompts_->Messages().first().kind, gui::PromptKind::Confirmation);
    QTRY_VERIFY_WITH_TIMEOUT(window_->Connected(), kHangGuardMs);
    // The new gateway builds its device list for its first OPC client.
    BuildAddressSpace();
    WaitForPolls(1);
    QTRY_COMPARE_WITH_TIMEOUT(Rows(), 2, kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(Label("lblServerState"), QStringLiteral("Running"), kHangGuardMs);
    QCOMPARE(prompts_->Texts().size(), 1);
    QVERIFY(!window_->HasEnded());
  }

  // Yes, but the gateway can be neither reached nor started: zeros and "Stopped", and no second
  // question however many polls follow.
  void ReconnectThatFailsShowsZeros() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "first", 500, true}});
    StartGateway();
    BuildAddressSpace();
    StartWindow();
    QTRY_VERIFY_WITH_TIMEOUT(Rows() == 1 && Label("lblServerState") == "Running", kHangGuardMs);

    // The registered program is gone, so activation cannot start another gateway.
    std::filesystem::remove(tree_->Program());
    prompts_->Answer({PromptAnswer::Yes});
    gateway_->Signal(SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(prompts_->Texts(), QStringList{kBrokenQuestion}, kHangGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(Rows(), 0, kHangGuardMs);
    WaitForPolls(2);
    QVERIFY(!window_->Connected());
    QCOMPARE(Label("lblServerState"), QStringLiteral("Stopped"));
    QCOMPARE(Label("lblDeviceScanStatus"), QStringLiteral("Inactive"));
    for (const char* name : {"lblGroups", "lblClients", "lblActiveDevices", "lblActiveItems"}) {
      QCOMPARE(Label(name), QStringLiteral("0"));
    }
    QCOMPARE(Label("lblServerStatus"), QString());
    QCOMPARE(prompts_->Texts().size(), 1);
    QVERIFY(!window_->HasEnded());
  }

  // No to the question ends the monitor.
  void BrokenConnectionNoEnds() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "first", 500, true}});
    StartGateway();
    StartWindow();
    QSignalSpy ended(window_.get(), &TfrmMain::ended);
    WaitForPolls(1);
    prompts_->Answer({PromptAnswer::No});
    gateway_->Signal(SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kHangGuardMs);
    QCOMPARE(ended.first().first().toInt(), 0);
    QCOMPARE(prompts_->Texts(), QStringList{kBrokenQuestion});
    QVERIFY(!window_->isVisible());
  }

  // A gateway that stops answering: while the poll waits for it, the window goes on (its state is
  // seen from the event loop, its commands work); after the call time-out the question comes once.
  void HungGatewayLeavesTheWindowWorking() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "first", 500, true}});
    StartGateway();
    BuildAddressSpace();
    QVERIFY(SUCCEEDED(client::SetCallTimeout(std::chrono::milliseconds(2000))));
    StartWindow();
    QTRY_COMPARE_WITH_TIMEOUT(Rows(), 1, kHangGuardMs);
    QSignalSpy ended(window_.get(), &TfrmMain::ended);

    gateway_->Signal(SIGSTOP);
    const int polls = window_->Polls();
    QTRY_VERIFY_WITH_TIMEOUT(window_->Busy(), kHangGuardMs);
    window_->Command("btnHelp")->trigger();
    QVERIFY(help_->Window()->isVisible());
    QVERIFY(window_->Busy());
    QCOMPARE(window_->Polls(), polls);
    QVERIFY(prompts_->Messages().isEmpty());

    prompts_->Answer({PromptAnswer::No});
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kHangGuardMs);
    QCOMPARE(prompts_->Texts(), QStringList{kBrokenQuestion});
    gateway_->Signal(SIGCONT);
  }

  // Registered but not running: the window's connection starts the gateway.
  void ActivationStartsTheGateway() {
    StartAgents();
    WriteConfiguration({{"127.0.0.2", "first", 500, true}});
    const test::RunResult registered = test::RunToEnd(
        {tree_->Program().string(), "/REGSERVER"}, tree_->Environment(), dir_->path() / "reg.log",
        kHangGuardMs);
    QVERIFY2(registered.status == 0, registered.output.c_str());
    QVERIFY(!std::filesystem::exists(tree_->ServerSocket()));
    StartWindow();
    QVERIFY(std::filesystem::exists(tree_->ServerSocket()));
    BuildAddressSpace();
    QTRY_COMPARE_WITH_TIMEOUT(Rows(), 1, kHangGuardMs);
    QCOMPARE(Row(0)->text(0), QStringLiteral("127.0.0.2"));
    QVERIFY(prompts_->Messages().isEmpty());
  }

  // Neither running nor registered: the message, and the window is never shown.
  void NoGatewayNoWindow() {
    window_ = std::make_unique<TfrmMain>(TMonitorServices{*prompts_, *help_, false});
    QSignalSpy ended(window_.get(), &TfrmMain::ended);
    window_->Start();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kHangGuardMs);
    QCOMPARE(ended.first().first().toInt(), 1);
    QCOMPARE(prompts_->Texts(), QStringList{"Could not connect to the Server."});
    QCOMPARE(prompts_->Messages().first().kind, gui::PromptKind::Error);
    QVERIFY(!window_->testAttribute(Qt::WA_WState_ExplicitShowHide));
    QVERIFY(!window_->Connected());
  }
};

}  // namespace vanta::tray

QTEST_MAIN(vanta::tray::MonitorTest)
#include "MonitorTest.moc"
