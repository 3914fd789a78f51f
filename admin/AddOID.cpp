/*
 * Builds the OID form, fills it empty (PrepareAdd) or from a stored TOIDInfo (PrepareEdit), and on
 * OK checks the fields and copies them into the TOIDSettings that Result returns. Both Prepare
 * methods bound the filter time constant by the device's refresh rate. The type combo and the
 * filter checkbox drive UpdateFilterControls, so a filter is offered only for the Integer type,
 * and its time constant only when the filter is checked.
 */
#include "admin/AddOID.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "common/MainStructures.h"
#include "gui/SpinField.h"
#include "gui/Text.h"

namespace vanta::admin {
namespace {

// Positions in the data type combo, matching the addItems order; Accept maps them to
// TOIDInfo::kString and TOIDInfo::kInteger.
constexpr int kStringIndex = 0;
constexpr int kIntegerIndex = 1;

}  // namespace

TfrmOID::TfrmOID(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help)
    : TEditDialog(parent, prompts, help, 1008,
                  {tr("Item Details"), tr("Cancel Add/Edit item and close."),
                   tr("Add/Edit item and close.")}) {
  txtName_ = new QLineEdit(this);
  txtName_->setObjectName("txtName");
  txtName_->setMaxLength(255);
  txtOID_ = new QLineEdit(this);
  txtOID_->setObjectName("txtOID");
  txtOID_->setMaxLength(255);
  txtType_ = new QComboBox(this);
  txtType_->setObjectName("txtType");
  txtType_->addItems({tr("String"), tr("Integer")});
  QHBoxLayout* filter = FilterRow(chkAVG_, txtAVG_);

  Form()->addRow(tr("OPC Name:"), txtName_);
  Form()->addRow(tr("SNMP OID:"), txtOID_);
  Form()->addRow(tr("Data Type:"), txtType_);
  Form()->addRow(tr("1st Order Filter:"), filter);
  txtName_->setMinimumWidth(300);

  // Moving away from Integer, including to the -1 of no choice, unchecks the filter before the
  // controls are re-enabled.
  connect(txtType_, &QComboBox::currentIndexChanged, this, [this] {
    if (txtType_->currentIndex() != kIntegerIndex) chkAVG_->setChecked(false);
    UpdateFilterControls();
  });
  connect(chkAVG_, &QCheckBox::toggled, this, &TfrmOID::UpdateFilterControls);
  FixSize();
}

QWidget* TfrmOID::FirstField() const { return txtName_; }

void TfrmOID::UpdateFilterControls() {
  // The checkbox is usable only with Integer chosen; the spin is usable only when the checkbox is
  // both usable and checked.
  chkAVG_->setEnabled(txtType_->currentIndex() == kIntegerIndex);
  txtAVG_->setEnabled(chkAVG_->isEnabled() && chkAVG_->isChecked());
}

void TfrmOID::SetTimeConstantBounds(std::uint32_t refreshRate) {
  // A time constant may not be shorter than one poll: a refresh of 5000 gives a range of 5000 to
  // kTimeConstantMax.
  txtAVG_->SetBounds(static_cast<int>(refreshRate), kTimeConstantMax);
}

void TfrmOID::PrepareAdd(std::uint32_t refreshRate) {
  setWindowTitle(tr("Add OID"));
  txtName_->clear();
  txtOID_->clear();
  // Index -1 leaves no type chosen, so Accept forces the user to pick one.
  txtType_->setCurrentIndex(-1);
  chkAVG_->setChecked(false);
  // The time constant is the one last used, no shorter than a poll of this device.
  SetTimeConstantBounds(refreshRate);
  // Example: a value of 2000 left from the last dialog, with a refresh of 5000, becomes 5000.
  if (txtAVG_->Value() < txtAVG_->Lower()) txtAVG_->SetValue(txtAVG_->Lower());
  UpdateFilterControls();
}

void TfrmOID::PrepareEdit(const TOIDInfo& oid, std::uint32_t refreshRate) {
  setWindowTitle(tr("Edit OID"));
  // The bounds are set first, so the stored time constant is set against this device's refresh
  // rate.
  SetTimeConstantBounds(refreshRate);
  txtOID_->setText(gui::FromBytes(oid.OID.View()));
  txtName_->setText(gui::FromBytes(oid.OPCName.View()));
  txtType_->setCurrentIndex(oid.IsInteger() ? kIntegerIndex : kStringIndex);
  // Set after the type, because the type change handler unchecks the box for any type other than
  // Integer.
  chkAVG_->setChecked(oid.FilterEnabled);
  txtAVG_->SetValue(static_cast<int>(oid.FilterTimeConstant));
  UpdateFilterControls();
}

bool TfrmOID::Accept() {
  txtAVG_->Clamp();
  if (txtName_->text().isEmpty() || txtOID_->text().isEmpty()) {
    return Refuse(tr("You must type an OPC name and the SNMP identifier for the OID."));
  }
  if (txtType_->currentIndex() < 0) return Refuse(tr("You must choose a valid Data Type for the OID."));
  // Reached when the box is checked with String chosen. PrepareEdit can leave the box this way for
  // a stored string OID whose filter flag is set.
  if (txtType_->currentIndex() == kStringIndex && chkAVG_->isChecked()) {
    return Refuse(tr("You cannot use the special values with the string data type."));
  }
  result_.OID = gui::ToBytes(txtOID_->text());
  result_.OPCName = gui::ToBytes(txtName_->text());
  // Turns the combo position into the stored type code; an index below 0 was already refused
  // above.
  result_.DataType = txtType_->currentIndex() == kIntegerIndex ? TOIDInfo::kInteger : TOIDInfo::kString;
  result_.FilterEnabled = chkAVG_->isChecked();
  result_.FilterTimeConstant = static_cast<std::uint32_t>(txtAVG_->Value());
  return true;
}

}  // namespace vanta::admin
