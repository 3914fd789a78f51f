// gatetray's window: the gateway's statistics and its device list, refreshed once a second through
// the gateway's command object, the tool bar of control commands, the device list's scan menu and
// the tray icon.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "client/Client.h"
#include "tray/ServerStatus.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QVBoxLayout;

namespace vanta::gui {
class ClientCalls;
class HelpSystem;
class Prompts;
}  // namespace vanta::gui

namespace vanta::tray {

// Help context of the monitor's page in the manual.
inline constexpr int kMonitorHelpContext = 1004;

// What the window works with, handed in by the program (or a test).
struct TMonitorServices {
  gui::Prompts& prompts;
  gui::HelpSystem& help;
  // Whether the desktop shows tray icons; without a tray the window minimises instead.
  bool trayAvailable = false;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(const TMonitorServices& services);
  ~TfrmMain() override;

  // Connects to the gateway (starting it when it is not running). Connected: the window is shown
  // and polls once a second. Not: "Could not connect to the Server." and ended(1), the window
  // never shown.
  void Start();

  bool Connected() const { return command_ != nullptr; }
  // Polls shown so far.
  int Polls() const { return polls_; }
  bool HasEnded() const { return ended_; }
  // A poll is waiting for the gateway.
  bool Busy() const { return busy_; }
  QTreeWidget* DeviceList() const { return oDevList_; }
  // A value label of the statistics panel by name (lblServerState, lblServerStatus, ...).
  QLabel* Value(const char* name) const;
  // The command behind a tool bar button or menu item, by name (btnReload, mEnableScan, ...).
  QAction* Command(const char* name) const;
  QMenu* DevicePopup() const { return oPopup_; }
  QSystemTrayIcon* TrayIcon() const { return oTray_; }
  // Opens the device list's menu at `pos` (list coordinates); false (no menu) without a selected row.
  bool ShowDevicePopup(const QPoint& pos);

 signals:
  // The program is to end with `exitCode`: closed, "Exit Monitor", the gateway shut down, "No" to
  // the reconnect question, or no connection at start.
  void ended(int exitCode);
  // A poll's figures are on screen.
  void polled();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTopPanel(QWidget* parent, QVBoxLayout* layout);
  QWidget* BuildStatistics();
  QWidget* BuildDeviceList();
  void BuildToolBar();
  void BuildTray();
  QAction* AddCommand(QWidget* owner, const char* name, const QString& text, const QString& hint,
                      void (TfrmMain::*handler)());

  // Connecting, on the call worker; `then` runs on the UI thread once the result is in.
  void ConnectToServer(std::function<void()> then);
  void tmrMainTimer();
  void ShowPoll(const TPollResult& poll);
  void ShowStatus(const TServerStatus& status);
  void ShowDevices(const std::vector<TDeviceStatus>& devices, bool scanActive);
  void ConnectionBroken();
  void PollDone();

  void btnHelpClick();
  void btnReloadClick();
  void btnShutdownClientsClick();
  void btnShutdownServerClick();
  void btnMinimizeClick();
  void mEnableScanClick() { SetSelectedScan(true); }
  void mDisableScanClick() { SetSelectedScan(false); }
  void SetSelectedScan(bool enabled);
  void RestoreFromTray();
  void mExitMonitorClick() { End(0); }
  void End(int exitCode);
  bool Confirm(const QString& question);
  // Runs a command on the gateway; its result is ignored.
  void RunCommand(std::function<void(ISNMPServerCommand&)> command);

  TMonitorServices services_;
  client::ComPtr<ISNMPServerCommand> command_;
  bool busy_ = false;  // a poll is running; a tick that finds it set does nothing
  bool ended_ = false;
  int polls_ = 0;

  QTimer* tmrMain_;
  QTreeWidget* oDevList_ = nullptr;
  QMenu* oPopup_ = nullptr;
  QSystemTrayIcon* oTray_ = nullptr;
  QMenu* oPopupTray_ = nullptr;
  // Last member: destroyed first, so no result reaches a window that is being torn down.
  std::unique_ptr<gui::ClientCalls> calls_;
};

}  // namespace vanta::tray
