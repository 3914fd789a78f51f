/*
 * Builds and drives the monitor window for the gateway server: a statistics panel, a device list
 * with a scan popup, a bottom toolbar and a tray icon with its own menu. Start connects through a
 * ClientCalls worker and, once connected, shows the window and starts a one-second timer; each
 * tick runs one status poll on the worker, with the timer stopped and busy_ set until ShowPoll or
 * the error path calls PollDone. A failed poll status leads to ConnectionBroken, which either
 * reconnects or ends. User commands go through RunCommand on the same worker using the command_
 * reference. End is the single way out: it sets ended_, which makes every later tick, poll result
 * and restart do nothing, and emits ended with the exit code.
 */
#include "tray/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/ClientCalls.h"
#include "gui/Exceptions.h"
#include "gui/HelpSystem.h"
#include "gui/Prompts.h"

namespace vanta::tray {

namespace {

const QString kTitle = QStringLiteral("Vanta SNMP Tools OPC Server Monitor");
// ShowStatus colours the load text red whenever it differs from this text.
const QString kNormalLoad = QStringLiteral("Normal");
constexpr int kPollMs = 1000;

// Client area of the window.
constexpr int kWidth = 765;
// Used as minimums only: the constructor widens the fixed size when the layout needs more.
constexpr int kHeight = 493;

// The statistics panel: value label name, caption, initial text.
struct StatisticRow {
  const char* name;
  const char* caption;
  const char* initial;
};
// The names are the object names Value() looks up, so ShowStatus depends on every name here
// matching exactly.
constexpr StatisticRow kStatistics[] = {
    {"lblServerState", "Server State:", "Stopped"},
    {"lblServerTime", "Server Time:", "00:00:00 PM"},
    {"lblGroups", "Groups:", "0"},
    {"lblClients", "Clients Connected:", "0"},
    {"lblDeviceScanStatus", "Device Scan Status:", "Inactive"},
    {"lblActiveDevices", "Active Devices:", "0"},
    {"lblActiveItems", "Active Device Items:", "0"},
    {"lblServerStatus", "Server Status:", "Normal"},
};

// The device list's columns: title and width (0: as the title needs); all but the first two are
// centred.
struct Column {
  const char* title;
  int width;
};
// A width of 0 leaves the title's own measured width to decide, since BuildDeviceList takes the
// larger of the two.
constexpr Column kColumns[] = {
    {"Address", 80},         {"Description", 110},   {"Items", 40},   {"Scan Rate (ms)", 85},
    {"Scan Time (ms)", 85},  {"Overlap", 0},         {"Enabled", 55},
};
// Index of the first centred column; columns 0 and 1 (address and description) stay left-aligned.
constexpr int kFirstFigure = 2;

// The local time in the system's long time format, without the time zone.
QString LocalTime() {
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  // Removing every 't' drops the time-zone field of the format, and trimming removes the space
  // left behind, e.g. "h:mm:ss AP t" becomes "h:mm:ss AP".
  format.remove(QLatin1Char('t'));
  return QLocale::system().toString(QTime::currentTime(), format.trimmed());
}

QString Number(LONG value) { return QString::number(value); }

}  // namespace

// The timer is only created and wired here; it runs only after Start has connected.
TfrmMain::TfrmMain(const TMonitorServices& services)
    : services_(services), tmrMain_(new QTimer(this)), calls_(std::make_unique<gui::ClientCalls>()) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(kTitle);
  setWindowIcon(QIcon(QStringLiteral(":/gatetray.svg")));
  // Fixed size, title and close button only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  BuildTopPanel(central, layout);
  auto* panels = new QHBoxLayout;
  panels->addWidget(BuildStatistics());
  panels->addWidget(BuildDeviceList(), 1);
  layout->addLayout(panels, 1);
  setCentralWidget(central);
  BuildToolBar();
  BuildTray();
  // The size of the original's layout, or more where the desktop's font needs more room: every
  // column of the device list stays in view.
  layout->activate();
  // The layout is activated first so minimumSizeHint reflects the finished widgets, including the
  // device list's computed minimum width.
  setFixedSize(std::max(kWidth, minimumSizeHint().width()),
               std::max(kHeight, minimumSizeHint().height()));

  tmrMain_->setObjectName(QStringLiteral("tmrMain"));
  tmrMain_->setInterval(kPollMs);
  tmrMain_->setSingleShot(false);
  connect(tmrMain_, &QTimer::timeout, this, &TfrmMain::tmrMainTimer);
}

TfrmMain::~TfrmMain() {
  // The worker first: calls not started are dropped, the running one is waited for, and no
  // result arrives afterwards. Then the reference to the gateway goes.
  calls_.reset();
  command_ = nullptr;
}

void TfrmMain::BuildTopPanel(QWidget* parent, QVBoxLayout* layout) {
  auto* top = new QFrame(parent);
  top->setObjectName(QStringLiteral("pnlTop"));
  top->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(top);
  auto* logo = new QLabel(top);
  logo->setPixmap(windowIcon().pixmap(48, 48));
  row->addWidget(logo);
  auto* texts = new QVBoxLayout;
  auto* name = new QLabel(QStringLiteral("SNMP OPC Server"), top);
  name->setObjectName(QStringLiteral("lblProduct"));
  QFont big = name->font();
  // The product name is shown 1.6 times the default font size and bold.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  texts->addWidget(name);
  auto* version = new QLabel(QStringLiteral("Version 2.0"), top);
  version->setObjectName(QStringLiteral("lblVersion"));
  texts->addWidget(version);
  row->addLayout(texts, 1);
  auto* web = new QLabel(QStringLiteral("www.vanta-snmp.example"), top);
  web->setObjectName(QStringLiteral("lblWeb"));
  web->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  row->addWidget(web);
  layout->addWidget(top);
}

QWidget* TfrmMain::BuildStatistics() {
  auto* panel = new QGroupBox(QStringLiteral("Server Statistics"));
  panel->setObjectName(QStringLiteral("pnlStatistics"));
  auto* grid = new QGridLayout(panel);
  int row = 0;
  for (const StatisticRow& s : kStatistics) {
    auto* caption = new QLabel(QString::fromLatin1(s.caption), panel);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    auto* value = new QLabel(QString::fromLatin1(s.initial), panel);
    value->setObjectName(QString::fromLatin1(s.name));
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(row, 1);
  // As wide as its captions and values need; the device list takes the rest.
  panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return panel;
}

QWidget* TfrmMain::BuildDeviceList() {
  auto* panel = new QGroupBox(QStringLiteral("Device List"));
  panel->setObjectName(QStringLiteral("pnlDevices"));
  auto* layout = new QVBoxLayout(panel);
  oDevList_ = new QTreeWidget(panel);
  oDevList_->setObjectName(QStringLiteral("oDevList"));
  oDevList_->setRootIsDecorated(false);
  oDevList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  oDevList_->setSelectionMode(QAbstractItemView::SingleSelection);
  oDevList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  oDevList_->setUniformRowHeights(true);
  QStringList titles;
  for (const Column& c : kColumns) titles.append(QString::fromLatin1(c.title));
  oDevList_->setHeaderLabels(titles);
  // The widths are at least what each title needs in the desktop's font.
  const QFontMetrics metrics(oDevList_->header()->font());
  // Padding is the header margin on both sides plus 8 pixels, added to each title's text width.
  const int padding = 2 * oDevList_->style()->pixelMetric(QStyle::PM_HeaderMargin) + 8;
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
    const int needed = metrics.horizontalAdvance(titles[i]) + padding;
    oDevList_->setColumnWidth(i, std::max(kColumns[i].width, needed));
    if (i >= kFirstFigure) oDevList_->headerItem()->setTextAlignment(i, Qt::AlignCenter);
  }
  // Every column in view; the description takes what room is left, its full text in the tooltip.
  int columns = 0;
  for (int i = 0; i < oDevList_->columnCount(); ++i) columns += oDevList_->columnWidth(i);
  // The minimum width is the sum of all column widths, plus the frame on both sides and room for a
  // vertical scroll bar, so no column is cut off.
  oDevList_->setMinimumWidth(columns + 2 * oDevList_->frameWidth() +
                             oDevList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  // Only the description column stretches; with the last section not stretching and no horizontal
  // scroll bar, extra or missing room goes to column 1.
  oDevList_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  oDevList_->header()->setStretchLastSection(false);
  oDevList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Right-clicks reach ShowDevicePopup, which opens the scan menu only over a selection.
  oDevList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(oDevList_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowDevicePopup(pos); });
  layout->addWidget(oDevList_);

  oPopup_ = new QMenu(this);
  oPopup_->setObjectName(QStringLiteral("oPopup"));
  AddCommand(oPopup_, "mEnableScan", QStringLiteral("Enable Scan"), {}, &TfrmMain::mEnableScanClick);
  AddCommand(oPopup_, "mDisableScan", QStringLiteral("Disable Scan"), {},
             &TfrmMain::mDisableScanClick);
  return panel;
}

void TfrmMain::BuildToolBar() {
  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("tbMain"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->setIconSize(QSize(16, 16));
  addToolBar(Qt::BottomToolBarArea, bar);
  // Each toolbar button is an action made by AddCommand, plus a standard style icon.
  const auto add = [&](const char* name, const char* text, const char* hint,
                       QStyle::StandardPixmap glyph, void (TfrmMain::*handler)()) {
    QAction* action = AddCommand(bar, name, QString::fromLatin1(text), QString::fromLatin1(hint), handler);
    action->setIcon(style()->standardIcon(glyph));
  };
  add("btnHelp", "Help", "Display help for this context.", QStyle::SP_DialogHelpButton,
      &TfrmMain::btnHelpClick);
  add("btnReload", "Reload Configuration", "Reload all namespace settings on the fly.",
      QStyle::SP_BrowserReload, &TfrmMain::btnReloadClick);
  add("btnShutdownClients", " Shutdown Clients", "Shutdown all connected clients.",
      QStyle::SP_DialogCancelButton, &TfrmMain::btnShutdownClientsClick);
  add("btnShutdownServer", " Shutdown Server", "Shutdown the entire server.",
      QStyle::SP_BrowserStop, &TfrmMain::btnShutdownServerClick);
  // Without a tray the window would vanish with no way back: it minimises instead, and says so.
  add("btnMinimize", " Minimize to System Tray",
      services_.trayAvailable ? "Minimize this window to the system tray."
                              : "This desktop has no system tray: minimize this window instead.",
      QStyle::SP_TitleBarMinButton, &TfrmMain::btnMinimizeClick);
}

void TfrmMain::BuildTray() {
  // The tray icon is created hidden; btnMinimizeClick shows it and RestoreFromTray hides it again.
  oTray_ = new QSystemTrayIcon(windowIcon(), this);
  oTray_->setObjectName(QStringLiteral("oTray"));
  oTray_->setToolTip(QStringLiteral("Vanta SNMP OPC Server"));
  oPopupTray_ = new QMenu(this);
  oPopupTray_->setObjectName(QStringLiteral("oPopupTray"));
  AddCommand(oPopupTray_, "mRestore", QStringLiteral("Restore"), {}, &TfrmMain::RestoreFromTray);
  oPopupTray_->addSeparator();
  AddCommand(oPopupTray_, "mShutdownServer", QStringLiteral("Shutdown Server"), {},
             &TfrmMain::btnShutdownServerClick);
  oPopupTray_->addSeparator();
  AddCommand(oPopupTray_, "mExitMonitor", QStringLiteral("Exit Monitor"), {},
             &TfrmMain::mExitMonitorClick);
  oTray_->setContextMenu(oPopupTray_);
  connect(oTray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    // Only a double click restores; a single click does nothing, and the right-click menu comes
    // from setContextMenu.
    if (why == QSystemTrayIcon::DoubleClick) RestoreFromTray();
  });
}

// The object name is what Command() finds the action by; the tooltip falls back to the text when
// no hint is given, while the status tip stays empty then.
QAction* TfrmMain::AddCommand(QWidget* owner, const char* name, const QString& text,
                              const QString& hint, void (TfrmMain::*handler)()) {
  auto* action = new QAction(text, owner);
  action->setObjectName(QString::fromLatin1(name));
  action->setToolTip(hint.isEmpty() ? text : hint);
  action->setStatusTip(hint);
  connect(action, &QAction::triggered, this, handler);
  owner->addAction(action);
  return action;
}

// findChild returns null when no label has that name, and callers use the result without checking.
QLabel* TfrmMain::Value(const char* name) const { return findChild<QLabel*>(QString::fromLatin1(name)); }

QAction* TfrmMain::Command(const char* name) const {
  return findChild<QAction*>(QString::fromLatin1(name));
}

// --- start and connection -----------------------------------------------------------------------

void TfrmMain::Start() {
  // On failure the message has no parent because the window was never shown, and End(1) reports
  // the failure code; on success the window is centred, shown, and the poll timer started.
  ConnectToServer([this] {
    if (!Connected()) {
      services_.prompts.Message(nullptr, gui::PromptKind::Error,
                                QStringLiteral("Could not connect to the Server."));
      End(1);
      return;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
    show();
    busy_ = false;
    tmrMain_->start();
  });
}

// command_ is cleared first so Connected() is false for the whole attempt; on error `then` still
// runs, with command_ left empty.
void TfrmMain::ConnectToServer(std::function<void()> then) {
  command_ = nullptr;
  // Activation starts the gateway (its service, or the program) when it is not running.
  calls_->Run(
      [] {
        client::ComPtr<ISNMPServerCommand> command;
        client::Connect(CLSID_SNMPServerCommand, command);
        return command;
      },
      [this, then](client::ComPtr<ISNMPServerCommand> command) {
        command_ = std::move(command);
        then();
      },
      [then](const QString& error) {
        gui::ReportException(QStringLiteral("connecting to the gateway"), error);
        then();
      });
}

// --- polling ------------------------------------------------------------------------------------

void TfrmMain::tmrMainTimer() {
  // The timer is stopped for the length of the poll so ticks cannot pile up behind a slow call;
  // the poll gets its own copy of command_ to use on the worker.
  if (busy_ || ended_) return;
  busy_ = true;
  tmrMain_->stop();
  calls_->Run([command = command_] { return Poll(command.Get()); },
              [this](const TPollResult& poll) { ShowPoll(poll); },
              [this](const QString& error) {
                gui::ReportException(QStringLiteral("the status poll"), error);
                PollDone();
              });
}

// After End no restart happens, so a poll that finishes late cannot revive the timer.
void TfrmMain::PollDone() {
  if (ended_) return;
  tmrMain_->start();
  busy_ = false;
}

void TfrmMain::ShowPoll(const TPollResult& poll) {
  if (ended_) return;
  // A failed status skips PollDone: the timer stays stopped until ConnectionBroken's reconnect
  // finishes or the monitor ends.
  if (FAILED(poll.status.result)) {
    ConnectionBroken();
    return;
  }
  ShowStatus(poll.status);
  // When the device list is incomplete the previous rows are kept as they were.
  if (poll.devicesComplete) ShowDevices(poll.devices, poll.status.active);
  ++polls_;
  emit polled();
  PollDone();
}

void TfrmMain::ConnectionBroken() {
  const gui::PromptAnswer answer = services_.prompts.Message(
      this, gui::PromptKind::Confirmation,
      QStringLiteral("The server connection was broken.\r\nDo you want to reconnect?"),
      gui::PromptButtons::YesNo);
  // Any answer other than Yes ends the monitor with exit code 0.
  if (answer != gui::PromptAnswer::Yes) {
    End(0);
    return;
  }
  // A reconnect that fails leaves no reference: the window shows zeros and asks no more.
  ConnectToServer([this] { PollDone(); });
}

void TfrmMain::ShowStatus(const TServerStatus& status) {
  Value("lblServerState")->setText(status.active ? QStringLiteral("Running") : QStringLiteral("Stopped"));
  Value("lblServerTime")->setText(LocalTime());
  Value("lblGroups")->setText(Number(status.groups));
  Value("lblClients")->setText(Number(status.clients));
  Value("lblDeviceScanStatus")->setText(status.active ? QStringLiteral("Active") : QStringLiteral("Inactive"));
  Value("lblActiveDevices")->setText(Number(status.activeDevices));
  Value("lblActiveItems")->setText(Number(status.activeItems));
  QLabel* load = Value("lblServerStatus");
  load->setText(status.load);
  // The palette is taken fresh from the parent each time, so a return to the normal load also
  // removes the red.
  QPalette palette = load->parentWidget()->palette();
  if (status.load != kNormalLoad) palette.setColor(QPalette::WindowText, Qt::red);
  load->setPalette(palette);
}

void TfrmMain::ShowDevices(const std::vector<TDeviceStatus>& devices, bool scanActive) {
  // Repainting is held off while many cells change and released once at the end.
  oDevList_->setUpdatesEnabled(false);
  // A changed number of devices builds the list anew; otherwise the rows are refreshed in place
  // and the selection stays.
  if (oDevList_->topLevelItemCount() != static_cast<int>(devices.size())) {
    oDevList_->clear();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      auto* item = new QTreeWidgetItem(oDevList_);
      for (int c = kFirstFigure; c < oDevList_->columnCount(); ++c) item->setTextAlignment(c, Qt::AlignCenter);
    }
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const TDeviceStatus& device = devices[i];
    QTreeWidgetItem* item = oDevList_->topLevelItem(static_cast<int>(i));
    // Address and description are refreshed too: a reload may put another device at an index,
    // and a row must never show one device's address over another's figures.
    const TDeviceRow row = RowFor(device, scanActive);
    const QString texts[] = {device.address, device.description, row.items, row.scanRate,
                             row.scanTime,   row.overlap,        row.enabled};
    for (int c = 0; c < static_cast<int>(std::size(texts)); ++c) {
      // Only changed cells are set, so an unchanged list causes no item updates.
      if (item->text(c) != texts[c]) item->setText(c, texts[c]);
    }
    if (item->toolTip(1) != device.description) item->setToolTip(1, device.description);
  }
  oDevList_->setUpdatesEnabled(true);
}

// --- commands -----------------------------------------------------------------------------------

bool TfrmMain::Confirm(const QString& question) {
  return services_.prompts.Message(this, gui::PromptKind::Warning, question,
                                   gui::PromptButtons::YesNo) == gui::PromptAnswer::Yes;
}

// Does nothing when not connected; the command runs on the worker with a copy of command_, and its
// completion does nothing.
void TfrmMain::RunCommand(std::function<void(ISNMPServerCommand&)> command) {
  if (!Connected()) return;
  calls_->Run([command, object = command_] { command(*object); }, [] {});
}

void TfrmMain::btnHelpClick() { services_.help.Show(kMonitorHelpContext); }

void TfrmMain::btnReloadClick() {
  if (!Confirm(QStringLiteral("The current server namespace and device configuration will be "
                              "reloaded. All OPC groups will be removed.\r\nContinue?"))) {
    return;
  }
  RunCommand([](ISNMPServerCommand& c) { c.ReloadNamespace(); });
}

void TfrmMain::btnShutdownClientsClick() {
  if (!Confirm(QStringLiteral("All clients will be disconnected.\r\nContinue?"))) return;
  RunCommand([](ISNMPServerCommand& c) { c.ShutdownClients(); });
}

void TfrmMain::btnShutdownServerClick() {
  if (!Confirm(QStringLiteral(
          "The server will be deactivated. All clients will be disconnected.\r\nContinue?"))) {
    return;
  }
  // The monitor ends at once, but only after the call has gone out: ending first would drop it
  // while a poll still runs ahead of it.
  hide();
  oTray_->hide();
  tmrMain_->stop();
  // Without a connection there is no call to send, so the monitor ends at once.
  if (!Connected()) {
    End(0);
    return;
  }
  // The monitor ends with code 0 whether the shutdown call succeeds or fails.
  calls_->Run([object = command_] { object->ShutdownServer(); }, [this] { End(0); },
              [this](const QString&) { End(0); });
}

void TfrmMain::btnMinimizeClick() {
  // Without a tray, hiding would leave no way to bring the window back, so it is only minimised.
  if (!services_.trayAvailable) {
    showMinimized();
    return;
  }
  oTray_->show();
  hide();
}

void TfrmMain::RestoreFromTray() {
  oTray_->hide();
  showNormal();
  activateWindow();
}

// Returns whether the menu was shown; with no selection there is nothing to enable or disable.
bool TfrmMain::ShowDevicePopup(const QPoint& pos) {
  if (oDevList_->selectedItems().isEmpty()) return false;
  oPopup_->popup(oDevList_->viewport()->mapToGlobal(pos));
  return true;
}

void TfrmMain::SetSelectedScan(bool enabled) {
  const QList<QTreeWidgetItem*> selected = oDevList_->selectedItems();
  if (selected.isEmpty()) return;
  // The device is named by the address text in column 0 of the selected row rather than by its row
  // index.
  const QString address = selected.constFirst()->text(0);
  RunCommand([address, enabled](ISNMPServerCommand& c) { SetScanByAddress(c, address, enabled); });
}

// --- end ----------------------------------------------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Closing the window always ends the monitor through End, so the ended signal is the same as for
  // the other ways out.
  event->accept();
  End(0);
}

void TfrmMain::End(int exitCode) {
  // ended_ makes End run once only: later calls from poll results, shutdown replies or close
  // events emit nothing more.
  if (ended_) return;
  ended_ = true;
  tmrMain_->stop();
  oTray_->hide();
  if (isVisible()) hide();
  emit ended(exitCode);
}

}  // namespace vanta::tray
