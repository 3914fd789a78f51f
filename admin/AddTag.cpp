/*
 * Builds the special item form. The parameter rows, hints, duplex checkbox and filter controls are
 * set for each item kind from the kLayouts table. Each Prepare method first calls Reset, which
 * loads the device's OID rows into the parallel lists entries_ and mibNames_ and fills the three
 * parameter boxes. ApplyKindLayout then records kind_ and enables only the controls that kind
 * uses. The chkFilter_ toggle runs ApplyMibFilter, which narrows each parameter list to the rows
 * with the MIB name the kind needs. Accept checks the fields and strips each chosen entry back to
 * its OID in result_.
 */
#include "admin/AddTag.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "common/Constants.h"
#include "common/MainStructures.h"
#include "gui/SpinField.h"
#include "gui/Text.h"

namespace vanta::admin {
namespace {

// One row of kLayouts. hints both label each parameter and mark whether it is used; required names
// the MIB name each parameter's list is narrowed to; the two flags enable the duplex checkbox and
// the 1st order filter.
struct KindLayout {
  const char* menuText;
  const char* title;
  const char* description;
  std::array<const char*, 3> hints;     // nullptr: parameter not used
  std::array<const char*, 3> required;  // MIB name the MIB-II filter keeps; nullptr: none
  bool fullDuplex;
  bool filter;
};

// kUnused disables a parameter row. kNoHint keeps the row enabled with an empty hint, as for the
// delta item's single parameter.
constexpr const char* kUnused = nullptr;
constexpr const char* kNoHint = "";

// Indexed directly by kind, so the entry order must match the kind numbering up to kLastKind.
const KindLayout kLayouts[] = {
    {"Add Delta Item", "Delta Item", "Calculates the delta (in time) of a variable.",
     {kNoHint, kUnused, kUnused}, {nullptr, nullptr, nullptr}, false, true},
    {"Link Utilization", "Statistical Item - Link/Segment Utilization",
     "Calculates the utilization of a link.", {"(ifInOctets)", "(ifOutOctets)", "(ifSpeed)"},
     {"ifInOctets", "ifOutOctets", "ifSpeed"}, true, true},
    {"Link Input Error Rate (raw)", "Statistical Item - Link/Segment Input Error Rate",
     "Calculates the packet input error rate of a link.", {"(ifInErrors)", kUnused, kUnused},
     {"ifInErrors", nullptr, nullptr}, false, true},
    {"Link Output Error Rate (raw)", "Statistical Item - Link/Segment Output Error Rate",
     "Calculates the packet output error rate of a link.", {"(ifOutErrors)", kUnused, kUnused},
     {"ifOutErrors", nullptr, nullptr}, false, true},
    {"Link Input Error Rate (percent)",
     "Statistical Item - Link/Segment Input Error Rate (percent)",
     "Calculates the packet input error (percent of total packets) rate of a link.",
     {"(ifInErrors)", "(ifInUcastPkts)", "(ifInNUcastPkts)"},
     {"ifInErrors", "ifInUcastPkts", "ifInNUcastPkts"}, false, true},
    {"Link Output Error Rate (percent)",
     "Statistical Item - Link/Segment Output Error Rate (percent)",
     "Calculates the packet output error (percent of total packets) rate of a link.",
     {"(ifOutErrors)", "(ifOutUcastPkts)", "(ifOutNUcastPkts)"},
     {"ifOutErrors", "ifOutUcastPkts", "ifOutNUcastPkts"}, false, true},
    {"Link Broadcast Rate", "Statistical Item - Link/Segment Broadcast Rate",
     "Calculates the broadcast rate of a link.", {"(ifInNUcastPkts)", "(ifOutNUcastPkts)", kUnused},
     {"ifInNUcastPkts", "ifOutNUcastPkts", nullptr}, false, true},
    {"Link Unicast Rate", "Statistical Item - Link/Segment Unicast Rate",
     "Calculates the unicast rate of a link.", {"(ifInUcastPkts)", "(ifOutUcastPkts)", kUnused},
     {"ifInUcastPkts", "ifOutUcastPkts", nullptr}, false, true},
    {"Add Specific Trap Item", "Specific Trap Item", "Specific device trap.",
     {"(trap main identifier)", "(trap sub identifier)", kUnused}, {nullptr, nullptr, nullptr},
     false, false},
    {"Add Generic Trap Item", "Generic Trap Item", "Generic device trap.",
     {kUnused, kUnused, kUnused}, {nullptr, nullptr, nullptr}, false, false},
};

const KindLayout& LayoutOf(std::uint8_t kind) {
  // A kind above kLastKind gets the entry at kKindDelta instead of a read past the table.
  return kLayouts[kind <= kLastKind ? kind : kKindDelta];
}

bool UsesMibFilter(std::uint8_t kind) {
  // A range test: it covers exactly the link kinds only while their numbers run consecutively from
  // kKindLinkUtilization to kKindUnicastRate.
  return kind >= kKindLinkUtilization && kind <= kKindUnicastRate;
}

const QStringList& TrapEntries() {
  // Uses the same "OID - (name)" form as the OID entries, so ParameterValue cuts the name off a
  // trap chosen from this list too.
  static const QStringList entries = {
      "1.3.6.1.2.1.11.0.4 - (authenticationFailure)", "1.3.6.1.2.1.11.0.0 - (coldStart)",
      "1.3.6.1.2.1.11.0.5 - (egpNeighborLoss)",       "1.3.6.1.2.1.11.0.2 - (linkDown)",
      "1.3.6.1.2.1.11.0.3 - (linkUp)",                "1.3.6.1.2.1.11.0.1 - (warmStart)"};
  return entries;
}

// Puts a list into a parameter box, keeping what it showed when that is still offered.
void SetEntries(QComboBox* box, const QStringList& entries) {
  const QString shown = box->currentText();
  box->clear();
  box->addItems(entries);
  // Example: a non-editable box showing "…10.2 - (ifInOctets)" keeps that choice when the new list
  // contains the same text, and shows nothing otherwise. An editable box always starts empty.
  box->setCurrentIndex(box->isEditable() ? -1 : entries.indexOf(shown));
  if (box->isEditable()) box->setEditText(QString());
}

}  // namespace

QString TfrmTag::KindTitle(std::uint8_t kind) { return tr(LayoutOf(kind).title); }

QString TfrmTag::KindMenuText(std::uint8_t kind) { return tr(LayoutOf(kind).menuText); }

TfrmTag::TfrmTag(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help)
    : TEditDialog(parent, prompts, help, 1009,
                  {tr("Item Details"), tr("Cancel Add/Edit item and close."),
                   tr("Add/Edit item and close.")}) {
  txtName_ = new QLineEdit(this);
  txtName_->setObjectName("txtName");
  txtName_->setMaxLength(255);
  txtDesc_ = new QLineEdit(this);
  txtDesc_->setObjectName("txtDesc");
  txtDesc_->setMaxLength(255);
  Form()->addRow(tr("OPC Name:"), txtName_);
  Form()->addRow(tr("Description:"), txtDesc_);

  auto* group = new QGroupBox(tr("Input Parameters"), this);
  auto* grid = new QGridLayout(group);
  chkFilter_ = new QCheckBox(tr("Filter MIB-II Variables for Required Parameters Only"), group);
  chkFilter_->setObjectName("chkFilter");
  grid->addWidget(chkFilter_, 0, 0, 1, 3);
  static const char* const kBoxNames[] = {"txtParamA", "txtParamB", "txtParamC"};
  for (int i = 0; i < 3; ++i) {
    lblParam_[i] = new QLabel(tr("Parameter %1:").arg(i + 1), group);
    txtParam_[i] = new QComboBox(group);
    txtParam_[i]->setObjectName(QLatin1String(kBoxNames[i]));
    txtParam_[i]->setMaxVisibleItems(20);
    txtParam_[i]->setMinimumContentsLength(34);
    txtParam_[i]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lblHint_[i] = new QLabel(group);
    lblHint_[i]->setObjectName(QStringLiteral("lblHint%1").arg(i + 1));
    // Made wide enough for the longest hint text, so changing the hint text between kinds does not
    // need a wider column.
    lblHint_[i]->setMinimumWidth(lblHint_[i]->fontMetrics().horizontalAdvance("(trap main identifier)"));
    grid->addWidget(lblParam_[i], i + 1, 0, Qt::AlignRight);
    grid->addWidget(txtParam_[i], i + 1, 1);
    grid->addWidget(lblHint_[i], i + 1, 2);
  }
  grid->setColumnStretch(1, 1);
  Form()->addRow(group);

  chkFull_ = new QCheckBox(this);
  chkFull_->setObjectName("chkFull");
  Form()->addRow(tr("Full Duplex:"), chkFull_);
  QHBoxLayout* filter = FilterRow(chkAVG_, txtAVG_);
  Form()->addRow(tr("1st Order Filter:"), filter);

  connect(chkFilter_, &QCheckBox::toggled, this, &TfrmTag::ApplyMibFilter);
  connect(chkAVG_, &QCheckBox::toggled, this, &TfrmTag::UpdateFilterControls);
  connect(chkFull_, &QCheckBox::toggled, this, &TfrmTag::UpdateFilterControls);
  FixSize();
}

QWidget* TfrmTag::FirstField() const { return txtName_; }

void TfrmTag::UpdateFilterControls() {
  chkAVG_->setEnabled(filterControls_);
  txtAVG_->setEnabled(filterControls_ && chkAVG_->isChecked());
}

void TfrmTag::Reset(const std::vector<TOIDRow>& rows, std::uint32_t refreshRate) {
  // As in the OID dialog, the time constant's lower bound is the device's refresh rate.
  txtAVG_->SetBounds(static_cast<int>(refreshRate), kTimeConstantMax);
  entries_.clear();
  mibNames_.clear();
  for (const TOIDRow& row : rows) {
    // entries_ and mibNames_ stay parallel: entry i of each matches row i of rows. ApplyMibFilter
    // and PrepareEdit rely on this.
    entries_.append(row.oid + QStringLiteral(" - (") + row.mibName + QStringLiteral(")"));
    mibNames_.append(row.mibName);
  }
  // Unchecking can fire ApplyMibFilter with the previous kind_; it only refills lists that are
  // replaced below anyway.
  chkFilter_->setChecked(false);
  for (QComboBox* box : txtParam_) {
    // Made non-editable and emptied before filling, so SetEntries keeps no earlier choice and the
    // editable boxes of a previous specific trap become plain lists again.
    box->setEditable(false);
    box->setCurrentIndex(-1);
  }
  FillParameterLists({entries_, entries_, entries_});
  // Makes sure that no parameter starts out chosen.
  for (QComboBox* box : txtParam_) box->setCurrentIndex(-1);
}

void TfrmTag::FillParameterLists(const std::array<QStringList, 3>& lists) {
  for (int i = 0; i < 3; ++i) SetEntries(txtParam_[i], lists[i]);
}

void TfrmTag::ApplyKindLayout(std::uint8_t kind) {
  kind_ = kind;
  const KindLayout& layout = LayoutOf(kind);
  // Appends the kind title to the prefix the caller set just before, "Add " or "Edit ".
  setWindowTitle(windowTitle() + KindTitle(kind));
  // The kind's default description; PrepareEdit replaces it with the stored one afterwards.
  txtDesc_->setText(tr(layout.description));
  for (int i = 0; i < 3; ++i) {
    const bool used = layout.hints[i] != kUnused;
    lblParam_[i]->setEnabled(used);
    txtParam_[i]->setEnabled(used);
    lblHint_[i]->setEnabled(used);
    lblHint_[i]->setText(used ? tr(layout.hints[i]) : QString());
  }
  chkFull_->setEnabled(layout.fullDuplex);
  filterControls_ = layout.filter;
  UpdateFilterControls();
  if (kind == kKindSpecificTrap) {
    // Trap identifiers may be typed: a device's own traps are not in the list.
    txtParam_[0]->setEditable(true);
    txtParam_[1]->setEditable(true);
    SetEntries(txtParam_[0], TrapEntries());
    // The sub identifier box gets an empty list and can only be typed into.
    SetEntries(txtParam_[1], {});
  } else if (kind == kKindGenericTrap) {
    // Generic traps take no parameters, so every list is emptied.
    FillParameterLists({});
  }
  // Enabled only for kinds with required MIB names; for those kinds, PrepareAdd then checks the
  // box.
  chkFilter_->setEnabled(UsesMibFilter(kind));
}

void TfrmTag::PrepareAdd(std::uint8_t kind, const std::vector<TOIDRow>& rows,
                         std::uint32_t refreshRate) {
  chkAVG_->setChecked(false);
  chkFull_->setChecked(false);
  Reset(rows, refreshRate);
  setWindowTitle(tr("Add "));
  txtName_->clear();
  // This sets kind_ before the filter box is checked below, which matters because ApplyMibFilter
  // reads kind_ when that toggle fires.
  ApplyKindLayout(kind);
  // A new link item starts with its parameter lists already narrowed to the required MIB names.
  if (UsesMibFilter(kind)) chkFilter_->setChecked(true);
}

void TfrmTag::PrepareEdit(const TTAGInfo& tag, const std::vector<TOIDRow>& rows,
                          std::uint32_t refreshRate) {
  Reset(rows, refreshRate);
  setWindowTitle(tr("Edit "));
  const std::array<QString, 3> params = {gui::FromBytes(tag.Param1.View()),
                                         gui::FromBytes(tag.Param2.View()),
                                         gui::FromBytes(tag.Param3.View())};
  txtName_->setText(gui::FromBytes(tag.OPCName.View()));
  chkFull_->setChecked(tag.FullDuplex);
  chkAVG_->setChecked(tag.FilterEnabled);
  txtAVG_->SetValue(static_cast<int>(tag.FilterTimeConstant));
  ApplyKindLayout(tag.Kind);
  // ApplyKindLayout wrote the kind's default description; the stored description replaces it here.
  txtDesc_->setText(gui::FromBytes(tag.Description.View()));
  for (int i = 0; i < 3; ++i) {
    if (tag.Kind == kKindSpecificTrap && i < 2) {
      // Trap identifiers may have been typed, so they are restored as text rather than as a list
      // position.
      txtParam_[i]->setEditText(params[i]);
    } else if (tag.Kind != kKindGenericTrap) {
      int position = -1;
      // The unfiltered lists follow the order of rows, and the filter box is unchecked after
      // Reset, so a row number here is also the box index. An OID no longer in the list gives -1,
      // which leaves the box blank.
      for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        if (rows[row].oid == params[i]) {
          position = row;
          break;
        }
      }
      txtParam_[i]->setCurrentIndex(position);
    }
  }
}

void TfrmTag::ApplyMibFilter() {
  // Only the link kinds have required MIB names.
  if (!UsesMibFilter(kind_)) return;
  if (!chkFilter_->isChecked()) {
    FillParameterLists({entries_, entries_, entries_});
    return;
  }
  const KindLayout& layout = LayoutOf(kind_);
  std::array<QStringList, 3> lists = {entries_, entries_, entries_};
  for (int i = 0; i < 3; ++i) {
    if (layout.required[i] == nullptr) continue;
    QStringList kept;
    for (qsizetype row = 0; row < entries_.size(); ++row) {
      if (mibNames_[row] == QLatin1String(layout.required[i])) kept.append(entries_[row]);
    }
    // When no row has the needed name, the full list stays so that the parameter can still be
    // chosen. Example: Link Utilization narrows box 1 to the ifInOctets rows and box 3 to the
    // ifSpeed rows.
    if (!kept.isEmpty()) lists[i] = kept;
  }
  FillParameterLists(lists);
}

QString TfrmTag::ParameterValue(int index) const {
  const QString text = txtParam_[index]->currentText();
  const qsizetype dash = text.indexOf(QLatin1Char('-'));
  // "1.3.6.1.2.1.2.2.1.10.2 - (ifInOctets)": the OID ends one character before the dash.
  QString value = dash < 0 ? text : text.left(std::max<qsizetype>(dash - 1, 0));
  // A dash at position 0 or 1 leaves nothing before it; for the specific trap's main identifier,
  // the whole text is kept in that case.
  if (kind_ == kKindSpecificTrap && index == 0 && value.isEmpty()) value = text;
  return value;
}

bool TfrmTag::Accept() {
  txtAVG_->Clamp();
  if (txtName_->text().isEmpty() || txtDesc_->text().isEmpty()) {
    return Refuse(tr("You must type an OPC name for the TAG and it's description."));
  }
  // Only enabled parameters are required, and the specific trap's sub identifier may stay blank.
  if (txtParam_[0]->isEnabled() && txtParam_[0]->currentText().isEmpty()) {
    return Refuse(tr("The parameter 1 cannot be blank."));
  }
  if (txtParam_[1]->isEnabled() && txtParam_[1]->currentText().isEmpty() &&
      kind_ != kKindSpecificTrap) {
    return Refuse(tr("The parameter 2 cannot be blank."));
  }
  if (txtParam_[2]->isEnabled() && txtParam_[2]->currentText().isEmpty()) {
    return Refuse(tr("The parameter 3 cannot be blank."));
  }
  // A box with no current item and no typed text yields an empty value.
  result_.Param1 = gui::ToBytes(ParameterValue(0));
  result_.Param2 = gui::ToBytes(ParameterValue(1));
  result_.Param3 = gui::ToBytes(ParameterValue(2));
  result_.OPCName = gui::ToBytes(txtName_->text());
  result_.Description = gui::ToBytes(txtDesc_->text());
  result_.FullDuplex = chkFull_->isChecked();
  result_.FilterEnabled = chkAVG_->isChecked();
  result_.FilterTimeConstant = static_cast<std::uint32_t>(txtAVG_->Value());
  return true;
}

}  // namespace vanta::admin
