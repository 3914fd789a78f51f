/*
 * The main window builds its trees, menus, tool bars and chart panel, and keeps the chart tree,
 * view box, plot and item list in step with the profile in charts_. TConnection holds the server
 * and the capture. A one-second timer polls the server status through calls_, and a 500 ms timer
 * queues cache reads and runs the sampler. The selected chart is used only under a TSelectionLock,
 * and chart selection goes through SelectWhenFree. Commands are named QActions found again by
 * Command, and SetCapturing switches them as capture starts and ends.
 */
#include "viewer/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Constants.h"
#include "gui/ClientCalls.h"
#include "gui/HelpSystem.h"
#include "gui/Prompts.h"
#include "viewer/AddChart.h"
#include "viewer/AddTag.h"
#include "viewer/Browse.h"
#include "viewer/ChartPlot.h"
#include "viewer/CsvExport.h"
#include "viewer/Formats.h"
#include "viewer/ItemNames.h"
#include "viewer/MailWorker.h"
#include "viewer/Views.h"

namespace vanta::viewer {

namespace {

// Help context numbers passed to help_.Show for the main window and for the chart, tag and server
// context menus.
constexpr int kMainHelp = 1015;
constexpr int kChartMenuHelp = 1016;
constexpr int kTagMenuHelp = 1017;
constexpr int kServerMenuHelp = 1020;
// Item data role that marks a Server Tag List node as a leaf; mimeData, SelectedNodeIsLeaf and the
// tag list's context menu all read it.
constexpr int kLeafRole = Qt::UserRole + 1;

// Shown by the browse's own failure callback and again by BrowseServer when the browse ends not
// ok.
const QString kBrowseFailed =
    QStringLiteral("Server browse failed. Check the server configuration and try again.");

// UTF-8 std::string to QString and back, used for every name passed between the profile and the
// widgets.
QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The Server Tag List: leaves can be dragged onto the chart view, carrying their item ID.
class TTagTree final : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  QStringList mimeTypes() const override { return {QLatin1String(kTagMimeType)}; }
  // Only a drag that starts on a leaf yields data; null refuses the drag. Only the first item is
  // carried, as its own caption; the drop handler does not read it and takes the item ID from the
  // tree's current node instead.
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
    if (items.isEmpty() || !items.constFirst()->data(0, kLeafRole).toBool()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QLatin1String(kTagMimeType), items.constFirst()->text(0).toUtf8());
    return data;
  }
};

// Copies the browse tree below node into the widget depth-first. Leaves get the leaf icon and the
// drag flag, branches get the branch icon and lose the flag, and every node stores its leaf flag
// under kLeafRole.
void AddNodes(QTreeWidgetItem* parent, const TTagNode& node, const QIcon& leaf, const QIcon& branch) {
  for (const TTagNode& child : node.children) {
    auto* item = new QTreeWidgetItem(parent, {Text(child.text)});
    item->setIcon(0, child.leaf ? leaf : branch);
    item->setData(0, kLeafRole, child.leaf);
    item->setFlags(child.leaf ? item->flags() | Qt::ItemIsDragEnabled
                              : item->flags() & ~Qt::ItemIsDragEnabled);
    AddNodes(item, child, leaf, branch);
  }
}

}  // namespace

TfrmMain::TfrmMain(const TViewerServices& services)
    : prompts_(services.prompts),
      help_(services.help),
      workingDir_(services.workingDir),
      clock_(services.clock),
      mail_(std::make_unique<TMailWorker>([this](const TAlarmMail& mail, const std::string& error) {
        // Mails the server took are not reported.
        if (error.empty()) return;
        const QString tag = Text(mail.tagName), reason = Text(error);
        // This runs on the mail worker's thread, so the failure is posted to mailReports_'s
        // executor instead of touching widgets here; tag and reason are copied because mail is
        // only valid during the call.
        mailReports_.Executor()->Post([this, tag, reason] { MailFailed(tag, reason); });
      })),
      alarms_(charts_, services.clock, mail_.get()),
      sampler_(charts_, services.clock, &alarms_),
      calls_(std::make_unique<gui::ClientCalls>()) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(tr("Vanta Opcwatch"));
  resize(794, 570);

  ttvChartList_ = new QTreeWidget(this);
  ttvChartList_->setObjectName(QStringLiteral("ttvChartList"));
  ttvChartList_->setHeaderLabel(tr("Chart List"));
  ttvChartList_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tag tree only starts drags; drops go to the chart plot.
  ttvTagList_ = new TTagTree(this);
  ttvTagList_->setObjectName(QStringLiteral("ttvTagList"));
  ttvTagList_->setHeaderLabel(tr("Server Tag List"));
  ttvTagList_->setContextMenuPolicy(Qt::CustomContextMenu);
  ttvTagList_->setDragEnabled(true);
  ttvTagList_->setDragDropMode(QAbstractItemView::DragOnly);

  auto* left = new QSplitter(Qt::Vertical, this);
  left->addWidget(ttvChartList_);
  left->addWidget(ttvTagList_);
  left->setStretchFactor(1, 2);
  auto* main = new QSplitter(Qt::Horizontal, this);
  main->addWidget(left);
  main->addWidget(BuildChartPanel());
  main->setStretchFactor(1, 3);
  main->setSizes({220, 574});
  setCentralWidget(main);

  BuildMenus();
  BuildToolBars();
  BuildStatusBar();

  // Both dialogs are made once and refilled with Fill before each exec.
  frmChart_ = new TfrmChart(this, prompts_, help_);
  frmTag_ = new TfrmTag(this, help_);
  SetUpAlarms();

  // Status poll, started by ConnectToServer and stopped by ConnectionBroken, the close and the
  // destructor.
  tmrCaption_ = new QTimer(this);
  tmrCaption_->setInterval(1000);
  connect(tmrCaption_, &QTimer::timeout, this, &TfrmMain::StatusPoll);
  // A precise timer on this thread paces the samples; the tick itself runs here as the samples'
  // lines and lists belong to this thread.
  tmrChart_ = new QTimer(this);
  tmrChart_->setInterval(500);
  tmrChart_->setTimerType(Qt::PreciseTimer);
  connect(tmrChart_, &QTimer::timeout, this, &TfrmMain::ChartTick);

  connect(ttvChartList_, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::ChartSelectionChanged);
  // Only chart nodes open the edit dialog; the root has no parent and is skipped.
  connect(ttvChartList_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr && item->parent() != nullptr) EditChart();
  });
  connect(lstItemList_, &QTreeWidget::itemDoubleClicked, this, [this] { EditTag(); });
  // listChangeAttached_ is cleared while rows are refilled or live values are written, so only the
  // operator's own check changes reach ItemChecked.
  connect(lstItemList_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row) {
    if (listChangeAttached_) ItemChecked(row);
  });
  // One handler for all three trees; ContextMenuFor picks the entries by view and current node,
  // and a null result opens no menu. The menu is destroyed when exec returns.
  for (QWidget* view : {static_cast<QWidget*>(ttvChartList_), static_cast<QWidget*>(ttvTagList_),
                        static_cast<QWidget*>(lstItemList_)}) {
    connect(static_cast<QTreeWidget*>(view), &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& at) {
              if (std::unique_ptr<QMenu> menu = ContextMenuFor(view)) {
                menu->exec(static_cast<QTreeWidget*>(view)->viewport()->mapToGlobal(at));
              }
            });
  }
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
          [this] { help_.Show(kMainHelp); });

  // The start-up state: an empty profile, a chart tree holding only its root, the panel hidden,
  // the commands set for no capture, and nothing to export yet.
  charts_.Clear();
  charts_.Alarms.AlarmWaitSeconds = 0;  // the profile the program starts with
  FillChartTree();
  SetUpChartView();
  SetCapturing(false);
  Command("btnExport")->setEnabled(false);
}

// The timers stop first, so no tick or poll runs during teardown, and resetting the mail worker
// ends its thread before the other members go.
TfrmMain::~TfrmMain() {
  tmrChart_->stop();
  tmrCaption_->stop();
  mail_.reset();
  // Results and callbacks still queued must not reach a window that is going.
  calls_.reset();
  // The plot lets go of its lines before the capture's groups and rings are removed.
  chtMain_->SetLines({});
  connection_.UnsubscribeCharts(charts_);
}

// The profile commands, each a menu item and a tool button of the same caption.
std::vector<TfrmMain::TProfileCommand> TfrmMain::ProfileCommands() const {
  // Called by both BuildMenus and BuildToolBars, so each profile command becomes two QActions with
  // distinct object names that share one slot.
  return {
      {"mNewServer", "btnNewConf", tr("New Chart Profile"), QStyle::SP_FileIcon, &TfrmMain::NewProfile},
      {"mLoadServer", "btnLoadConf", tr("Load Chart Profile"), QStyle::SP_DialogOpenButton, &TfrmMain::LoadProfile},
      {"mSaveServer", "btnSaveConf", tr("Save Chart Profile"), QStyle::SP_DialogSaveButton, &TfrmMain::SaveProfile},
  };
}

// The action is parented to the window and named, so Command can find it again through findChild;
// names must therefore be unique.
QAction* TfrmMain::NewCommand(const char* name, const QString& text) {
  auto* action = new QAction(text, this);
  action->setObjectName(QLatin1String(name));
  return action;
}

// Returns null for a name never made; every caller dereferences the result, so it must name an
// action from BuildMenus or the tool bars.
QAction* TfrmMain::Command(const char* name) const { return findChild<QAction*>(QLatin1String(name)); }

void TfrmMain::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("File"));
  for (const auto& c : ProfileCommands()) {
    QAction* action = NewCommand(c.menuName, c.text);
    connect(action, &QAction::triggered, this, c.slot);
    file->addAction(action);
  }
  file->addSeparator();
  // Exit skips the save question that closeEvent asks otherwise.
  QAction* exit = NewCommand("mExit", tr("Exit"));
  connect(exit, &QAction::triggered, this, &TfrmMain::ExitAtOnce);
  file->addAction(exit);

  QMenu* helpMenu = menuBar()->addMenu(tr("Help"));
  QAction* contents = NewCommand("mHelp", tr("Vanta Opcwatch Help"));
  connect(contents, &QAction::triggered, this, [this] { help_.Show(kMainHelp); });
  helpMenu->addAction(contents);
  QAction* about = NewCommand("mAbout", tr("About"));
  connect(about, &QAction::triggered, this, &TfrmMain::About);
  helpMenu->addAction(about);

  // Commands of the context menus, kept so that their state follows the capture.
  const struct {
    const char* name;
    QString text;
    void (TfrmMain::*slot)();
  } commands[] = {
      {"mAddChart", tr("Add Chart"), &TfrmMain::AddChart},
      {"mEditChart", tr("Edit Chart"), &TfrmMain::EditChart},
      {"mRemoveChart", tr("Remove Chart"), &TfrmMain::RemoveChart},
      {"mAddTag", tr("Add Tag to Chart"), &TfrmMain::AddTagToChart},
      {"mEditTag", tr("Edit Tag"), &TfrmMain::EditTag},
      {"mRemoveTag", tr("Remove Tag"), &TfrmMain::RemoveTag},
      {"mSelectAll", tr("SelectAll"), &TfrmMain::SelectAllRows},
      {"mReconnect", tr("Reconnect to Server"), &TfrmMain::Reconnect},
      {"mReloadTagList", tr("Reload Server Taglist"), &TfrmMain::ReloadTagList},
  };
  // These actions are only named and connected here and added to no menu; ContextMenuFor adds them
  // by name when a menu opens.
  for (const auto& c : commands) {
    QAction* action = NewCommand(c.name, c.text);
    connect(action, &QAction::triggered, this, c.slot);
  }
}

void TfrmMain::BuildToolBars() {
  QToolBar* upper = addToolBar(tr("Profile"));
  upper->setObjectName(QStringLiteral("tbProfile"));
  upper->setMovable(false);
  for (const auto& c : ProfileCommands()) {
    QAction* action = NewCommand(c.buttonName, c.text);
    action->setIcon(style()->standardIcon(c.icon));
    connect(action, &QAction::triggered, this, c.slot);
    upper->addAction(action);
  }
  upper->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  // The capture bar goes on its own row below the profile bar.
  addToolBarBreak();
  QToolBar* lower = addToolBar(tr("Capture"));
  lower->setObjectName(QStringLiteral("tbCapture"));
  lower->setMovable(false);
  lower->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  const struct {
    const char* name;
    QString text;
    QStyle::StandardPixmap icon;
    void (TfrmMain::*slot)();
  } buttons[] = {
      {"btnStartRealTime", tr("Start Capture"), QStyle::SP_MediaPlay, &TfrmMain::StartCapture},
      {"btnStopRealTime", tr(" Stop Capture"), QStyle::SP_MediaStop, &TfrmMain::StopCapture},
      {"btnExport", tr("Export Data"), QStyle::SP_DialogSaveButton, &TfrmMain::Export},
  };
  for (const auto& b : buttons) {
    QAction* action = NewCommand(b.name, b.text);
    action->setIcon(style()->standardIcon(b.icon));
    connect(action, &QAction::triggered, this, b.slot);
    lower->addAction(action);
  }
  lower->addSeparator();
  // The view box lists the selected chart's views; choosing an entry changes nothing until Select
  // View applies the current index.
  cmbSerie_ = new QComboBox(lower);
  cmbSerie_->setObjectName(QStringLiteral("cmbSerie"));
  cmbSerie_->setMinimumContentsLength(18);
  cmbSerie_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  lower->addWidget(cmbSerie_);
  QAction* select = NewCommand("btnChangeView", tr("Select View"));
  connect(select, &QAction::triggered, this, [this] { ShowView(cmbSerie_->currentIndex()); });
  lower->addAction(select);
}

QWidget* TfrmMain::BuildChartPanel() {
  auto* right = new QSplitter(Qt::Vertical, this);
  pnlChart_ = new QWidget(right);
  pnlChart_->setObjectName(QStringLiteral("pnlChart"));
  auto* bar = new QToolBar(pnlChart_);
  bar->setObjectName(QStringLiteral("tbChart"));
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QAction* reset = NewCommand("btnLoadDefault", tr("Reset to default 3D options."));
  connect(reset, &QAction::triggered, this, [this] {
    // A flat chart has nothing of the 3D settings but its zoom: the record's settings go back to
    // their defaults and the view to its full extent.
    if (TChartInfo* chart = charts_.Selected()) chart->View = TView3D{};
    chtMain_->chart()->zoomReset();
    chtMain_->Redraw();
  });
  QAction* legend = NewCommand("btnToggleLegend", tr("Show/Hide Legend"));
  connect(legend, &QAction::triggered, this, [this] { chtMain_->SetLegendShown(!chtMain_->LegendShown()); });
  bar->addAction(reset);
  bar->addAction(legend);
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  // Shortcut buttons to fixed view indices; ShowView ignores them while no chart is selected.
  const struct {
    const char* name;
    QString text;
    int view;
  } views[] = {{"btnViewAvg", tr("View Avg"), kViewAllAverage},
               {"btnViewSum", tr("View Sum"), kViewTagSum},
               {"btnViewAll", tr("View All"), kViewAll}};
  for (const auto& v : views) {
    QAction* action = NewCommand(v.name, v.text);
    const int index = v.view;
    connect(action, &QAction::triggered, this, [this, index] { ShowView(index); });
    bar->addAction(action);
  }

  chtMain_ = new TChartPlot(pnlChart_);
  // A drop adds a tag only when a chart is selected and the tag tree's current node is a leaf; the
  // ID comes from that node's path.
  connect(chtMain_, &TChartPlot::TagDropped, this, [this] {
    if (charts_.HasSelection() && SelectedNodeIsLeaf()) AddTagToChart();
  });
  connect(chtMain_, &TChartPlot::LineClicked, this, &TfrmMain::LineClicked);
  sbPages_ = new QScrollBar(Qt::Horizontal, pnlChart_);
  sbPages_->setObjectName(QStringLiteral("sbPages"));
  // One page to start with; KeepPagesInStep sets the maximum from the plot's page count.
  sbPages_->setRange(1, 1);
  sbPages_->setPageStep(1);
  connect(sbPages_, &QScrollBar::valueChanged, this, &TfrmMain::ShowPage);
  lblPage_ = new QLabel(pnlChart_);
  lblPage_->setObjectName(QStringLiteral("lblPage"));
  auto* pages = new QHBoxLayout;
  pages->addWidget(sbPages_, 1);
  pages->addWidget(lblPage_);
  auto* layout = new QVBoxLayout(pnlChart_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bar);
  layout->addWidget(chtMain_, 1);
  layout->addLayout(pages);

  // One row per tag of the selected chart in the chart's tag order, so a row's index is the tag's
  // index for GetTag and DeleteTag.
  lstItemList_ = new QTreeWidget(right);
  lstItemList_->setObjectName(QStringLiteral("lstItemList"));
  lstItemList_->setHeaderLabels({tr("Enabled / Tag Name"), tr("Last Update"), tr("Last Value")});
  lstItemList_->setRootIsDecorated(false);
  lstItemList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstItemList_->setContextMenuPolicy(Qt::CustomContextMenu);
  lstItemList_->header()->resizeSection(0, 300);
  lstItemList_->header()->resizeSection(1, 120);
  lstItemList_->header()->resizeSection(2, 120);
  right->addWidget(pnlChart_);
  right->addWidget(lstItemList_);
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 1);
  return right;
}

void TfrmMain::BuildStatusBar() {
  lblStatus_ = new QLabel(this);
  lblStatus_->setObjectName(QStringLiteral("lblStatus"));
  lblCapture_ = new QLabel(this);
  lblCapture_->setObjectName(QStringLiteral("lblCapture"));
  lblClock_ = new QLabel(this);
  lblClock_->setObjectName(QStringLiteral("lblClock"));
  lblClock_->setAlignment(Qt::AlignCenter);
  lblClock_->setMinimumWidth(80);
  statusBar()->addWidget(lblStatus_, 3);
  statusBar()->addWidget(lblCapture_, 2);
  statusBar()->addPermanentWidget(lblClock_);
}

// --- start-up and connection ---------------------------------------------------------------------

bool TfrmMain::Start() { return ConnectToServer() && BrowseServer(); }

void TfrmMain::ShowProfile() {
  FillChartTree();
  SetUpChartView();
}

bool TfrmMain::ConnectToServer() {
  const HRESULT hr = connection_.ConnectToServer(charts_);
  if (FAILED(hr)) {
    prompts_.Message(this, gui::PromptKind::Error, tr("Could not connect to the Server."));
    // An object that was made but is no OPC server replaced the old one (the next status poll
    // finds the connection broken); one that could not be made changed nothing.
    if (hr != E_NOINTERFACE) return false;
  }
  // Polling restarts with no poll counted as outstanding, both on success and when a non-server
  // object replaced the old one; that case still returns false.
  statusBusy_ = false;
  tmrCaption_->start();
  return SUCCEEDED(hr);
}

// Rebuilds the Server Tag List under a root named after the suite. The root is never draggable,
// and its context menu offers reconnect and reload. Without a connection the tree keeps only the
// root.
bool TfrmMain::BrowseServer() {
  // Updates stay off while the whole tree is rebuilt, so it is drawn once at the end.
  ttvTagList_->setUpdatesEnabled(false);
  ttvTagList_->clear();
  auto* root = new QTreeWidgetItem(ttvTagList_, {Text(std::string(kSuiteName))});
  root->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
  root->setFlags(root->flags() & ~Qt::ItemIsDragEnabled);
  TTagNode tree;
  bool ok = connection_.Connected();
  if (ok) {
    ok = viewer::BrowseServer(*connection_.Server(), tree, [this] {
      prompts_.Message(this, gui::PromptKind::Error, kBrowseFailed);
    });
  }
  // Runs after a failed browse as well, adding whatever nodes tree holds.
  AddNodes(root, tree, style()->standardIcon(QStyle::SP_FileIcon),
           style()->standardIcon(QStyle::SP_DirIcon));
  root->setExpanded(true);
  ttvTagList_->setUpdatesEnabled(true);
  if (!ok) prompts_.Message(this, gui::PromptKind::Error, kBrowseFailed);
  return ok;
}

void TfrmMain::Reconnect() { ConnectToServer(); }

void TfrmMain::ReloadTagList() { BrowseServer(); }

// statusBusy_ lets only one status query be in flight. Every path that ends it clears the flag:
// the answer, the stale answer, and ConnectionBroken, which also handles the error callback and
// the no-server case.
void TfrmMain::StatusPoll() {
  if (statusBusy_) return;
  statusBusy_ = true;
  // The status bar clock advances once per poll.
  lblClock_->setText(Text(TimeText(clock_.Now())));
  if (!connection_.Connected()) {
    ConnectionBroken();
    return;
  }
  // Both the worker call and the answer capture the server pointer by value, so the answer can be
  // compared with the connection's current server.
  const com::ComPtr<IOPCServer> server(connection_.Server());
  struct Status {
    HRESULT hr;
    std::wstring vendor;
  };
  // The first function runs on the call worker; the second gets its result, and the third gets an
  // error text.
  calls_->Run(
      [server] {
        // E_FAIL stands until ServerVendorInfo sets its own result.
        Status s{E_FAIL, {}};
        s.hr = ServerVendorInfo(*server, s.vendor);
        return s;
      },
      [this, server](const Status& s) {
        // An answer from a server this window has left since is no news.
        if (server.Get() != connection_.Server()) {
          statusBusy_ = false;
          return;
        }
        if (FAILED(s.hr)) {
          ConnectionBroken();
          return;
        }
        lblStatus_->setText(tr("Server Description: ") + QString::fromStdWString(s.vendor));
        statusBusy_ = false;
      },
      [this](const QString&) { ConnectionBroken(); });
}

// Stops both timers, so neither poll nor tick runs until ConnectToServer restarts the poll. While
// capturing, the operator may export before the samples are cleared and the capture ends;
// otherwise the break is only reported.
void TfrmMain::ConnectionBroken() {
  tmrCaption_->stop();
  tmrChart_->stop();
  lblStatus_->setText(tr("Disconnected from server."));
  if (connection_.Capturing()) {
    if (prompts_.Message(this, gui::PromptKind::Confirmation,
                         tr("The server connection was broken.\r\nDo you want to export captured data?"),
                         gui::PromptButtons::YesNo) == gui::PromptAnswer::Yes) {
      Export();
    }
    ClearAllSamples();
    EndCapture();
    // The captured data is gone: nothing to export.
    Command("btnExport")->setEnabled(false);
  } else {
    prompts_.Message(this, gui::PromptKind::Error, tr("The server connection was broken."));
  }
  statusBusy_ = false;
}

// --- chart tree and chart view -------------------------------------------------------------------

void TfrmMain::FillChartTree() {
  // Signals are blocked so that the rebuild does not reach ChartSelectionChanged and change the
  // selection.
  const QSignalBlocker block(ttvChartList_);
  ttvChartList_->clear();
  auto* root = new QTreeWidgetItem(ttvChartList_, {tr("Available Charts")});
  root->setIcon(0, style()->standardIcon(QStyle::SP_DirHomeIcon));
  for (std::int32_t c = 0; c < charts_.Count(); ++c) {
    auto* node = new QTreeWidgetItem(root, {Text(charts_.GetChart(c)->Name)});
    node->setIcon(0, style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    // The selected chart's node is selected again; with no selected chart the root is, which
    // stands for no chart.
    if (charts_.GetChart(c) == charts_.Selected()) node->setSelected(true);
  }
  root->setExpanded(true);
  if (!charts_.HasSelection()) root->setSelected(true);
}

void TfrmMain::SelectWhenFree(const std::string& name) {
  // A handler that holds the selected chart (a dialog, a tick) gives it back soon.
  while (charts_.SelectionBusy()) {
    // processEvents lets queued events and results run while waiting, so other handlers may run
    // inside this loop.
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  charts_.Select(name);
}

// The root node clears the selection and hides the panel. A chart node first stores the old
// chart's view index and then selects the new chart by its caption. With no node selected, the
// selection is left as it is. The view is set up anew in every case.
void TfrmMain::ChartSelectionChanged() {
  const QList<QTreeWidgetItem*> selected = ttvChartList_->selectedItems();
  QTreeWidgetItem* node = selected.isEmpty() ? nullptr : selected.constFirst();
  if (node != nullptr && node->parent() == nullptr) {
    chtMain_->SetLines({});
    SelectWhenFree("");
    lstItemList_->clear();
    chtMain_->SetTitle(tr("None"));
    pnlChart_->setVisible(false);
  } else if (node != nullptr) {
    pnlChart_->setVisible(true);
    // currentIndex is -1 for an empty box, which max turns into view 0.
    if (TChartInfo* old = charts_.Selected()) old->ViewSelection = std::max(0, cmbSerie_->currentIndex());
    // Charts are found by caption, which relies on the unique names that AddChart and EditChart
    // enforce.
    SelectWhenFree(Utf8(node->text(0)));
    chtMain_->SetTitle(node->text(0));
  }
  SetUpChartView();
}

// Under the selection lock, fills the view box from the chart's entries, gives the plot the chart,
// refills the item list and applies the saved view clamped to the box, so a saved 7 with five
// entries becomes 4. With no chart, the box holds the three fixed views and the panel is hidden.
void TfrmMain::SetUpChartView() {
  {
    TSelectionLock lock(charts_);
    TChartInfo* chart = lock.Chart();
    const QSignalBlocker block(cmbSerie_);
    cmbSerie_->clear();
    if (chart != nullptr) {
      pnlChart_->setVisible(true);
      chtMain_->SetTitle(Text(chart->Name));
      for (const std::string& entry : ViewEntries(*chart)) cmbSerie_->addItem(Text(entry));
      chtMain_->SetChart(chart);
      RefillItemList(chart);
      cmbSerie_->setCurrentIndex(std::clamp(chart->ViewSelection, 0, cmbSerie_->count() - 1));
      ApplyView(*chart, cmbSerie_->currentIndex());
    } else {
      cmbSerie_->addItems({tr("View All"), tr("View All (Average)"), tr("View Tag Sum")});
      RefillItemList(nullptr);
      chtMain_->SetChart(nullptr);
      pnlChart_->setVisible(false);
      chtMain_->SetTitle(tr("None"));
    }
  }
  // After any rebuild the page bar shows the newest page.
  KeepPagesInStep();
  sbPages_->setValue(sbPages_->maximum());
}

// viewer::ApplyView picks the series for the view index; the plot gets them, and the chart keeps
// the index for the next time it is selected.
void TfrmMain::ApplyView(TChartInfo& chart, int index) {
  std::vector<TSeries*> lines = viewer::ApplyView(chart, index);
  chtMain_->SetLines({lines.begin(), lines.end()});
  chart.ViewSelection = index;
}

void TfrmMain::ShowView(int index) {
  TSelectionLock lock(charts_);
  // A negative index, from an empty box or an unknown title, is ignored.
  if (lock.Chart() == nullptr || index < 0) return;
  cmbSerie_->setCurrentIndex(index);
  ApplyView(*lock.Chart(), index);
  KeepPagesInStep();
  sbPages_->setValue(sbPages_->maximum());
}

void TfrmMain::LineClicked(const QString& title) {
  // A title that matches no entry gives -1; only an entry at kViewFirstTag or later switches the
  // view.
  const int index = cmbSerie_->findText(title);
  if (index >= kViewFirstTag) ShowView(index);
}

// When the page count changes, the bar follows the newest page only if it was on the last one: on
// page 3 of 3, a fourth page moves it to 4, but on page 2 it stays at 2. The label is rewritten
// either way.
void TfrmMain::KeepPagesInStep() {
  const int pages = chtMain_->Pages();
  if (pages != sbPages_->maximum()) {
    const bool followNewest = sbPages_->value() == sbPages_->maximum();
    sbPages_->setMaximum(pages);
    if (followNewest) sbPages_->setValue(pages);
  }
  lblPage_->setText(tr("Page %1 of %2").arg(sbPages_->value()).arg(sbPages_->maximum()));
}

void TfrmMain::ShowPage(int page) {
  // Reached from the scroll bar's valueChanged, including changes that KeepPagesInStep makes.
  chtMain_->SetPage(page);
  lblPage_->setText(tr("Page %1 of %2").arg(page).arg(sbPages_->maximum()));
}

// The time and "0" are placeholders until a tick writes live values; each check box mirrors
// ValueSeries.Active.
void TfrmMain::RefillItemList(const TChartInfo* chart) {
  listChangeAttached_ = false;
  lstItemList_->clear();
  if (chart != nullptr) {
    const QString now = Text(TimeText(clock_.Now()));
    for (const auto& tag : chart->Tags()) {
      auto* row = new QTreeWidgetItem(lstItemList_, {Text(TagDisplayName(tag->ItemID)), now, "0"});
      row->setCheckState(0, tag->ValueSeries.Active ? Qt::Checked : Qt::Unchecked);
    }
  }
  listChangeAttached_ = true;
}

// The row's index is the tag's index. An unchanged state returns early, so only a real toggle
// switches both the value and average series and redraws.
void TfrmMain::ItemChecked(QTreeWidgetItem* row) {
  TSelectionLock lock(charts_);
  if (lock.Chart() == nullptr) return;
  TChartItemInfo* tag = lock.Chart()->GetTag(lstItemList_->indexOfTopLevelItem(row));
  if (tag == nullptr) return;
  const bool on = row->checkState(0) == Qt::Checked;
  if (tag->ValueSeries.Active == on) return;
  tag->ValueSeries.Active = on;
  tag->AverageSeries.Active = on;
  chtMain_->Redraw();
}

// --- chart commands ------------------------------------------------------------------------------

void TfrmMain::AddChart() {
  // The dialog starts from default settings and is told whether a capture runs; a name another
  // chart already has is refused, and nothing is added.
  frmChart_->Fill(tr("Add Chart"), TChartSettings{}, connection_.Capturing());
  if (frmChart_->exec() != QDialog::Accepted) return;
  const TChartSettings settings = frmChart_->Settings();
  if (charts_.NameTaken(settings.Name)) {
    prompts_.Message(this, gui::PromptKind::Error, tr("There is another chart with this name."));
    return;
  }
  charts_.AddChart(settings);
  FillChartTree();
}

// The edit, dialog included, runs under the selection lock, so SelectWhenFree waits while it is
// open. SetUpChartView, which takes the lock itself, runs only after this scope ends.
void TfrmMain::EditChart() {
  {
    TSelectionLock lock(charts_);
    TChartInfo* chart = lock.Chart();
    if (chart == nullptr) return;
    frmChart_->Fill(tr("Edit Chart"), chart->Settings(), connection_.Capturing());
    if (frmChart_->exec() != QDialog::Accepted) return;
    const TChartSettings settings = frmChart_->Settings();
    // The edited chart itself is excluded, so keeping its own name passes.
    if (charts_.NameTaken(settings.Name, chart)) {
      prompts_.Message(this, gui::PromptKind::Error, tr("There is another chart with this name."));
      return;
    }
    chart->Update(settings);
    chtMain_->SetTitle(Text(chart->Name));
  }
  FillChartTree();
  SetUpChartView();
}

void TfrmMain::RemoveChart() {
  // Does nothing while capturing, as do adding or removing tags and the profile commands.
  if (connection_.Capturing()) return;
  if (prompts_.Message(this, gui::PromptKind::Warning, tr("Do you want to remove the chart?"),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    return;
  }
  {
    TSelectionLock lock(charts_);
    if (lock.Chart() == nullptr) return;
    // The plot drops the chart before it is deleted, under the same lock; the panel is hidden
    // because the deleted chart was the selected one.
    chtMain_->SetChart(nullptr);
    charts_.DeleteChart(lock.Chart()->Index);
  }
  chtMain_->SetTitle(tr("None"));
  pnlChart_->setVisible(false);
  FillChartTree();
  SetUpChartView();
}

bool TfrmMain::SelectedNodeIsLeaf() const {
  const QTreeWidgetItem* node = ttvTagList_->currentItem();
  return node != nullptr && node->data(0, kLeafRole).toBool();
}

// Walks from the current node up to the root without including it, prepending each caption:
// Device1 > Normal_Tags > Temp gives "Device1.Normal_Tags.Temp".
std::string TfrmMain::SelectedItemId() const {
  std::vector<std::string> path;
  for (const QTreeWidgetItem* node = ttvTagList_->currentItem(); node != nullptr && node->parent() != nullptr;
       node = node->parent()) {
    path.insert(path.begin(), Utf8(node->text(0)));
  }
  return ItemIdOfPath(path);
}

void TfrmMain::AddTagToChart() {
  if (connection_.Capturing() || !SelectedNodeIsLeaf()) return;
  {
    TSelectionLock lock(charts_);
    if (lock.Chart() == nullptr) {
      prompts_.Message(this, gui::PromptKind::Error, tr("You must select a chart to add this tag."));
      return;
    }
    // The plot lets go of its lines before the chart's tag list changes.
    chtMain_->SetLines({});
    // A negative result means the item ID is already in this chart.
    if (lock.Chart()->AddTag(SelectedItemId()) < 0) {
      prompts_.Message(this, gui::PromptKind::Error, tr("This tag was already added to this chart."));
    }
  }
  SetUpChartView();
}

void TfrmMain::EditTag() {
  {
    TSelectionLock lock(charts_);
    QTreeWidgetItem* row = lstItemList_->currentItem();
    if (lock.Chart() == nullptr || row == nullptr) return;
    TChartItemInfo* tag = lock.Chart()->GetTag(lstItemList_->indexOfTopLevelItem(row));
    if (tag == nullptr) return;
    frmTag_->Fill(Text(TagDisplayName(tag->ItemID)), TfrmTag::LookOf(*tag), TfrmTag::AlarmOf(*tag));
    if (frmTag_->exec() != QDialog::Accepted) return;
    // The look and the alarm settings are written back into the tag under the lock before the view
    // is rebuilt.
    TfrmTag::Apply(frmTag_->Look(), *tag);
    TfrmTag::Apply(frmTag_->Alarm(), *tag);
  }
  SetUpChartView();
}

void TfrmMain::RemoveTag() {
  if (connection_.Capturing()) return;
  if (prompts_.Message(this, gui::PromptKind::Warning, tr("Do you want to remove the selected tags?"),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    return;
  }
  {
    TSelectionLock lock(charts_);
    if (lock.Chart() == nullptr) return;
    std::vector<int> rows;
    for (QTreeWidgetItem* row : lstItemList_->selectedItems()) rows.push_back(lstItemList_->indexOfTopLevelItem(row));
    // Rows are deleted from the highest index down, so earlier deletions never shift rows still to
    // go: for rows 1 and 3, row 3 goes first, then row 1.
    std::sort(rows.rbegin(), rows.rend());
    chtMain_->SetLines({});
    for (const int row : rows) lock.Chart()->DeleteTag(row);
  }
  SetUpChartView();
}

void TfrmMain::SelectAllRows() { lstItemList_->selectAll(); }

// Builds a menu from the shared named actions for the view and its current node. It returns null
// when there is no node or the node is an inner browse branch. The menu is the caller's, while the
// named actions stay the window's.
std::unique_ptr<QMenu> TfrmMain::ContextMenuFor(QWidget* view) {
  auto menu = std::make_unique<QMenu>();
  const auto help = [this, &menu](int context) {
    menu->addAction(tr("Help"), this, [this, context] { help_.Show(context); });
  };
  if (view == ttvChartList_) {
    QTreeWidgetItem* node = ttvChartList_->currentItem();
    if (node == nullptr) return nullptr;
    if (node->parent() != nullptr) {
      menu->addAction(Command("mEditChart"));
      menu->addAction(Command("mRemoveChart"));
    } else {
      menu->addAction(Command("mAddChart"));
    }
    help(kChartMenuHelp);
  } else if (view == ttvTagList_) {
    QTreeWidgetItem* node = ttvTagList_->currentItem();
    if (node == nullptr) return nullptr;
    if (node->data(0, kLeafRole).toBool()) {
      menu->addAction(Command("mAddTag"));
      help(kTagMenuHelp);
    } else if (node->parent() == nullptr) {
      menu->addAction(Command("mReconnect"));
      menu->addAction(Command("mReloadTagList"));
      help(kServerMenuHelp);
    } else {
      return nullptr;
    }
  } else if (view == lstItemList_) {
    if (lstItemList_->selectedItems().isEmpty()) return nullptr;
    // Edit Tag is enabled only for a single selected row, and the shared action keeps that state
    // until the next menu.
    Command("mEditTag")->setEnabled(lstItemList_->selectedItems().size() < 2);
    menu->addAction(Command("mSelectAll"));
    menu->addAction(Command("mEditTag"));
    menu->addAction(Command("mRemoveTag"));
    help(kTagMenuHelp);
  } else {
    return nullptr;
  }
  return menu;
}

// --- capture -------------------------------------------------------------------------------------

void TfrmMain::SetCapturing(bool capturing) {
  // While capturing, the profile and structure commands, Start and the tag tree are disabled and
  // Stop is enabled; Edit Chart, Edit Tag and Export are left to their own callers.
  for (const char* name : {"mAddChart", "mRemoveChart", "mRemoveTag", "mAddTag", "mNewServer", "btnNewConf",
                           "mLoadServer", "btnLoadConf", "mSaveServer", "btnSaveConf", "btnStartRealTime"}) {
    Command(name)->setEnabled(!capturing);
  }
  Command("btnStopRealTime")->setEnabled(capturing);
  ttvTagList_->setEnabled(!capturing);
}

void TfrmMain::ClearAllSamples() {
  for (std::int32_t c = 0; c < charts_.Count(); ++c) charts_.GetChart(c)->ClearSamples();
  chtMain_->Redraw();
}

void TfrmMain::StartCapture() {
  if (!connection_.Connected()) {
    prompts_.Message(this, gui::PromptKind::Error, tr("You are not connected to the server."));
    return;
  }
  if (connection_.Capturing()) return;
  // Data callbacks are delivered through calls_'s UI executor; on failure the error kind picks the
  // message and no state of the window changes.
  const TSubscribeError error = connection_.SubscribeCharts(charts_, calls_->UiThread(), clock_);
  if (error != TSubscribeError::None) {
    const QString text =
        error == TSubscribeError::AddGroup ? tr("Unable to add chart. Restart the server and try again.")
        : error == TSubscribeError::AddItem
            ? tr("Unable to add item.\r\nCheck the published namespace and try again.")
            : tr("Unable to set advise interface. Restart the server and try again.");
    prompts_.Message(this, gui::PromptKind::Error, text);
    return;
  }
  // Old samples are either cleared or kept with MarkPause, as the operator answers.
  if (charts_.AnyChartHasSamples()) {
    if (prompts_.Message(this, gui::PromptKind::Confirmation,
                         tr("Would you like to clean the old data before restarting the capture?"),
                         gui::PromptButtons::YesNo) == gui::PromptAnswer::Yes) {
      ClearAllSamples();
    } else {
      MarkPause(charts_);
    }
  }
  ttvTagList_->collapseAll();
  lblCapture_->clear();
  SetCapturing(true);
  Command("btnExport")->setEnabled(true);
  chtMain_->Redraw();
  KeepPagesInStep();
  // The sample timer starts last, once the commands are switched and the plot is drawn.
  tmrChart_->start();
}

void TfrmMain::StopCapture() {
  if (prompts_.Message(this, gui::PromptKind::Warning, tr("Are you sure you want to stop capturing data?"),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    return;
  }
  // The timer stops before the subscriptions end, so no tick samples a capture being removed.
  tmrChart_->stop();
  EndCapture();
}

// Ends the subscriptions but keeps the samples, so Export stays enabled; callers stop tmrChart_
// themselves.
void TfrmMain::EndCapture() {
  connection_.UnsubscribeCharts(charts_);
  SetCapturing(false);
  Command("btnExport")->setEnabled(true);
}

// Reads only groups with a sync interface, each at most once at a time. ReadPending is set here
// and cleared by whichever callback answers, so a slow read skips ticks instead of piling up. The
// callbacks hold only a weak pointer, so an answer after the rings are gone stores nothing.
void TfrmMain::ReadSynchronousCharts() {
  for (const TChartGroup& group : connection_.Groups()) {
    if (!group.syncIo || group.capture->ReadPending) continue;
    group.capture->ReadPending = true;
    // The interface and handles are copied for the worker call, which must not touch the group
    // vector.
    const com::ComPtr<IOPCSyncIO> io = group.syncIo;
    const std::vector<OPCHANDLE> handles = group.capture->ServerHandles;
    const std::weak_ptr<TChartCapture> rings = group.capture;
    calls_->Run([io, handles] { return ReadCache(*io, handles); },
                [this, rings](const std::vector<client::ItemValue>& reads) {
                  if (const auto capture = rings.lock()) {
                    capture->ReadPending = false;
                    StoreReads(*capture, reads, clock_.Now());
                  }
                },
                [rings](const QString&) {
                  if (const auto capture = rings.lock()) capture->ReadPending = false;
                });
  }
}

void TfrmMain::ChartTick() {
  if (!connection_.Capturing()) return;
  ReadSynchronousCharts();
  // The sync reads above are only queued; the sampler works on what the rings hold now.
  const TTickResult result = sampler_.Tick(connection_.Captures());
  ReportFailures(result);
  // Drawing and live values update only when the sampler reports the selected chart due.
  if (result.selectedDue) {
    chtMain_->Redraw();
    KeepPagesInStep();
    ShowLiveValues(result);
  }
}

void TfrmMain::ShowLiveValues(const TTickResult& result) {
  listChangeAttached_ = false;
  // Row j is tag j; the loop stops at the first row missing from the list, with check signals
  // muted throughout.
  for (std::size_t j = 0; j < result.live.size(); ++j) {
    QTreeWidgetItem* row = lstItemList_->topLevelItem(static_cast<int>(j));
    if (row == nullptr) break;
    row->setText(1, Text(result.live[j].lastUpdate));
    row->setText(2, Text(result.live[j].lastValue));
  }
  listChangeAttached_ = true;
}

void TfrmMain::ReportFailures(const TTickResult& result) {
  // Each new failure overwrites the label, so with several in one tick only the last chart named
  // shows; StartCapture clears it.
  for (const std::int32_t c : result.newFailures) {
    const TChartInfo* chart = charts_.GetChart(c);
    if (chart == nullptr) continue;
    lblCapture_->setText(tr("Chart \"%1\": values that are no number are charted as bad.")
                             .arg(Text(chart->Name)));
  }
}

void TfrmMain::Export() {
  // The text is built before the file is chosen, and the dialog opens in the folder above the
  // working directory.
  const std::string text = ExportText(charts_);
  gui::FileDialogOptions options;
  options.title = tr("Export Data");
  options.initialDir = QDir(workingDir_).absoluteFilePath(QStringLiteral(".."));
  options.filter = tr("Comma Separated Values File (*.CSV)");
  options.defaultSuffix = QStringLiteral("CSV");
  const QString file = prompts_.SaveFileName(this, options);
  if (file.isEmpty()) return;
  // Written whole: a failed export never leaves half a file in place of an earlier one.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !out.commit()) {
    prompts_.Message(this, gui::PromptKind::Error, tr("An error has occurred while saving the selected file."));
  }
}

void TfrmMain::NewProfile() {
  if (connection_.Capturing()) return;
  if (prompts_.Message(this, gui::PromptKind::Warning,
                       tr("Any unsaved changes or charts will be lost.\r\nContinue?"),
                       gui::PromptButtons::YesNo) != gui::PromptAnswer::Yes) {
    return;
  }
  // The plot and the selection let go of the chart before the profile is emptied; alarm rows are
  // then cleared and the empty profile's alarm settings applied.
  chtMain_->SetChart(nullptr);
  charts_.Select("");
  charts_.Clear();
  alarms_.ClearAlarmRows();
  alarms_.ApplyAlarmSettings();
  FillChartTree();
  SetUpChartView();
}

// Profiles live in a PROFILES folder beside the working directory.
gui::FileDialogOptions TfrmMain::ProfileDialog(const QString& title) const {
  gui::FileDialogOptions options;
  options.title = title;
  options.initialDir = QDir(workingDir_).absoluteFilePath(QStringLiteral("../PROFILES/"));
  options.filter = tr("Vanta Opcwatch Profiles (*.VantaC)");
  options.defaultSuffix = QStringLiteral("VantaC");
  return options;
}

void TfrmMain::LoadProfile() {
  if (connection_.Capturing()) return;
  const QString file = prompts_.OpenFileName(this, ProfileDialog(tr("Load Chart Profile")));
  if (file.isEmpty()) return;
  // The plot and the selection let go of the current chart before the file replaces the profile.
  chtMain_->SetChart(nullptr);
  SelectWhenFree("");
  // A file that is refused leaves the open profile as it was; whatever the fault, the operator
  // gets the one message.
  std::string reason;
  if (!charts_.LoadFromFile(Utf8(file), reason)) {
    prompts_.Message(this, gui::PromptKind::Error,
                     tr("An error has occurred while loading the selected file.\r\nThe file may be corrupted."));
  }
  chtMain_->SetTitle(tr("None"));
  pnlChart_->setVisible(false);
  // Whether the file was taken or not, the triggered alarms start again and the profile's alarm
  // and e-mail settings become the applied ones.
  alarms_.ClearAlarmRows();
  alarms_.ApplyAlarmSettings();
  FillChartTree();
  SetUpChartView();
}

// Also run while capturing, by the question on closing the window: the file is a snapshot.
void TfrmMain::SaveProfile() {
  const QString file = prompts_.SaveFileName(this, ProfileDialog(tr("Save Chart Profile")));
  if (file.isEmpty()) return;
  std::string reason;
  if (!charts_.SaveToFile(Utf8(file), reason)) {
    prompts_.Message(this, gui::PromptKind::Error, tr("An error has occurred while saving the selected file."));
  }
}


void TfrmMain::About() {
  prompts_.Message(this, gui::PromptKind::Information, tr("Vanta Opcwatch\nVersion 2.0"));
}

// Sets the flag first, so closeEvent skips the save question.
void TfrmMain::ExitAtOnce() {
  exitAtOnce_ = true;
  close();
}

// Cancel keeps the window open. Every other answer, and Exit, stops both timers and ends the
// subscriptions before the close is accepted.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!exitAtOnce_) {
    const gui::PromptAnswer answer =
        prompts_.Message(this, gui::PromptKind::Confirmation, tr("Would you like to save your profile before you quit?"),
                         gui::PromptButtons::YesNoCancel);
    if (answer == gui::PromptAnswer::Cancel) {
      event->ignore();
      return;
    }
    // Quits after the save whatever became of it, as a cancelled save dialog does too.
    if (answer == gui::PromptAnswer::Yes) SaveProfile();
  }
  tmrChart_->stop();
  tmrCaption_->stop();
  connection_.UnsubscribeCharts(charts_);
  event->accept();
}

}  // namespace vanta::viewer
