/*
 * Builds the device form, fills it with defaults (PrepareAdd) or from a stored TDeviceInfo
 * (PrepareEdit), and on OK turns the fields into a TDeviceSettings that Result returns. The caller
 * prepares the dialog, runs it, and reads Result only after an accepted run, because Accept writes
 * result_ only when every check passes. The trap hold spin is tied to the refresh rate spin
 * through FollowRefreshRate, which keeps the hold at no fewer than three refresh periods.
 * ParsedAddress reads the masked address text and returns it in dotted decimal, or an empty text
 * when it is not valid.
 */
#include "admin/AddDevice.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>

#include "common/MainStructures.h"
#include "gui/SpinField.h"
#include "gui/Text.h"

namespace vanta::admin {
namespace {

// The refresh rate range in ms: the refresh spin uses it as its bounds, and Accept refuses any
// value below kRefreshMin.
constexpr int kRefreshMin = 1000;
constexpr int kRefreshMax = 99000;
constexpr int kTrapHoldMax = 99000;
// The number of refresh periods the trap hold time must cover; FollowRefreshRate sets the trap
// spin's lower bound to this many times the refresh rate.
constexpr int kTrapHoldPolls = 3;

// Creates a SpinField child of parent with an object name, a range and a step size.
gui::SpinField* NewSpin(QWidget* parent, const char* name, int lower, int upper, int step) {
  auto* spin = new gui::SpinField(parent);
  spin->setObjectName(QLatin1String(name));
  spin->SetBounds(lower, upper);
  spin->setSingleStep(step);
  return spin;
}

}  // namespace

// Built once, on the first call. The combo box lists these entries in this order, and both Prepare
// methods find a delimiter character's position by searching this list.
const QStringList& TfrmDevice::Delimiters() {
  static const QStringList delimiters = {"-", ".", ";", ":", "/", "\\", "!", "@",
                                         "#", "$", "%", "&", "*", "+", "="};
  return delimiters;
}

TfrmDevice::TfrmDevice(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help)
    : TEditDialog(parent, prompts, help, 1007,
                  {tr("Device Settings"), tr("Cancel Add/Edit device and close."),
                   tr("Add/Edit device and close.")}) {
  txtAddress_ = new QLineEdit(this);
  txtAddress_->setObjectName("txtAddress");
  // Digits only: a sign typed into a group would make a negative "address".
  txtAddress_->setInputMask(QStringLiteral("999.999.999.999; "));
  txtDescription_ = new QLineEdit(this);
  txtDescription_->setObjectName("txtDescription");
  txtDescription_->setMaxLength(255);
  txtComm_ = new QLineEdit(this);
  txtComm_->setObjectName("txtComm");
  txtComm_->setMaxLength(255);
  txtOID_ = new QComboBox(this);
  txtOID_->setObjectName("txtOID");
  txtOID_->addItems(Delimiters());

  rdV1_ = new QRadioButton(tr("V1"), this);
  rdV1_->setObjectName("rdV1");
  rdV2_ = new QRadioButton(tr("V2"), this);
  rdV2_->setObjectName("rdV2");
  auto* versions = new QHBoxLayout;
  versions->addWidget(rdV1_);
  versions->addWidget(rdV2_);
  versions->addStretch();

  txtTimeout_ = NewSpin(this, "txtTimeout", 1, 10000, 100);
  txtScan_ = NewSpin(this, "txtScan", 1, 100, 1);
  txtRefresh_ = NewSpin(this, "txtRefresh", kRefreshMin, kRefreshMax, 1000);
  // The first lower bound is three polls at the 5000 ms default refresh, which is 15000 ms;
  // FollowRefreshRate replaces it once the refresh changes.
  txtTrap_ = NewSpin(this, "txtTrap", kTrapHoldPolls * 5000, kTrapHoldMax, 1000);
  chkActive_ = new QCheckBox(this);
  chkActive_->setObjectName("chkActive");

  Form()->addRow(tr("IP Address:"), txtAddress_);
  Form()->addRow(tr("Device Description:"), txtDescription_);
  Form()->addRow(tr("Community:"), txtComm_);
  Form()->addRow(tr("Item Name Delimiter:"), txtOID_);
  Form()->addRow(tr("SNMP Version:"), versions);
  Form()->addRow(tr("Read Timeout (ms):"), txtTimeout_);
  Form()->addRow(tr("Group OID Reads:"), txtScan_);
  Form()->addRow(tr("Refresh Rate (ms):"), txtRefresh_);
  Form()->addRow(tr("Trap Hold Time (ms):"), txtTrap_);
  Form()->addRow(tr("Scan Active:"), chkActive_);
  txtAddress_->setMinimumWidth(260);

  // Every text change in the refresh spin re-bounds the trap spin, so typing 2000 raises the
  // trap's lower bound to 6000 at once.
  connect(txtRefresh_, &QSpinBox::textChanged, this, &TfrmDevice::FollowRefreshRate);
  FixSize();
}

QWidget* TfrmDevice::FirstField() const { return txtAddress_; }

void TfrmDevice::FollowRefreshRate() {
  // Example: a refresh of 4000 gives bounds of 12000 to 99000. A hold of 9000 is then raised to
  // 12000 below, while a hold of 20000 stays as it is.
  txtTrap_->SetBounds(kTrapHoldPolls * txtRefresh_->Value(), kTrapHoldMax);
  // Past the upper bound the three polls still win: the hold time is then exactly three polls.
  if (txtTrap_->Value() < txtTrap_->Lower() || txtTrap_->Lower() > txtTrap_->Upper()) {
    txtTrap_->SetValue(txtTrap_->Lower());
  }
}

void TfrmDevice::PrepareAdd() {
  setWindowTitle(tr("Add Device"));
  txtAddress_->setText(QString());
  // Setting the text leaves the cursor behind the last group; typing starts at the first.
  txtAddress_->setCursorPosition(0);
  txtDescription_->clear();
  txtComm_->setText(QStringLiteral("public"));
  // Finds the position of "." in Delimiters(), so the default delimiter follows the list order.
  txtOID_->setCurrentIndex(Delimiters().indexOf(QStringLiteral(".")));
  rdV1_->setChecked(true);
  txtTimeout_->SetValue(100);
  txtScan_->SetValue(50);
  txtRefresh_->SetValue(5000);
  // Called directly so the trap bounds match the 5000 ms refresh before the default hold of 15000
  // ms, three polls, is set.
  FollowRefreshRate();
  txtTrap_->SetValue(kTrapHoldPolls * 5000);
  chkActive_->setChecked(false);
}

void TfrmDevice::PrepareEdit(const TDeviceInfo& device) {
  setWindowTitle(tr("Edit Device"));
  txtDescription_->setText(gui::FromBytes(device.Description.View()));
  txtAddress_->setText(gui::FromBytes(device.Address.View()));
  txtAddress_->setCursorPosition(0);
  txtComm_->setText(gui::FromBytes(device.Community.View()));
  txtScan_->SetValue(static_cast<int>(device.GroupReads));
  // The refresh rate is set before FollowRefreshRate so that the trap bounds come from this
  // device's rate.
  txtRefresh_->SetValue(static_cast<int>(device.RefreshRate));
  txtTimeout_->SetValue(static_cast<int>(device.ReadTimeout));
  // A stored delimiter that is not in the list gives index -1, which leaves the box with no
  // choice; Accept then stores '\0'.
  txtOID_->setCurrentIndex(Delimiters().indexOf(QString(QLatin1Char(device.NameDelimiter))));
  FollowRefreshRate();
  // A stored hold shorter than three polls is raised: a refresh of 10000 with a stored hold of
  // 20000 gives 30000.
  txtTrap_->SetValue(std::max(static_cast<int>(device.TrapHoldTime), txtTrap_->Lower()));
  chkActive_->setChecked(device.ScanActive.load());
  (device.Version == 1 ? rdV2_ : rdV1_)->setChecked(true);
}

QString TfrmDevice::ParsedAddress() const {
  // displayText keeps the mask's blanks and dots, so the groups sit at offsets 0, 4, 8 and 12,
  // each three characters wide.
  const QString typed = txtAddress_->displayText();
  int numbers[4];
  for (int group = 0; group < 4; ++group) {
    bool ok = false;
    numbers[group] = typed.mid(group * 4, 3).trimmed().toInt(&ok);
    if (!ok) return {};
  }
  // The last group may be at most 254 and the others at most 255; the all-zero address is refused
  // on the next line.
  if (numbers[0] > 255 || numbers[1] > 255 || numbers[2] > 255 || numbers[3] > 254) return {};
  if (numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0 && numbers[3] == 0) return {};
  return QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
}

bool TfrmDevice::Accept() {
  // The refresh rate is tested on the value the spin reports, before any of the Clamp calls run.
  if (txtRefresh_->Value() < kRefreshMin) return Refuse(tr("The refresh rate must be at least 1000 ms."));
  txtRefresh_->Clamp();
  txtScan_->Clamp();
  txtTimeout_->Clamp();
  txtTrap_->Clamp();
  // A display equal to kEmptyAddress means the mask is untouched. A partly typed address passes
  // this test and is judged by ParsedAddress.
  if (txtAddress_->displayText() == QLatin1String(kEmptyAddress) || txtComm_->text().isEmpty()) {
    return Refuse(tr("You must type the device IP address and the community."));
  }
  const QString address = ParsedAddress();
  if (address.isEmpty()) return Refuse(tr("Invalid IP Address."));

  // result_ is written only after every check has passed.
  result_.Address = gui::ToBytes(address);
  result_.Community = gui::ToBytes(txtComm_->text());
  // Stores 1 for V2 and 0 for V1. PrepareEdit maps this back by checking V2 only for 1 and V1 for
  // any other value.
  result_.Version = rdV2_->isChecked() ? 1 : 0;
  result_.Description = gui::ToBytes(txtDescription_->text());
  result_.GroupReads = static_cast<std::uint32_t>(txtScan_->Value());
  result_.RefreshRate = static_cast<std::uint32_t>(txtRefresh_->Value());
  result_.ScanActive = chkActive_->isChecked();
  result_.ReadTimeout = static_cast<std::uint32_t>(txtTimeout_->Value());
  // Stores the first Latin-1 character of the chosen delimiter, or '\0' when the box has no
  // current item.
  result_.NameDelimiter =
      txtOID_->currentIndex() < 0 ? '\0' : txtOID_->currentText().toLatin1().at(0);
  result_.TrapHoldTime = static_cast<std::uint32_t>(txtTrap_->Value());
  return true;
}

}  // namespace vanta::admin
