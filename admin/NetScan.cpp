/*
 * Builds the scan dialog and runs the scan on the UI thread. StartScan checks the two masked
 * addresses and calls Scan, which turns every address of the range into text and hands the list to
 * a TScanProbes. Scan then walks the addresses in order, waiting in a local event loop until each
 * one is done, and adds a checkable row for each one that answered. Stop only raises a flag that
 * Scan reads between addresses, and scanning_ holds off Escape meanwhile. OK copies the checked
 * rows into results_, which Results() gives.
 */
#include "admin/NetScan.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "admin/ScanProbes.h"
#include "gui/HelpSystem.h"
#include "gui/Prompts.h"
#include "gui/SpinField.h"
#include "gui/Text.h"

namespace vanta::admin {
namespace {

constexpr int kHelpContext = 1006;
// The time-out field's range in milliseconds, as its label says; Prepare starts the field at 1000.
constexpr int kTimeoutMin = 1;
constexpr int kTimeoutMax = 99000;
const QString kReady = QStringLiteral("Ready to scan.");
// gateadmin's picture mode compares the status with this same literal, so changing this text
// changes when that picture is taken.
const QString kComplete = QStringLiteral("Scan complete!");

// Each group is three digits wide and blanks show as spaces, which gives the fixed 15-character
// layout that ParseScanAddress reads by position.
QLineEdit* AddressField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QLatin1String(name));
  // Digits only: a sign typed into a group would make a negative "address" pass the range checks.
  field->setInputMask(QStringLiteral("999.999.999.999; "));
  // The width fits a full address in the field's font, plus 24 pixels for the frame and cursor.
  field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("000.000.000.000")) + 24);
  return field;
}

}  // namespace

std::optional<TAddress> ParseScanAddress(const QString& masked) {
  const QString text = masked.leftJustified(15, QLatin1Char(' '));
  TAddress address = 0;
  bool allZero = true;
  for (int group = 0; group < 4; ++group) {
    bool ok = false;
    const int value = text.mid(group * 4, 3).trimmed().toInt(&ok);
    if (!ok || value < 0 || value > (group < 3 ? 255 : 254)) return std::nullopt;
    allZero = allZero && value == 0;
    address = (address << 8) | static_cast<TAddress>(value);
  }
  if (allZero) return std::nullopt;
  return address;
}

std::string AddressText(TAddress address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The customized flags leave a title bar without the frame's buttons, so the dialog can only be
// closed through its own tool buttons or Escape.
TfrmScan::TfrmScan(QWidget* parent, SnmpClient& client, gui::Prompts& prompts, gui::HelpSystem& help,
                   std::size_t window)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      client_(client),
      prompts_(prompts),
      help_(help),
      window_(window) {
  setObjectName("frmScan");
  setWindowTitle(tr("SNMP Network Scan"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  auto* range = new QGroupBox(tr("Network Range"), this);
  auto* grid = new QGridLayout(range);
  txtFrom_ = AddressField(range, "txtFrom");
  txtTo_ = AddressField(range, "txtTo");
  txtTimeout_ = new gui::SpinField(range);
  txtTimeout_->setObjectName("txtTimeout");
  txtTimeout_->SetBounds(kTimeoutMin, kTimeoutMax);
  btnStart_ = new QPushButton(tr("Start SCAN"), range);
  btnStart_->setObjectName("btnStart");
  btnCancel_ = new QPushButton(tr("Stop SCAN"), range);
  btnCancel_->setObjectName("btnCancel");
  // Without autoDefault, pressing Enter in an address field does not press Start or Stop.
  btnStart_->setAutoDefault(false);
  btnCancel_->setAutoDefault(false);
  grid->addWidget(new QLabel(tr("From:"), range), 0, 0);
  grid->addWidget(txtFrom_, 0, 1);
  grid->addWidget(new QLabel(tr("To:"), range), 0, 2);
  grid->addWidget(txtTo_, 0, 3);
  grid->addWidget(new QLabel(tr("TimeOut (ms):"), range), 1, 0);
  grid->addWidget(txtTimeout_, 1, 1);
  grid->addWidget(btnStart_, 1, 2);
  grid->addWidget(btnCancel_, 1, 3);
  lblStatus_ = new QLabel(kReady, range);
  lblStatus_->setObjectName("lblStatus");
  grid->addWidget(lblStatus_, 2, 0, 1, 4);
  auto* barRow = new QHBoxLayout;
  oBar_ = new QProgressBar(range);
  oBar_->setObjectName("oBar");
  oBar_->setRange(0, 100);
  oBar_->setTextVisible(false);
  barRow->addWidget(new QLabel(QStringLiteral("0%"), range));
  barRow->addWidget(oBar_, 1);
  barRow->addWidget(new QLabel(QStringLiteral("100%"), range));
  grid->addLayout(barRow, 3, 0, 1, 4);
  layout->addWidget(range);

  auto* found = new QGroupBox(tr("Scan Results"), this);
  auto* foundLayout = new QVBoxLayout(found);
  oScanView_ = new QTreeWidget(found);
  oScanView_->setObjectName("oScanView");
  oScanView_->setHeaderLabels({tr("Device Address"), tr("Description")});
  oScanView_->setColumnWidth(0, 120);
  oScanView_->setColumnWidth(1, 240);
  oScanView_->setRootIsDecorated(false);
  // The rows stay in the order Scan adds them, which is address order.
  oScanView_->setSortingEnabled(false);
  oScanView_->header()->setSectionsClickable(false);
  foundLayout->addWidget(oScanView_);
  auto* bar = new QToolBar(found);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->setIconSize(QSize(16, 16));
  struct Spec {
    const char* name;
    QString text;
    QString hint;
    QStyle::StandardPixmap icon;
  };
  // Each tool button gets its object name from this table, and Button finds it by that name, so
  // the connects below must come after this loop and must use the same names.
  const Spec buttons[] = {
      {"btnHelp", tr("Help"), tr("Display help for this context."), QStyle::SP_DialogHelpButton},
      {"btnSelectAll", tr("Select All"), tr("Select ALL Devices."), QStyle::SP_DialogYesButton},
      {"btnUnselectAll", tr("Unselect All"), tr("Unselect ALL Devices."), QStyle::SP_DialogNoButton},
      {"btnCancelDialog", tr("Cancel"), tr("Close without adding devices."), QStyle::SP_DialogCancelButton},
      {"btnOK", tr("OK"), tr("Update the Device list and close."), QStyle::SP_DialogOkButton},
  };
  for (const Spec& spec : buttons) {
    QAction* action = bar->addAction(style()->standardIcon(spec.icon), spec.text);
    action->setToolTip(spec.hint);
    bar->widgetForAction(action)->setObjectName(QLatin1String(spec.name));
  }
  foundLayout->addWidget(bar);
  layout->addWidget(found, 1);

  connect(btnStart_, &QPushButton::clicked, this, &TfrmScan::StartScan);
  connect(btnCancel_, &QPushButton::clicked, this, &TfrmScan::StopScan);
  connect(Button("btnHelp"), &QToolButton::clicked, this, [this] { help_.Show(kHelpContext); });
  connect(Button("btnSelectAll"), &QToolButton::clicked, this, [this] { SetAllChecked(true); });
  connect(Button("btnUnselectAll"), &QToolButton::clicked, this, [this] { SetAllChecked(false); });
  // This calls QDialog::reject directly, past the scanning_ check of the override; during a scan,
  // SetIdleControls keeps this button disabled.
  connect(Button("btnCancelDialog"), &QToolButton::clicked, this, [this] { QDialog::reject(); });
  connect(Button("btnOK"), &QToolButton::clicked, this, &TfrmScan::Accept);
  setFixedSize(560, 440);
  // Prepare comes last because it touches every field and tool button created above.
  Prepare();
}

TfrmScan::~TfrmScan() = default;

QToolButton* TfrmScan::Button(const char* name) const { return findChild<QToolButton*>(QLatin1String(name)); }

void TfrmScan::Prepare() {
  txtFrom_->setText(QString());
  txtTo_->setText(QString());
  txtTimeout_->SetValue(1000);
  oScanView_->clear();
  oBar_->setValue(0);
  lblStatus_->setText(kReady);
  results_.clear();
  SetIdleControls(true);
  txtFrom_->setFocus();
  txtFrom_->setCursorPosition(0);
  txtTo_->setCursorPosition(0);
  // The dialog is centered over its parent only when it has one; otherwise it stays where it is.
  if (QWidget* main = parentWidget()) move(main->geometry().center() - rect().center());
}

// With idle true, everything except Stop SCAN is enabled; with idle false, only Stop SCAN is. Help
// is not in either list, so it stays usable during a scan.
void TfrmScan::SetIdleControls(bool idle) {
  for (const char* name : {"btnOK", "btnCancelDialog", "btnSelectAll", "btnUnselectAll"}) {
    Button(name)->setEnabled(idle);
  }
  for (QWidget* widget : std::initializer_list<QWidget*>{btnStart_, txtFrom_, txtTo_, txtTimeout_}) {
    widget->setEnabled(idle);
  }
  btnCancel_->setEnabled(!idle);
}

void TfrmScan::reject() {
  // The Escape key must not close the dialog under a running scan.
  if (!scanning_) QDialog::reject();
}

void TfrmScan::StartScan() {
  SetIdleControls(false);
  oScanView_->clear();
  // A Stop pressed while the last address of a previous scan was being queried is never read by
  // Scan, so the flag is cleared here.
  stopRequest_ = false;
  const std::optional<TAddress> first = ParseScanAddress(txtFrom_->displayText());
  const std::optional<TAddress> last = ParseScanAddress(txtTo_->displayText());
  // Requiring first < last rejects both reversed ranges and a range of a single address.
  if (!first || !last || *first >= *last) {
    prompts_.Message(this, gui::PromptKind::Error, tr("Invalid IP range."));
  } else if (Scan(*first, *last)) {
    return;  // Stop has put the controls back and said so already
  }
  // This is reached after a completed scan and after the error message; both give the controls
  // back.
  lblStatus_->setText(kComplete);
  SetIdleControls(true);
}

bool TfrmScan::Scan(TAddress first, TAddress last) {
  oBar_->setRange(0, 100);
  oBar_->setValue(0);
  std::vector<std::string> addresses;
  // The loop stops when v equals last instead of testing v <= last, so it never needs last + 1.
  for (TAddress v = first;; ++v) {
    addresses.push_back(AddressText(v));
    if (v == last) break;
  }
  const double span = static_cast<double>(last - first);
  // While scanning_ is true, reject() ignores Escape; it is cleared after the loop.
  scanning_ = true;
  QEventLoop wait;
  // A worker's answer wakes the loop below; the probes are gone before this dialog is.
  TScanProbes probes(client_, addresses, window_, [this] {
    wakeups_.Executor()->Post([] {});
  });
  bool stopped = false;
  for (std::size_t k = 0; k < addresses.size() && !stopped; ++k) {
    // Stop is seen before the next address: the one being queried was finished first. (A Stop
    // during the last address is not seen at all: the scan completes.)
    if (stopRequest_) {
      stopRequest_ = false;
      stopped = true;
      break;
    }
    lblStatus_->setText(tr("Scanning address: ") + QString::fromStdString(addresses[k]));
    oBar_->setValue(std::min(100, static_cast<int>(static_cast<double>(k + 1) / span * 100)));
    // repaint paints at once instead of scheduling an update, so the label and bar show the
    // address before the wait below.
    repaint();
    // The time-out as the field holds it now; requests already out keep theirs.
    probes.Advance(k, static_cast<std::uint32_t>(std::max(0, txtTimeout_->Value())));
    while (!probes.Done(k)) wait.processEvents(QEventLoop::WaitForMoreEvents);
    if (const std::optional<std::string> answer = probes.Answer(k)) {
      // The sysDescr bytes are converted for display; addresses with no answer get no row.
      auto* row = new QTreeWidgetItem(oScanView_, {QString::fromStdString(addresses[k]), gui::FromBytes(*answer)});
      // Rows start unchecked, and only the ones the operator checks reach results_.
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(0, Qt::Unchecked);
    }
    repaint();
    QCoreApplication::processEvents();  // a press of Stop SCAN is handled here
  }
  // The probes are destroyed when this function returns, which ends any requests still in flight
  // for addresses past the stop point.
  scanning_ = false;
  return stopped;
}

void TfrmScan::StopScan() {
  // Scan reads this flag before the next address.
  stopRequest_ = true;
  // The controls and status are set here rather than in Scan, which is why StartScan returns
  // without touching them after a stopped scan.
  SetIdleControls(true);
  lblStatus_->setText(tr("Scan aborted!"));
  oBar_->setValue(0);
}

void TfrmScan::SetAllChecked(bool checked) {
  for (int i = 0; i < oScanView_->topLevelItemCount(); ++i) {
    oScanView_->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
}

// results_ is rebuilt from scratch, so pressing OK more than once never duplicates devices.
void TfrmScan::Accept() {
  txtTimeout_->Clamp();
  results_.clear();
  for (int i = 0; i < oScanView_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = oScanView_->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    // The description is cut to 255 characters before conversion, the limit TScanResult keeps.
    results_.push_back({gui::ToBytes(row->text(0)), gui::ToBytes(row->text(1).left(255))});
  }
  accept();
}

}  // namespace vanta::admin
