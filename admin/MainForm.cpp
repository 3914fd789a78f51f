/*
 * Builds and drives the front end's main window: a device tree on the left, and the selected
 * device's OID list and tag list on the right, each with its own tool bar. Choosing a device node
 * sets current_ and refills both lists. Checking or renaming a list row writes straight back to
 * that device's records. EnterBusy and Idle bracket every refill, and BeginWalk and EndWalk
 * bracket scans. The refilling flags keep signal handlers quiet while lists are rebuilt, and Start
 * must run after construction to load the configuration and start the clock.
 */
#include "admin/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "admin/AddDevice.h"
#include "admin/AddOID.h"
#include "admin/Discovery.h"
#include "admin/MibNames.h"
#include "common/Constants.h"
#include "gui/HelpSystem.h"
#include "gui/Prompts.h"
#include "gui/Text.h"

namespace vanta::admin {
namespace {

// Help topics for the main help command and for the device tree, OID list and tag list context
// menus.
constexpr int kHelpMain = 1000;
constexpr int kHelpDevice = 1007;
constexpr int kHelpOID = 1008;
constexpr int kHelpTag = 1009;

// Per-row roles holding the caption and check state last accepted. ListItemChanged uses them to
// tell a rename from a check toggle.
constexpr int kOldCaptionRole = Qt::UserRole;
constexpr int kOldCheckRole = Qt::UserRole + 1;

const QString kRootText = QStringLiteral("SNMP Tools Server");
const QString kDevicesText = QStringLiteral("Devices");
const QString kOIDHeader = QStringLiteral("Device OID/OPC List");
const QString kTagHeader = QStringLiteral("Special TAG/OPC List");
// Put before the device's description in the status bar when a device node is chosen.
const QString kDescriptionPrefix = QStringLiteral("Device Description: ");
// Shown on the OID panel while the lists are refilled.
const QString kLoadingText = QStringLiteral("Loading. Please wait......");

// A round lamp: green for a device being polled, grey for one that is not.
QIcon Lamp(const QColor& colour) {
  // Drawn on a transparent 16x16 pixmap, with an outline darker than the fill and the circle set
  // 2.5 pixels in from each edge.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(colour.darker(160));
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  return QIcon(pixmap);
}

// Creates one column per header text; widths apply only to as many leading columns as are given.
// Clickable headers feed HeaderClicked, and the custom context menu policy routes right clicks to
// ContextMenuFor.
QTreeWidget* NewList(QWidget* parent, const char* name, const QStringList& columns,
                     const std::vector<int>& widths, const QString& hint) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QLatin1String(name));
  list->setColumnCount(static_cast<int>(columns.size()));
  list->setHeaderLabels(columns);
  for (int i = 0; i < static_cast<int>(widths.size()); ++i) list->setColumnWidth(i, widths[i]);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAlternatingRowColors(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);  // F2 edits the caption only
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setToolTip(hint);
  list->header()->setSectionsClickable(true);
  list->header()->setStretchLastSection(true);
  return list;
}

// Rows are checkable and editable in column 0. The starting caption and check state go into the
// old-value roles for ListItemChanged.
QTreeWidgetItem* NewRow(const QStringList& texts, bool checked) {
  auto* row = new QTreeWidgetItem(texts);
  row->setFlags(row->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
  row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  row->setData(0, kOldCaptionRole, texts.constFirst());
  row->setData(0, kOldCheckRole, checked);
  return row;
}

// Sets a flag for the life of a scope.
class FlagScope {
 public:
  // The destructor always sets false, not the value the flag had on entry.
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// Order matters: menus and tool bars look actions up by name, so BuildActions comes first, and
// BuildViews places the list tool bars made by BuildToolBars.
TfrmMain::TfrmMain(const TFrontEndServices& services)
    : prompts_(services.prompts),
      help_(services.help),
      mib_(services.mib),
      discovery_(services.discovery),
      programDir_(services.programDir) {
  setWindowTitle(tr("Vanta SNMP Tools FrontEnd"));
  BuildActions();
  BuildMenus();
  BuildToolBars();
  BuildViews();
  BuildStatusBar();
  resize(778, 548);
  // Centres the window on the primary screen's usable area; with no screen, the default position
  // stays.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  // The dialogs live as long as the window and keep their fields between uses.
  frmTag_ = new TfrmTag(this, prompts_, help_);
  frmOID_ = new TfrmOID(this, prompts_, help_);
  frmDevice_ = new TfrmDevice(this, prompts_, help_);
}

TfrmMain::~TfrmMain() {
  // An editor still open commits its text while the window goes; nothing may handle it then.
  oDeviceOIDView_->disconnect(this);
  oDeviceSPList_->disconnect(this);
  oDeviceView_->disconnect(this);
}

QAction* TfrmMain::NewAction(const char* name, const QString& text, const QString& hint) {
  // Parenting to the window lets Command find the action by its object name.
  auto* action = new QAction(text, this);
  action->setObjectName(QLatin1String(name));
  // Hints are tool tips: a status tip would hide the device description in the status bar.
  if (!hint.isEmpty()) action->setToolTip(hint);
  return action;
}

// Returns null for a name no action was given.
QAction* TfrmMain::Command(const char* name) const {
  return findChild<QAction*>(QLatin1String(name));
}

void TfrmMain::BuildActions() {
  const auto icon = [this](QStyle::StandardPixmap pixmap) { return style()->standardIcon(pixmap); };
  struct Spec {
    const char* name;
    QString text;
    QString hint;
    QStyle::StandardPixmap icon;
    void (TfrmMain::*command)();
  };
  const Spec tools[] = {
      {"btnDiscover", tr("SNMP Network Scan"), tr("Scans the network for SNMP compatible devices."),
       QStyle::SP_DriveNetIcon, nullptr},
      {"btnLoadCurrConf", tr("Load Server Profile"),
       tr("Loads the current server configuration to the screen."), QStyle::SP_BrowserReload,
       &TfrmMain::LoadServerProfile},
      {"btnNewConf", tr("New Profile"), tr("Creates a new server configuration file."),
       QStyle::SP_FileIcon, &TfrmMain::NewProfile},
      {"btnLoadConf", tr("Load Profile"),
       tr("Loads one previoulsy saved server configuration to the screen."),
       QStyle::SP_DialogOpenButton, &TfrmMain::LoadProfile},
      {"btnSaveConf", tr("Save Profile"), tr("Saves the current screen server configuration to a file."),
       QStyle::SP_DialogSaveButton, &TfrmMain::SaveProfile},
      {"btnUpdateNamespace", tr("Update Server"),
       tr("Updates the Server Namespace and all device settings."), QStyle::SP_DialogApplyButton,
       &TfrmMain::UpdateServer},
  };
  // Every tool action joins busyDisabled_, so busy states switch them all together.
  for (const Spec& spec : tools) {
    QAction* action = NewAction(spec.name, spec.text, spec.hint);
    action->setIcon(icon(spec.icon));
    if (spec.command != nullptr) connect(action, &QAction::triggered, this, spec.command);
    busyDisabled_.push_back(action);
  }
  // The network scan has no command in the table. It rebuilds the tree only when the scan reports
  // more than zero results.
  connect(Command("btnDiscover"), &QAction::triggered, this, [this] {
    if (discovery_ != nullptr && discovery_->NetworkScan(*this) > 0) RebuildTree();
  });
  // needDiscovery_ pairs an action with the discovery command it depends on, so the action is
  // enabled only when discovery_ offers that command.
  needDiscovery_.emplace_back(Command("btnDiscover"), TDiscoveryCommand::NetworkScan);

  // Menu counterparts of four tool commands, made as separate actions without hints.
  const Spec menu[] = {
      {"mLoadCurrent", tr("Load Current Configuration"), {}, QStyle::SP_BrowserReload,
       &TfrmMain::LoadServerProfile},
      {"mNewConf", tr("New Server Configuration"), {}, QStyle::SP_FileIcon, &TfrmMain::NewProfile},
      {"mLoadConf", tr("Load Server Configuration"), {}, QStyle::SP_DialogOpenButton,
       &TfrmMain::LoadProfile},
      {"mSaveConf", tr("Save Server Configuration"), {}, QStyle::SP_DialogSaveButton,
       &TfrmMain::SaveProfile},
  };
  for (const Spec& spec : menu) {
    QAction* action = NewAction(spec.name, spec.text);
    action->setIcon(icon(spec.icon));
    connect(action, &QAction::triggered, this, spec.command);
    busyDisabled_.push_back(action);
  }
  connect(NewAction("mExit", tr("Exit")), &QAction::triggered, this, [] { QApplication::exit(0); });
  QAction* manageMib = NewAction("mManageMib", tr("Manage MIB Database"));
  connect(manageMib, &QAction::triggered, this, [this] {
    // The lists are refilled only when the manager returns true and a device is shown, since the
    // OID list's MIB column is looked up in the MIB database.
    if (discovery_ == nullptr || !discovery_->ManageMibDatabase(*this) || current_ == nullptr) return;
    EnterBusy(kLoadingText);
    RefillOIDList();
    RefillTagList();
    Idle();
  });
  busyDisabled_.push_back(manageMib);
  needDiscovery_.emplace_back(manageMib, TDiscoveryCommand::MibManager);
  connect(NewAction("mHelp", tr("Vanta SNMP OPC Sever Help")), &QAction::triggered, this,
          [this] { ShowHelp(kHelpMain); });
  connect(NewAction("mAbout", tr("About")), &QAction::triggered, this, &TfrmMain::ShowAbout);

  // OID list tool bar.
  QAction* walkPartial = NewAction("btnWalkPartial", tr("Database Scan"), tr("WALK Device for Database OIDs."));
  QAction* walkDevice = NewAction("btnWalkDevice", tr("Full Scan"), tr("WALK Device for All OIDs."));
  // The stop actions are members because BeginWalk and EndWalk switch them.
  btnWalkCancel_ = NewAction("btnWalkCancel", tr(" Stop Scan"), tr("Stop WALK."));
  QAction* selectAllOID = NewAction("btnSelectALLOID", tr("Select All"), tr("Select ALL OIDs."));
  QAction* unselectAllOID = NewAction("btnUnselectAllOID", tr("Unselect All"), tr("Unselect ALL OIDs."));
  connect(walkPartial, &QAction::triggered, this, [this] {
    if (discovery_ != nullptr) discovery_->DatabaseScan(*this);
  });
  connect(walkDevice, &QAction::triggered, this, [this] {
    if (discovery_ != nullptr) discovery_->FullScan(*this);
  });
  connect(selectAllOID, &QAction::triggered, this, &TfrmMain::SelectAllOIDs);
  connect(unselectAllOID, &QAction::triggered, this, [this] { SetAllOIDsSelected(false); });

  // Special item tool bar.
  QAction* walkSpecial = NewAction("btnWalkSpecial", tr("TAG Scan"), tr("WALK Device for Special Tags."));
  btnWalkSpecialCancel_ = NewAction("btnWalkSpecialCancel", tr(" Stop Scan"), tr("Stop WALK."));
  QAction* selectAllTag = NewAction("btnSelectAllTAG", tr("Select All"), tr("Select ALL TAGs."));
  QAction* unselectAllTag = NewAction("btnUnselectAllTAG", tr("Unselect All"), tr("Unselect ALL TAGs."));
  connect(walkSpecial, &QAction::triggered, this, [this] {
    if (discovery_ != nullptr) discovery_->TagScan(*this);
  });
  connect(selectAllTag, &QAction::triggered, this, [this] { SetAllTagsSelected(true); });
  connect(unselectAllTag, &QAction::triggered, this, [this] { SetAllTagsSelected(false); });
  for (QAction* stop : {btnWalkCancel_, btnWalkSpecialCancel_}) {
    stop->setIcon(icon(QStyle::SP_BrowserStop));
    connect(stop, &QAction::triggered, this, &TfrmMain::StopWalk);
  }
  walkPartial->setIcon(icon(QStyle::SP_FileDialogContentsView));
  walkDevice->setIcon(icon(QStyle::SP_FileDialogDetailedView));
  walkSpecial->setIcon(icon(QStyle::SP_FileDialogDetailedView));
  // The stop actions are left out of busyDisabled_, so busy states never touch them; only
  // BeginWalk and EndWalk do.
  for (QAction* action : {walkPartial, walkDevice, selectAllOID, unselectAllOID, walkSpecial,
                          selectAllTag, unselectAllTag}) {
    busyDisabled_.push_back(action);
  }
  for (QAction* action : {walkPartial, walkDevice, walkSpecial}) {
    needDiscovery_.emplace_back(action, TDiscoveryCommand::Walks);
  }
  // Until the window first becomes idle, nothing can be walked, selected or published.
  for (QAction* action : {walkPartial, walkDevice, btnWalkCancel_, selectAllOID, unselectAllOID,
                          walkSpecial, btnWalkSpecialCancel_, selectAllTag, unselectAllTag,
                          Command("btnUpdateNamespace")}) {
    action->setEnabled(false);
  }
  // The network scan and the MIB manager are there from the start, if offered.
  for (const auto& [action, command] : needDiscovery_) {
    // Walk actions stay off until SetCommandsEnabled runs at the first Idle.
    if (command != TDiscoveryCommand::Walks) {
      action->setEnabled(discovery_ != nullptr && discovery_->Offers(command));
    }
  }
}

void TfrmMain::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  for (const char* name : {"mLoadCurrent", "mNewConf", "mLoadConf", "mSaveConf"}) {
    file->addAction(Command(name));
  }
  file->addSeparator();
  file->addAction(Command("mExit"));
  menuBar()->addMenu(tr("&Edit"))->addAction(Command("mManageMib"));
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(Command("mHelp"));
  help->addAction(Command("mAbout"));
}

void TfrmMain::BuildToolBars() {
  mainBar_ = addToolBar(tr("Main"));
  mainBar_->setObjectName("oMainToolBar");
  mainBar_->setMovable(false);
  mainBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  mainBar_->setIconSize(QSize(24, 24));
  for (const char* name : {"btnDiscover", "btnLoadCurrConf", "btnNewConf", "btnLoadConf",
                           "btnSaveConf", "btnUpdateNamespace"}) {
    mainBar_->addAction(Command(name));
    // A separator follows only the network scan button.
    if (QString(name) == QLatin1String("btnDiscover")) mainBar_->addSeparator();
  }
  // Builds a small tool bar from named actions; BuildViews later puts each bar under its list.
  const auto listBar = [this](const char* objectName, std::initializer_list<const char*> names) {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QLatin1String(objectName));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    for (const char* name : names) bar->addAction(Command(name));
    return bar;
  };
  oidBar_ = listBar("oOIDToolBar", {"btnWalkPartial", "btnWalkDevice", "btnWalkCancel",
                                    "btnSelectALLOID", "btnUnselectAllOID"});
  tagBar_ = listBar("oTagToolBar", {"btnWalkSpecial", "btnWalkSpecialCancel", "btnSelectAllTAG",
                                    "btnUnselectAllTAG"});
}

// Stacks the list over a busy label in one QStackedWidget, so EnterBusy and Idle switch pages
// rather than hiding widgets. The out parameters hand the new header label, stack and busy label
// back to the caller's members.
QWidget* TfrmMain::BuildListPanel(const QString& header, QLabel*& headerLabel, QTreeWidget* list,
                                  QStackedWidget*& stack, QLabel*& busyLabel, QToolBar* bar) {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  headerLabel = new QLabel(header, panel);
  // Takes the list's name with Header appended, for example oDeviceOIDViewHeader.
  headerLabel->setObjectName(list->objectName() + QStringLiteral("Header"));
  QFont bold = headerLabel->font();
  bold.setBold(true);
  headerLabel->setFont(bold);
  headerLabel->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(headerLabel);
  stack = new QStackedWidget(panel);
  stack->addWidget(list);
  busyLabel = new QLabel(tr("Loading Data. Please wait....."), stack);
  busyLabel->setAlignment(Qt::AlignCenter);
  busyLabel->setFrameShape(QFrame::StyledPanel);
  stack->addWidget(busyLabel);
  layout->addWidget(stack, 1);
  layout->addWidget(bar);
  return panel;
}

void TfrmMain::BuildViews() {
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setHandleWidth(2);
  splitter->setChildrenCollapsible(false);

  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(2);
  auto* treeHeader = new QLabel(tr("Device View"), left);
  QFont bold = treeHeader->font();
  bold.setBold(true);
  treeHeader->setFont(bold);
  treeHeader->setContentsMargins(4, 2, 4, 2);
  leftLayout->addWidget(treeHeader);
  oDeviceView_ = new QTreeWidget(left);
  oDeviceView_->setObjectName("oDeviceView");
  oDeviceView_->setHeaderHidden(true);
  oDeviceView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  oDeviceView_->setContextMenuPolicy(Qt::CustomContextMenu);
  leftLayout->addWidget(oDeviceView_, 1);
  splitter->addWidget(left);

  // Both lists exist before the panels that adopt them. The right splitter takes the OID panel on
  // top and the tag panel below.
  oDeviceOIDView_ = NewList(this, "oDeviceOIDView",
                            {tr("Enable / OPC Name"), tr("SNMP OID"), tr("SNMP MIB"),
                             tr("Data Type"), tr("Value")},
                            {140, 150, 90, 70, 120}, tr("Press F2 to update the OPC item name..."));
  oDeviceSPList_ = NewList(this, "oDeviceSPList",
                           {tr("Enable / OPC Name"), tr("Description"), tr("Tag Type"), tr("Data Type")},
                           {150, 250, 80, 70}, tr("Press F2 to update the TAG item name..."));
  rightSplitter_ = new QSplitter(Qt::Vertical, splitter);
  rightSplitter_->setChildrenCollapsible(false);
  rightSplitter_->addWidget(
      BuildListPanel(kOIDHeader, lblOIDHeader_, oDeviceOIDView_, pnlOID_, lblOIDBusy_, oidBar_));
  rightSplitter_->addWidget(
      BuildListPanel(kTagHeader, lblTagHeader_, oDeviceSPList_, pnlTag_, lblTagBusy_, tagBar_));
  splitter->addWidget(rightSplitter_);
  splitter->setStretchFactor(1, 1);
  // The tree starts at 216 pixels and the right side at 560; the right side takes any extra width.
  splitter->setSizes({216, 560});
  setCentralWidget(splitter);

  // Every change of current node, including one made from the keyboard, goes through
  // SelectTreeNode.
  connect(oDeviceView_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { SelectTreeNode(node); });
  connect(oDeviceView_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (current_ != nullptr) EditDevice();
  });
  connect(oDeviceOIDView_, &QTreeWidget::itemDoubleClicked, this, [this] { EditOID(); });
  connect(oDeviceSPList_, &QTreeWidget::itemDoubleClicked, this, [this] { EditTag(); });
  for (QTreeWidget* view : {oDeviceView_, oDeviceOIDView_, oDeviceSPList_}) {
    // A fresh menu is built for each request. A null menu means none is shown, and the unique_ptr
    // deletes the menu once exec returns.
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
      if (std::unique_ptr<QMenu> menu = ContextMenuFor(view)) {
        menu->exec(view->viewport()->mapToGlobal(at));
      }
    });
  }
  for (QTreeWidget* list : {oDeviceOIDView_, oDeviceSPList_}) {
    // The window filters the key presses of both lists so that F2 can open the caption editor.
    list->installEventFilter(this);
    connect(list, &QTreeWidget::itemChanged, this,
            [this, list](QTreeWidgetItem* item, int column) { ListItemChanged(list, item, column); });
    connect(list->header(), &QHeaderView::sectionClicked, this,
            [this, list](int column) { HeaderClicked(list, column); });
  }
}

void TfrmMain::BuildStatusBar() {
  statusDescription_ = new QLabel(this);
  statusDescription_->setObjectName("oStatusDescription");
  statusClock_ = new QLabel(tr("00:00 PM"), this);
  statusClock_->setObjectName("oStatusClock");
  statusClock_->setAlignment(Qt::AlignCenter);
  statusClock_->setMinimumWidth(100);
  statusBar()->setObjectName("oStatusBar");
  statusBar()->addWidget(statusDescription_, 1);
  statusBar()->addPermanentWidget(statusClock_);
  // Created stopped; Start begins the ticking.
  tmrClock_ = new QTimer(this);
  // Half a second, so a new second shows at most 500 ms late.
  tmrClock_->setInterval(500);
  connect(tmrClock_, &QTimer::timeout, this, &TfrmMain::ShowTime);
}

QString TfrmMain::StatusDescription() const { return statusDescription_->text(); }
QString TfrmMain::OIDHeader() const { return lblOIDHeader_->text(); }
QString TfrmMain::TagHeader() const { return lblTagHeader_->text(); }
void TfrmMain::SetOIDHeader(const QString& text) { lblOIDHeader_->setText(text); }
void TfrmMain::SetTagHeader(const QString& text) { lblTagHeader_->setText(text); }

// Makes relative paths, such as the configuration file name in Start, resolve against the program
// folder.
void TfrmMain::EnterProgramDir() const { QDir::setCurrent(programDir_); }

void TfrmMain::Start() {
  EnterProgramDir();
  // A rejected file (missing, damaged, foreign) starts the window empty without a word. An
  // unexpected failure is reported, but the file is left alone: writing the empty list over it,
  // as the tool once did, would erase the operator's whole configuration after one bad read.
  if (Load(std::string(kConfigFile)) == LoadOutcome::Failed) {
    prompts_.Message(this, gui::PromptKind::Warning, tr("Could not load the current server configuration."));
  }
  // Rebuilt whatever the load outcome, so an empty configuration still gets the root and Devices
  // nodes.
  RebuildTree();
  walkRunning_ = false;
  treeRefilling_ = oidRefilling_ = tagRefilling_ = false;
  ShowTime();
  tmrClock_->start();
}

void TfrmMain::ShowTime() {
  statusClock_->setText(QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat));
}

bool TfrmMain::ReadDatabase(const std::string& path) { return devices_.LoadFromFile(path); }

// True gives Loaded and false gives Rejected. Any std::exception gives Failed, with the device
// list emptied.
TfrmMain::LoadOutcome TfrmMain::Load(const std::string& path) {
  try {
    return ReadDatabase(path) ? LoadOutcome::Loaded : LoadOutcome::Rejected;
  } catch (const std::exception&) {
    // Whatever was half read is of no use.
    devices_.Clear();
    return LoadOutcome::Failed;
  }
}

// Disabling covers all of busyDisabled_. Enabling first turns them all on, then sets each
// needDiscovery_ action by what discovery_ offers. With no discovery_, the scan, MIB manager and
// walk commands stay off.
void TfrmMain::SetCommandsEnabled(bool enabled) {
  for (QAction* action : busyDisabled_) action->setEnabled(enabled);
  if (!enabled) return;
  for (const auto& [action, command] : needDiscovery_) {
    action->setEnabled(discovery_ != nullptr && discovery_->Offers(command));
  }
}

// Disables the three views and all busy commands, then shows the text on the OID panel and a blank
// label on the tag panel. The repaint draws this at once, since refills run without returning to
// the event loop.
void TfrmMain::EnterBusy(const QString& text) {
  busy_ = true;
  oDeviceView_->setEnabled(false);
  oDeviceOIDView_->setEnabled(false);
  oDeviceSPList_->setEnabled(false);
  SetCommandsEnabled(false);
  lblOIDBusy_->setText(text);
  pnlOID_->setCurrentWidget(lblOIDBusy_);
  lblTagBusy_->clear();
  pnlTag_->setCurrentWidget(lblTagBusy_);
  repaint();
}

// Clears the list refill flags but not treeRefilling_, which only the FlagScope in RebuildTree
// sets.
void TfrmMain::Idle() {
  pnlOID_->setCurrentWidget(oDeviceOIDView_);
  pnlTag_->setCurrentWidget(oDeviceSPList_);
  oidRefilling_ = false;
  tagRefilling_ = false;
  oDeviceView_->setEnabled(true);
  oDeviceOIDView_->setEnabled(true);
  oDeviceSPList_->setEnabled(true);
  SetCommandsEnabled(true);
  busy_ = false;
}

void TfrmMain::BeginWalk(const QString& text, QAction* stop) {
  walkRunning_ = true;
  EnterBusy(text);
  // Stop actions are not in busyDisabled_, so this one stays enabled through the walk until
  // EndWalk turns both off.
  stop->setEnabled(true);
}

void TfrmMain::EndWalk() {
  walkRunning_ = false;
  btnWalkCancel_->setEnabled(false);
  btnWalkSpecialCancel_->setEnabled(false);
  Idle();
}

// Builds the root, then a Devices node, then one node per device labelled by its address;
// SelectTreeNode relies on that depth. treeRefilling_ keeps the clear and the reselection of
// current_ from reaching SelectTreeNode, so current_ and the lists stay as they were.
void TfrmMain::RebuildTree() {
  FlagScope refilling(treeRefilling_);
  oDeviceView_->clear();
  auto* root = new QTreeWidgetItem(oDeviceView_, {kRootText});
  root->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
  auto* devices = new QTreeWidgetItem(root, {kDevicesText});
  devices->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
  const QIcon active = Lamp(QColor(0x2e, 0xa0, 0x43));
  const QIcon inactive = Lamp(QColor(0xb0, 0xb0, 0xb0));
  for (std::int32_t i = 0; i < devices_.Count(); ++i) {
    const TDeviceInfo* device = devices_.ByIndex(static_cast<std::uint32_t>(i));
    auto* node = new QTreeWidgetItem(devices, {gui::FromBytes(device->Address.View())});
    // Green when the device's ScanActive flag is set, grey otherwise.
    node->setIcon(0, device->ScanActive.load() ? active : inactive);
    if (device == current_) oDeviceView_->setCurrentItem(node);
  }
  oDeviceView_->expandAll();
}

void TfrmMain::RefillOIDList() {
  FlagScope refilling(oidRefilling_);
  // Rows are built separately and added in one call with painting off. oidRefilling_ keeps their
  // itemChanged signals from being taken as edits.
  oDeviceOIDView_->setUpdatesEnabled(false);
  oDeviceOIDView_->clear();
  QList<QTreeWidgetItem*> rows;
  if (current_ != nullptr) {
    for (std::int32_t i = 0; i < current_->OIDCount(); ++i) {
      const TOIDInfo* oid = current_->OIDByIndex(static_cast<std::uint32_t>(i));
      // The columns are OPC name, OID, the MIB name for that OID, data type and value; the check
      // box mirrors Selected.
      rows.append(NewRow({gui::FromBytes(oid->OPCName.View()), gui::FromBytes(oid->OID.View()),
                          gui::FromBytes(mib_.MibName(oid->OID.View())),
                          oid->IsInteger() ? tr("Integer") : tr("String"),
                          gui::FromBytes(oid->Value())},
                         oid->Selected));
    }
  }
  oDeviceOIDView_->addTopLevelItems(rows);
  oDeviceOIDView_->setUpdatesEnabled(true);
}

void TfrmMain::RefillTagList() {
  FlagScope refilling(tagRefilling_);
  oDeviceSPList_->setUpdatesEnabled(false);
  oDeviceSPList_->clear();
  QList<QTreeWidgetItem*> rows;
  if (current_ != nullptr) {
    for (std::int32_t i = 0; i < current_->TagCount(); ++i) {
      const TTAGInfo* tag = current_->TagByIndex(static_cast<std::uint32_t>(i));
      const bool trap = IsTrapKind(tag->Kind);
      rows.append(NewRow({gui::FromBytes(tag->OPCName.View()), gui::FromBytes(tag->Description.View()),
                          trap ? tr("Trap") : tr("Statistical"), trap ? tr("Boolean") : tr("Integer")},
                         tag->Selected));
    }
  }
  oDeviceSPList_->addTopLevelItems(rows);
  // Tags always come back sorted by name ascending. The direction flag is reset so the next header
  // click sorts descending.
  SortList(oDeviceSPList_, 0, true);
  tagSortAscending_ = true;
  oDeviceSPList_->setUpdatesEnabled(true);
}

// Returns each row's OID and MIB name texts in the order shown.
std::vector<TOIDRow> TfrmMain::OIDRows() const {
  std::vector<TOIDRow> rows;
  for (int i = 0; i < oDeviceOIDView_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = oDeviceOIDView_->topLevelItem(i);
    rows.push_back({row->text(1), row->text(2)});
  }
  return rows;
}

void TfrmMain::SelectTreeNode(QTreeWidgetItem* node) {
  if (treeRefilling_ || oidRefilling_ || tagRefilling_) return;
  // Only a node two levels below the root is a device. The root, the Devices node or no node
  // clears current_, the header suffix and the description. A device node whose address matches no
  // device leaves current_ as it was.
  if (node == nullptr || node->parent() == nullptr || node->parent()->parent() == nullptr) {
    current_ = nullptr;
    lblOIDHeader_->setText(kOIDHeader);
    statusDescription_->clear();
  } else if (TDeviceInfo* device = devices_.Find(gui::ToBytes(node->text(0)))) {
    current_ = device;
    lblOIDHeader_->setText(kOIDHeader + QStringLiteral(" [") + node->text(0) + QStringLiteral("]"));
    statusDescription_->setText(kDescriptionPrefix + gui::FromBytes(device->Description.View()));
  }
  EnterBusy(kLoadingText);
  RefillOIDList();
  RefillTagList();
  Idle();
}

void TfrmMain::SelectDeviceNode(const QString& address) {
  // Expects RebuildTree to have built the root and Devices nodes. An address with no node does
  // nothing.
  QTreeWidgetItem* devices = oDeviceView_->topLevelItem(0)->child(0);
  for (int i = 0; i < devices->childCount(); ++i) {
    if (devices->child(i)->text(0) == address) {
      oDeviceView_->setCurrentItem(nullptr);  // selecting it again still refills the lists
      oDeviceView_->setCurrentItem(devices->child(i));
      return;
    }
  }
}

// itemChanged fires for both caption and check box changes, and comparing with the stored roles
// decides which. A rename is handled and returns, so one change is never treated as both.
void TfrmMain::ListItemChanged(QTreeWidget* view, QTreeWidgetItem* item, int column) {
  const bool oids = view == oDeviceOIDView_;
  if ((oids ? oidRefilling_ : tagRefilling_) || current_ == nullptr || column != 0) return;
  const QString oldName = item->data(0, kOldCaptionRole).toString();
  if (item->text(0) != oldName) {
    oids ? RenameOID(item, oldName) : RenameTag(item, oldName);
    return;
  }
  const bool checked = item->checkState(0) == Qt::Checked;
  if (checked == item->data(0, kOldCheckRole).toBool()) return;
  item->setData(0, kOldCheckRole, checked);
  if (oids) {
    // OID rows are matched by their OID column, tag rows by their caption, which is the tag's
    // name.
    if (TOIDInfo* oid = current_->FindOID(gui::ToBytes(item->text(1)))) oid->Selected = checked;
  } else if (TTAGInfo* tag = current_->FindTag(gui::ToBytes(item->text(0)))) {
    tag->Selected = checked;
  }
}

void TfrmMain::RenameOID(QTreeWidgetItem* item, const QString& oldName) {
  // The name is cut to 255 characters before conversion. It is then checked by exact byte match
  // against every OID's OPC name on the device.
  const std::string name = gui::ToBytes(item->text(0).left(255));
  bool used = false;
  for (std::int32_t i = 0; i < current_->OIDCount() && !used; ++i) {
    used = current_->OIDByIndex(static_cast<std::uint32_t>(i))->OPCName == name;
  }
  TOIDInfo* oid = current_->FindOID(gui::ToBytes(item->text(1)));
  // Set before setText so that ListItemChanged ignores the change this method makes.
  FlagScope refilling(oidRefilling_);
  // An empty name would publish an item without a name of its own; it is simply not taken.
  if (used || name.empty() || oid == nullptr) {
    if (used) ShowError(tr("There is one OPC item already using this name."));
    item->setText(0, oldName);
    return;
  }
  oid->OPCName = name;
  item->setText(0, gui::FromBytes(name));
  item->setData(0, kOldCaptionRole, item->text(0));
}

void TfrmMain::RenameTag(QTreeWidgetItem* item, const QString& oldName) {
  const std::string name = gui::ToBytes(item->text(0).left(255));
  // The tag is found by its old name, since its caption is its key.
  TTAGInfo* tag = current_->FindTag(gui::ToBytes(oldName));
  const bool used = current_->FindTag(name) != nullptr;
  FlagScope refilling(tagRefilling_);
  if (used || name.empty() || tag == nullptr) {
    if (used) ShowError(tr("There is one TAG item already using this name."));
    item->setText(0, oldName);
    return;
  }
  tag->OPCName = name;
  item->setText(0, gui::FromBytes(name));
  item->setData(0, kOldCaptionRole, item->text(0));
}

void TfrmMain::HeaderClicked(QTreeWidget* view, int column) {
  // Each list has one direction shared by all its columns, and a click on any header flips it.
  bool& ascending = view == oDeviceOIDView_ ? oidSortAscending_ : tagSortAscending_;
  ascending = !ascending;
  SortList(view, column, ascending);
}

void TfrmMain::SortList(QTreeWidget* view, int column, bool ascending) {
  // Texts compare as their bytes (Latin-1 code units), so numbers sort as text: 10 before 2.
  QList<QTreeWidgetItem*> rows;
  while (view->topLevelItemCount() > 0) rows.append(view->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [column, ascending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int order = QString::compare(a->text(column), b->text(column), Qt::CaseSensitive);
    return ascending ? order < 0 : order > 0;
  });
  view->addTopLevelItems(rows);
  view->header()->setSortIndicatorShown(true);
  view->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// In the device view, a device node with current_ set offers edit and remove, and a non-device
// node with no device selected offers Add Device. Every other case gets no menu. The lists need
// current_: with rows selected they offer Select All, Edit (one row only) and Remove, and with
// none they offer the add commands.
std::unique_ptr<QMenu> TfrmMain::ContextMenuFor(QTreeWidget* view) {
  auto menu = std::make_unique<QMenu>(this);
  const auto add = [&menu](QMenu* into, const QString& text, auto command) {
    return into->addAction(text, command);
  };
  if (view == oDeviceView_) {
    QTreeWidgetItem* node = oDeviceView_->currentItem();
    const bool deviceNode = node != nullptr && node->parent() != nullptr && node->parent()->parent() != nullptr;
    if (current_ != nullptr && deviceNode) {
      add(menu.get(), tr("Edit Device Settings"), [this] { EditDevice(); });
      add(menu.get(), tr("Remove Device"), [this] { RemoveDevice(); });
    } else if (current_ == nullptr && node != nullptr && !deviceNode) {
      add(menu.get(), tr("Add Device"), [this] { AddDevice(); });
    } else {
      return nullptr;
    }
    add(menu.get(), tr("Help"), [this] { ShowHelp(kHelpDevice); });
    return menu;
  }
  if (current_ == nullptr) return nullptr;
  const bool oids = view == oDeviceOIDView_;
  const int selected = static_cast<int>(view->selectedItems().size());
  if (selected > 0) {
    add(menu.get(), tr("Select All"), [view] { view->selectAll(); });
    QAction* edit = add(menu.get(), tr("Edit Item"), [this, oids] { oids ? EditOID() : EditTag(); });
    edit->setEnabled(selected < 2);
    add(menu.get(), tr("Remove Item"), [this, oids] { oids ? RemoveOIDs() : RemoveTags(); });
  } else if (oids) {
    add(menu.get(), tr("Add OID"), [this] { AddOID(); });
  } else {
    QMenu* statistical = menu->addMenu(tr("Add Statistical Item"));
    // Statistical kinds are taken as a contiguous range of kind codes, each with its own menu
    // entry.
    for (std::uint8_t kind = kKindLinkUtilization; kind <= kKindUnicastRate; ++kind) {
      add(statistical, TfrmTag::KindMenuText(kind), [this, kind] { AddTag(kind); });
    }
    for (std::uint8_t kind : {kKindDelta, kKindSpecificTrap, kKindGenericTrap}) {
      add(menu.get(), TfrmTag::KindMenuText(kind), [this, kind] { AddTag(kind); });
    }
  }
  add(menu.get(), tr("Help"), [this, oids] { ShowHelp(oids ? kHelpOID : kHelpTag); });
  return menu;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  auto* list = qobject_cast<QTreeWidget*>(watched);
  // F2 on a list opens the caption editor of the current row when that row is selected. The key is
  // consumed either way, and all other events pass on.
  if (list != nullptr && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
    if (QTreeWidgetItem* row = list->currentItem(); row != nullptr && row->isSelected()) {
      list->editItem(row, 0);
    }
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Closing is refused without a prompt while a walk runs.
  if (walkRunning_) {
    event->ignore();
    return;
  }
  const gui::PromptAnswer answer = prompts_.Message(
      this, gui::PromptKind::Confirmation, tr("Do you want to update the server before you quit?"),
      gui::PromptButtons::YesNoCancel);
  // Yes updates the server and closes, No closes without updating, and any other answer keeps the
  // window open.
  if (answer == gui::PromptAnswer::Yes) UpdateServer();
  if (answer == gui::PromptAnswer::Yes || answer == gui::PromptAnswer::No) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Splits the right side into halves, with the odd pixel on top: 301 gives 151 and 150.
  const int height = rightSplitter_->height();
  rightSplitter_->setSizes({height - height / 2, height / 2});
}

void TfrmMain::ShowError(const QString& text) { prompts_.Message(this, gui::PromptKind::Error, text); }

void TfrmMain::ShowHelp(int context) { help_.Show(context); }

void TfrmMain::ShowAbout() {
  QMessageBox::about(this, tr("About"),
                     tr("<h3>Vanta SNMP Tools</h3><p>Version 2.0</p>"
                        "<p>SNMP-to-OPC gateway suite: configuration front-end.</p>"));
}

}  // namespace vanta::admin
