/*
 * Builds the modal "Edit Tag" dialog and converts between its two value types and a chart tag. The
 * constructor fills a colour combo from the palette and sets field bounds. Fill loads a TTagLook
 * and a TTagAlarm into the widgets, and Look and Alarm read them back after clamping. The static
 * Apply, LookOf and AlarmOf functions copy those values into or out of a TChartItemInfo without
 * needing a dialog. OK accepts with no further checks, so the ranges are enforced only by the
 * clamping in Look and Alarm.
 */
#include "viewer/AddTag.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "gui/HelpSystem.h"
#include "gui/SpinField.h"

namespace vanta::viewer {

namespace {

constexpr int kTagHelp = 1017;
// The number of palette entries loaded into the colour combo, PaletteColor(0) through
// PaletteColor(14).
constexpr int kPaletteSize = 15;

// A 16×16 pixmap filled with the colour, used as the icon of a combo entry.
QIcon Swatch(TColor c) {
  QPixmap p(16, 16);
  p.fill(QColor(Red(c), Green(c), Blue(c)));
  return QIcon(p);
}

// Formats each channel as two zero-padded lowercase hex digits; for example red 10, green 255,
// blue 0 gives "#0aff00".
QString ColorName(TColor c) {
  return QStringLiteral("#%1%2%3")
      .arg(Red(c), 2, 16, QLatin1Char('0'))
      .arg(Green(c), 2, 16, QLatin1Char('0'))
      .arg(Blue(c), 2, 16, QLatin1Char('0'));
}

}  // namespace

TfrmTag::TfrmTag(QWidget* parent, gui::HelpSystem& help) : QDialog(parent), help_(help) {
  setObjectName(QStringLiteral("frmTag"));
  setWindowTitle(tr("Edit Tag"));
  setModal(true);
  lblName_ = new QLabel(this);
  lblName_->setObjectName(QStringLiteral("lblName"));
  cmbColor_ = new QComboBox(this);
  cmbColor_->setObjectName(QStringLiteral("cmbColor"));
  for (int i = 0; i < kPaletteSize; ++i) {
    const TColor c = PaletteColor(static_cast<std::size_t>(i));
    // The raw TColor is stored as the item data, which is what SetColor searches with findData and
    // what Look reads back.
    cmbColor_->addItem(Swatch(c), ColorName(c), QVariant::fromValue<uint>(c));
  }
  txtWidth_ = new gui::SpinField(this);
  txtWidth_->setObjectName(QStringLiteral("txtWidth"));
  txtWidth_->SetBounds(1, 100000);
  cmbStyle_ = new QComboBox(this);
  cmbStyle_->setObjectName(QStringLiteral("cmbStyle"));
  // The combo index is cast straight to and from TPenStyle, so this order must match the
  // enumerators' order.
  cmbStyle_->addItems({tr("Solid"), tr("Dash"), tr("Dot"), tr("DashDot"), tr("DashDotDot")});
  txtAverage_ = new gui::SpinField(this);
  txtAverage_->setObjectName(QStringLiteral("txtAverage"));
  txtAverage_->SetBounds(2, 100000);
  chkAlarm_ = new QCheckBox(tr("Trigger when"), this);
  chkAlarm_->setObjectName(QStringLiteral("chkAlarm"));
  txtThreshold_ = new gui::SpinField(this);
  txtThreshold_->setObjectName(QStringLiteral("txtThreshold"));
  txtThreshold_->SetBounds(1, 100000);
  txtDeadband_ = new gui::SpinField(this);
  txtDeadband_->setObjectName(QStringLiteral("txtDeadband"));
  txtDeadband_->SetBounds(0, 100);
  // The threshold and deadband can only be edited while the alarm box is checked.
  connect(chkAlarm_, &QCheckBox::toggled, this, [this](bool on) {
    txtThreshold_->setEnabled(on);
    txtDeadband_->setEnabled(on);
  });
  auto* alarm = new QHBoxLayout;
  alarm->addWidget(chkAlarm_);
  alarm->addWidget(txtThreshold_);
  alarm->addWidget(new QLabel(tr("with"), this));
  alarm->addWidget(txtDeadband_);
  alarm->addWidget(new QLabel(tr("% of deadband"), this));

  auto* form = new QFormLayout;
  form->addRow(lblName_);
  form->addRow(tr("Line Color:"), cmbColor_);
  form->addRow(tr("Line Width:"), txtWidth_);
  form->addRow(tr("Line Style:"), cmbStyle_);
  form->addRow(tr("Average Points:"), txtAverage_);
  form->addRow(tr("Tag Alarm:"), alarm);

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QDialogButtonBox::Ok);
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* helpButton = buttons->addButton(QDialogButtonBox::Help);
  // Unlike the chart dialog, OK accepts at once; no field is validated here.
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(helpButton, &QPushButton::clicked, this, [this] { help_.Show(kTagHelp); });
  // F1 opens the dialog's own page, as its Help button does (context 1008 is the front-end's OID
  // dialog in the suite's one manual).
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
          [this] { help_.Show(kTagHelp); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Selects the combo entry whose data equals the colour exactly. If none matches, it appends a new
// entry at the end, so a later call with the same colour finds that entry instead of adding
// another.
void TfrmTag::SetColor(TColor color) {
  int at = cmbColor_->findData(QVariant::fromValue<uint>(color));
  if (at < 0) {
    // A colour of no palette entry (a loaded profile's) stays choosable.
    cmbColor_->addItem(Swatch(color), ColorName(color), QVariant::fromValue<uint>(color));
    at = cmbColor_->count() - 1;
  }
  cmbColor_->setCurrentIndex(at);
}

// Loads both values into the widgets. The enabled states are set directly because setChecked fires
// toggled only on a change of state.
void TfrmTag::Fill(const QString& displayName, const TTagLook& look, const TTagAlarm& alarm) {
  lblName_->setText(displayName);
  SetColor(look.color);
  txtWidth_->SetValue(look.width);
  // Relies on the style order built in the constructor.
  cmbStyle_->setCurrentIndex(static_cast<int>(look.style));
  txtAverage_->SetValue(look.averagePoints);
  chkAlarm_->setChecked(alarm.enabled);
  txtThreshold_->SetValue(alarm.threshold);
  txtDeadband_->SetValue(alarm.deadband);
  txtThreshold_->setEnabled(alarm.enabled);
  txtDeadband_->setEnabled(alarm.enabled);
}

// Clamp runs through the member pointers, which a const method allows; the width is forced to
// 1...100000 and the average to 2...100000.
TTagLook TfrmTag::Look() const {
  txtWidth_->Clamp();
  txtAverage_->Clamp();
  return {cmbColor_->currentData().toUInt(), txtWidth_->Value(),
          static_cast<TPenStyle>(cmbStyle_->currentIndex()), txtAverage_->Value()};
}

// Clamps the threshold to 1...100000 and the deadband to 0...100 before returning them.
TTagAlarm TfrmTag::Alarm() const {
  txtThreshold_->Clamp();
  txtDeadband_->Clamp();
  return {chkAlarm_->isChecked(), txtThreshold_->Value(), txtDeadband_->Value()};
}

// Copies only the three alarm settings, so a tag's other alarm state is left as it was.
void TfrmTag::Apply(const TTagAlarm& alarm, TChartItemInfo& tag) {
  tag.AlarmEnabled = alarm.enabled;
  tag.AlarmThreshold = alarm.threshold;
  tag.AlarmDeadband = alarm.deadband;
}

TTagAlarm TfrmTag::AlarmOf(const TChartItemInfo& tag) {
  return {tag.AlarmEnabled, tag.AlarmThreshold, tag.AlarmDeadband};
}

// The value line takes the colour, width and style; the average line takes only the colour and the
// period, so its own width and style stay as they were.
void TfrmTag::Apply(const TTagLook& look, TChartItemInfo& tag) {
  tag.ValueSeries.Color = look.color;
  tag.ValueSeries.PenWidth = look.width;
  tag.ValueSeries.Style = look.style;
  tag.AverageSeries.Color = look.color;
  tag.AverageSeries.Period = look.averagePoints;
}

// The colour is read from the value line, so a different colour on the average line is not
// reported.
TTagLook TfrmTag::LookOf(const TChartItemInfo& tag) {
  return {tag.ValueSeries.Color, tag.ValueSeries.PenWidth, tag.ValueSeries.Style,
          tag.AverageSeries.Period};
}

}  // namespace vanta::viewer
