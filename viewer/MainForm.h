// opcwatch's main window (TfrmMain): the chart list, the Server Tag List, the chart view with its
// views and pages, the live tag list, capture and export, the status poll of the connection.
//
// The rare calls to the gateway (connecting, browsing, subscribing) are made on this thread and
// bounded by the call time-out; the periodic ones (the status poll, the cache reads of
// synchronous charts) run on the call worker (gui::ClientCalls), so a gateway that hangs never
// freezes the window's clock, and data changes arrive on this thread through the same adapter.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStyle>
#include <memory>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "gui/ClientCalls.h"
#include "viewer/Alarms.h"
#include "viewer/Capture.h"
#include "viewer/ClientStructures.h"
#include "viewer/Connection.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QScrollBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vanta::gui {
struct FileDialogOptions;
class ClientCalls;
class HelpSystem;
class Prompts;
}  // namespace vanta::gui

namespace vanta::viewer {

class TChartPlot;
class TMailWorker;
class TfrmAlarm;
class TfrmChart;
class TfrmShowAlarm;
class TfrmTag;

// What the window works with, handed in by the program (or a test).
struct TViewerServices {
  gui::Prompts& prompts;
  gui::HelpSystem& help;
  QString workingDir;  // the folder the program was started in; the file dialogs start beside it
  const Clock& clock;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(const TViewerServices& services);
  ~TfrmMain() override;

  // Start-up: connects to the gateway and browses its address space. False when either fails
  // (the message has been shown): the program ends without showing the window.
  bool Start();
  // Shows the profile as it is now: the chart tree and the selected chart's view and list.
  void ShowProfile();

  TCharts& Charts() { return charts_; }
  TConnection& Connection() { return connection_; }
  QTreeWidget* ChartList() const { return ttvChartList_; }
  QTreeWidget* TagList() const { return ttvTagList_; }
  QTreeWidget* ItemList() const { return lstItemList_; }
  TChartPlot* Plot() const { return chtMain_; }
  QWidget* ChartPanel() const { return pnlChart_; }
  QComboBox* ViewList() const { return cmbSerie_; }
  QScrollBar* PageBar() const { return sbPages_; }
  QLabel* PageText() const { return lblPage_; }
  QLabel* StatusText() const { return lblStatus_; }
  QLabel* CaptureText() const { return lblCapture_; }
  TfrmChart& ChartDialog() const { return *frmChart_; }
  TfrmTag& TagDialog() const { return *frmTag_; }
  TAlarmManager& Alarms() { return alarms_; }
  TfrmAlarm& AlarmDialog() const { return *frmAlarm_; }
  TfrmShowAlarm& AlarmListDialog() const { return *frmShowAlarm_; }
  QLabel* MailText() const { return lblMail_; }
  QTimer* StatusTimer() const { return tmrCaption_; }
  QTimer* ChartTimer() const { return tmrChart_; }
  // A command by its object name (btnStartRealTime, mAddChart, ...).
  QAction* Command(const char* name) const;
  // The context menu the view would show now (none when it shows none).
  std::unique_ptr<QMenu> ContextMenuFor(QWidget* view);

  // Commands.
  bool ConnectToServer();
  bool BrowseServer();
  void Reconnect();
  void ReloadTagList();
  void AddChart();
  void EditChart();
  void RemoveChart();
  void AddTagToChart();
  void EditTag();
  void RemoveTag();
  void SelectAllRows();
  void StartCapture();
  void StopCapture();
  void Export();
  void NewProfile();
  void ManageAlarms();
  void AlarmSettings();
  void LoadProfile();
  void SaveProfile();
  // "Exit": ends the program without the question closing the window asks.
  void ExitAtOnce();
  void ShowView(int index);
  void About();

  // The timers' handlers.
  void StatusPoll();
  void ChartTick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBars();
  QWidget* BuildChartPanel();
  void BuildStatusBar();
  QAction* NewCommand(const char* name, const QString& text);
  void SetUpAlarms();
  void MailFailed(const QString& tagName, const QString& error);
  struct TProfileCommand {
    const char* menuName;
    const char* buttonName;
    QString text;
    QStyle::StandardPixmap icon;
    void (TfrmMain::*slot)();
  };
  std::vector<TProfileCommand> ProfileCommands() const;
  gui::FileDialogOptions ProfileDialog(const QString& title) const;
  // Selects the chart with that name (none for an empty name) once no handler holds the selection.
  void SelectWhenFree(const std::string& name);

  void FillChartTree();
  void ChartSelectionChanged();
  void SetUpChartView();
  void ApplyView(TChartInfo& chart, int index);
  void RefillItemList(const TChartInfo* chart);
  void ItemChecked(QTreeWidgetItem* row);
  void LineClicked(const QString& title);
  void KeepPagesInStep();
  void ShowPage(int page);
  void ShowLiveValues(const TTickResult& result);
  void ReportFailures(const TTickResult& result);
  void ReadSynchronousCharts();
  void ConnectionBroken();
  void ClearAllSamples();
  void SetCapturing(bool capturing);
  void EndCapture();
  std::string SelectedItemId() const;
  bool SelectedNodeIsLeaf() const;

  gui::Prompts& prompts_;
  gui::HelpSystem& help_;
  QString workingDir_;
  const Clock& clock_;
  TCharts charts_;
  TConnection connection_;
  // What the mail worker reports reaches the window through these; made before the worker and
  // gone after it.
  gui::UiTasks mailReports_;
  // Alarm e-mails go out from a worker of their own; it is the first to go, so that nothing it
  // reports reaches a window on its way out.
  std::unique_ptr<TMailWorker> mail_;
  TAlarmManager alarms_;
  TSampler sampler_;
  std::unique_ptr<gui::ClientCalls> calls_;
  bool statusBusy_ = false;
  bool listChangeAttached_ = true;
  bool exitAtOnce_ = false;

  QTreeWidget* ttvChartList_;
  QTreeWidget* ttvTagList_;
  QTreeWidget* lstItemList_;
  QWidget* pnlChart_;
  TChartPlot* chtMain_;
  QComboBox* cmbSerie_;
  QScrollBar* sbPages_;
  QLabel* lblPage_;
  QLabel* lblStatus_;
  QLabel* lblClock_;
  QLabel* lblCapture_;
  QLabel* lblMail_;
  QTimer* tmrCaption_;
  QTimer* tmrChart_;
  TfrmChart* frmChart_;
  TfrmTag* frmTag_;
  TfrmAlarm* frmAlarm_;
  TfrmShowAlarm* frmShowAlarm_;
};

}  // namespace vanta::viewer
