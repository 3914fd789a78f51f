/*
 * Builds and runs the modal dialog that edits one chart's TChartSettings. The constructor creates
 * the fields, the two axis groups and the buttons. Fill copies a settings value into the widgets
 * and sets which fields are enabled. OK goes through Accept, which clamps every number field and
 * refuses an empty name or a bad range before closing the dialog. Settings reads the widgets back
 * into a new TChartSettings, so the caller calls Fill before showing the dialog and Settings after
 * it is accepted.
 */
#include "viewer/AddChart.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "gui/HelpSystem.h"
#include "gui/Prompts.h"
#include "gui/SpinField.h"

namespace vanta::viewer {

namespace {

// The help context shown both by the Help button and by F1.
constexpr int kChartHelp = 1016;

// Creates a SpinField owned by the parent, sets its object name so it can be found by name, and
// limits it to lower...upper.
gui::SpinField* Field(QWidget* parent, const char* name, int lower, int upper) {
  auto* f = new gui::SpinField(parent);
  f->setObjectName(QLatin1String(name));
  f->SetBounds(lower, upper);
  return f;
}

// Settings keep their texts as UTF-8 std::string while the widgets use QString, and these two
// helpers convert each way.
QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

TfrmChart::TfrmChart(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help)
    : QDialog(parent), prompts_(prompts), help_(help) {
  setObjectName(QStringLiteral("frmChart"));
  setModal(true);
  txtName_ = new QLineEdit(this);
  txtName_->setObjectName(QStringLiteral("txtName"));
  // Limits typing to kMaxText characters, the same limit AxisGroup gives the axis labels.
  txtName_->setMaxLength(static_cast<int>(kMaxText));
  txtRefresh_ = Field(this, "txtRefresh", kRefreshRateRange.min, kRefreshRateRange.max);
  txtSamples_ = Field(this, "txtSamples", kSampleCountRange.min, kSampleCountRange.max);
  txtWindow_ = Field(this, "txtWindow", kWindowSamplesRange.min, kWindowSamplesRange.max);
  chkActive_ = new QCheckBox(this);
  chkActive_->setObjectName(QStringLiteral("chkActive"));
  rdAsync_ = new QRadioButton(tr("Asynchronous"), this);
  rdAsync_->setObjectName(QStringLiteral("rdAsync"));
  rdSync_ = new QRadioButton(tr("Synchronous"), this);
  rdSync_->setObjectName(QStringLiteral("rdSync"));
  // Both radio buttons have the dialog as parent, so Qt's auto-exclusivity lets only one of them
  // be checked; Settings reads only rdAsync_.
  auto* refreshType = new QHBoxLayout;
  refreshType->addWidget(rdAsync_);
  refreshType->addWidget(rdSync_);
  refreshType->addStretch();

  auto* form = new QFormLayout;
  form->addRow(tr("Chart Name:"), txtName_);
  form->addRow(tr("Refresh Rate (ms):"), txtRefresh_);
  form->addRow(tr("Chart Samples:"), txtSamples_);
  form->addRow(tr("Window Samples:"), txtWindow_);
  form->addRow(tr("Chart Active:"), chkActive_);
  form->addRow(tr("Refresh Type"), refreshType);

  auto* axes = new QHBoxLayout;
  // AxisGroup creates the axis widgets and assigns them to these members through its reference
  // parameters, so the bounds and names set below only work after these two calls.
  axes->addWidget(AxisGroup(tr("Vertical Axis"), chkVertAuto_, txtVertMin_, txtVertMax_, txtVertLabel_));
  axes->addWidget(AxisGroup(tr("Horizontal Axis"), chkHorizAuto_, txtHorizMin_, txtHorizMax_, txtHorizLabel_));
  // Each minimum may start at 0, while the maxima start at 1 (vertical) and 10 (horizontal);
  // Accept still demands min < max.
  txtVertMin_->SetBounds(0, 100000);
  txtVertMax_->SetBounds(1, 100000);
  txtHorizMin_->SetBounds(0, 100000);
  txtHorizMax_->SetBounds(10, 100000);
  txtVertMin_->setObjectName(QStringLiteral("txtVertMin"));
  txtVertMax_->setObjectName(QStringLiteral("txtVertMax"));
  txtHorizMin_->setObjectName(QStringLiteral("txtHorizMin"));
  txtHorizMax_->setObjectName(QStringLiteral("txtHorizMax"));
  chkVertAuto_->setObjectName(QStringLiteral("chkVertAuto"));
  chkHorizAuto_->setObjectName(QStringLiteral("chkHorizAuto"));
  txtVertLabel_->setObjectName(QStringLiteral("txtVertLabel"));
  txtHorizLabel_->setObjectName(QStringLiteral("txtHorizLabel"));

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QDialogButtonBox::Ok);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* helpButton = buttons->addButton(QDialogButtonBox::Help);
  // OK is routed to Accept rather than QDialog::accept so that invalid input keeps the dialog
  // open; Cancel closes it at once.
  connect(ok_, &QPushButton::clicked, this, &TfrmChart::Accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(helpButton, &QPushButton::clicked, this, [this] { help_.Show(kChartHelp); });
  // F1 opens the dialog's own page, as its Help button does (context 1008 is the front-end's OID
  // dialog in the suite's one manual).
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
          [this] { help_.Show(kChartHelp); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(axes);
  layout->addWidget(buttons);
  // A fixed size constraint pins the dialog to its layout's size, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Builds one axis box with Auto, Min, Max and Label fields, all children of the group, and hands
// each new widget back through the reference parameters.
QWidget* TfrmChart::AxisGroup(const QString& title, QCheckBox*& autoBox, gui::SpinField*& min,
                              gui::SpinField*& max, QLineEdit*& label) {
  auto* group = new QGroupBox(title, this);
  autoBox = new QCheckBox(tr("Auto"), group);
  min = new gui::SpinField(group);
  max = new gui::SpinField(group);
  label = new QLineEdit(group);
  label->setMaxLength(static_cast<int>(kMaxText));
  auto* form = new QFormLayout(group);
  form->addRow(autoBox);
  form->addRow(tr("Min:"), min);
  form->addRow(tr("Max:"), max);
  form->addRow(tr("Label:"), label);
  // "Auto" takes the range from the data, so the fixed range cannot be edited.
  connect(autoBox, &QCheckBox::toggled, this, [min, max](bool on) {
    min->setEnabled(!on);
    max->setEnabled(!on);
  });
  return group;
}

// Copies every setting into its widget. Because setChecked emits toggled only when the state
// actually changes, the enabled states are set explicitly below rather than left to the Auto
// lambdas.
void TfrmChart::Fill(const QString& caption, const TChartSettings& s, bool capturing) {
  setWindowTitle(caption);
  txtName_->setText(Text(s.Name));
  txtRefresh_->SetValue(s.RefreshRate);
  txtSamples_->SetValue(s.SampleCount);
  txtWindow_->SetValue(s.WindowSamples);
  chkActive_->setChecked(s.Active);
  rdAsync_->setChecked(s.Asynchronous);
  rdSync_->setChecked(!s.Asynchronous);
  chkVertAuto_->setChecked(s.VertAuto);
  txtVertMin_->SetValue(s.VertMin);
  txtVertMax_->SetValue(s.VertMax);
  txtVertLabel_->setText(Text(s.VertLabel));
  chkHorizAuto_->setChecked(s.HorizAuto);
  txtHorizMin_->SetValue(s.HorizMin);
  txtHorizMax_->SetValue(s.HorizMax);
  txtHorizLabel_->setText(Text(s.HorizLabel));
  for (QWidget* w : {static_cast<QWidget*>(txtVertMin_), static_cast<QWidget*>(txtVertMax_)}) {
    w->setEnabled(!s.VertAuto);
  }
  for (QWidget* w : {static_cast<QWidget*>(txtHorizMin_), static_cast<QWidget*>(txtHorizMax_)}) {
    w->setEnabled(!s.HorizAuto);
  }
  // While capturing, the sample count and both refresh-type buttons are disabled; the refresh rate
  // and window size stay editable.
  txtSamples_->setEnabled(!capturing);
  rdAsync_->setEnabled(!capturing);
  rdSync_->setEnabled(!capturing);
  txtName_->setFocus();
}

// Reads the widgets as they stand, without clamping; after OK they have already been clamped by
// Accept.
TChartSettings TfrmChart::Settings() const {
  TChartSettings s;
  s.Name = Utf8(txtName_->text());
  s.RefreshRate = txtRefresh_->Value();
  s.SampleCount = txtSamples_->Value();
  s.WindowSamples = txtWindow_->Value();
  s.Active = chkActive_->isChecked();
  // Synchronous is stored only as the inverse of Asynchronous.
  s.Asynchronous = rdAsync_->isChecked();
  s.VertAuto = chkVertAuto_->isChecked();
  s.VertMin = txtVertMin_->Value();
  s.VertMax = txtVertMax_->Value();
  s.VertLabel = Utf8(txtVertLabel_->text());
  s.HorizAuto = chkHorizAuto_->isChecked();
  s.HorizMin = txtHorizMin_->Value();
  s.HorizMax = txtHorizMax_->Value();
  s.HorizLabel = Utf8(txtHorizLabel_->text());
  return s;
}

// Clamps first, so both checks compare in-range values. Example: horizontal min 10 and max 10 fail
// with "Invalid ranges.", while min 0 and max 10 pass.
void TfrmChart::Accept() {
  for (gui::SpinField* f : {txtRefresh_, txtSamples_, txtWindow_, txtVertMin_, txtVertMax_,
                            txtHorizMin_, txtHorizMax_}) {
    f->Clamp();
  }
  // An empty name shows an error, puts the cursor back in the name field, and leaves the dialog
  // open.
  if (txtName_->text().isEmpty()) {
    prompts_.Message(this, gui::PromptKind::Error, tr("You must type a name for this chart."));
    txtName_->setFocus();
    return;
  }
  // Both axes are checked even when Auto is on, so a reversed fixed range blocks OK even if it is
  // never used.
  if (txtHorizMin_->Value() >= txtHorizMax_->Value() || txtVertMin_->Value() >= txtVertMax_->Value()) {
    prompts_.Message(this, gui::PromptKind::Error, tr("Invalid ranges."));
    return;
  }
  accept();
}

}  // namespace vanta::viewer
