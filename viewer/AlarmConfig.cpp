/*
 * Builds the modal "Alarm Settings" dialog and moves a TAlarmSettings in and out of its widgets.
 * Fill writes the settings into the check boxes and fields, exec runs the dialog, and Settings
 * reads them back over a copy of the caller's settings. The two check boxes drive FollowChecks,
 * which enables the wait field and the e-mail rows to match them. The settings hold text as UTF-8
 * std::string, so each text field is converted when it is filled and when it is read.
 */
#include "viewer/AlarmConfig.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "gui/HelpSystem.h"
#include "gui/SpinField.h"

namespace vanta::viewer {

namespace {

// The help context that both the Help button and F1 open.
constexpr int kAlarmHelp = 1018;
// Bounds for both number fields, the wait seconds and the SMTP port. Settings clamps to them
// before reading.
constexpr int kMinNumber = 1;
constexpr int kMaxNumber = 65500;

QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

QLineEdit* TextField(QWidget* parent, const char* name) {
  auto* f = new QLineEdit(parent);
  f->setObjectName(QLatin1String(name));
  // Every text field gets the same kMaxText cap on typed input.
  f->setMaxLength(static_cast<int>(kMaxText));
  f->setMinimumWidth(220);
  return f;
}

gui::SpinField* NumberField(QWidget* parent, const char* name) {
  auto* f = new gui::SpinField(parent);
  f->setObjectName(QLatin1String(name));
  f->SetBounds(kMinNumber, kMaxNumber);
  return f;
}

}  // namespace

TfrmAlarm::TfrmAlarm(QWidget* parent, gui::HelpSystem& help) : QDialog(parent), help_(help) {
  setObjectName(QStringLiteral("frmAlarm"));
  setWindowTitle(tr("Alarm Settings"));
  setModal(true);

  chkWait_ = new QCheckBox(tr("Wait "), this);
  chkWait_->setObjectName(QStringLiteral("chkWait"));
  txtWaitSeconds_ = NumberField(this, "txtWaitSeconds");
  lblWaitSeconds_ = new QLabel(tr("seconds to generate further alarms"), this);
  lblWaitSeconds_->setObjectName(QStringLiteral("lblWaitSeconds"));
  auto* wait = new QHBoxLayout;
  wait->addWidget(chkWait_);
  wait->addWidget(txtWaitSeconds_);
  wait->addWidget(lblWaitSeconds_);
  wait->addStretch();

  chkMail_ = new QCheckBox(tr("Send Alarms Through E-mail"), this);
  chkMail_->setObjectName(QStringLiteral("chkMail"));
  txtMailSource_ = TextField(this, "txtMailSource");
  txtMailDestination_ = TextField(this, "txtMailDestination");
  txtSmtpHost_ = TextField(this, "txtSmtpHost");
  txtSmtpPort_ = NumberField(this, "txtSmtpPort");
  txtSmtpUser_ = TextField(this, "txtSmtpUser");
  txtSmtpPassword_ = TextField(this, "txtSmtpPassword");
  txtSmtpPassword_->setEchoMode(QLineEdit::Password);
  txtSmtpPassword_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
  const std::pair<QString, QWidget*> rows[] = {
      {tr("Source E-mail Address:"), txtMailSource_},
      {tr("Destination E-mail Address:"), txtMailDestination_},
      {tr("SMTP Server Address:"), txtSmtpHost_},
      {tr("SMTP Server Port:"), txtSmtpPort_},
      {tr("SMTP Server Username:"), txtSmtpUser_},
      {tr("SMTP Server Password:"), txtSmtpPassword_},
  };
  auto* mail = new QGridLayout;
  // The left margin indents the e-mail rows under their check box.
  mail->setContentsMargins(20, 0, 0, 0);
  int row = 0;
  // Each row puts its label in column 0 and its field in column 1, left-aligned so the narrow port
  // field does not stretch.
  for (const auto& [label, field] : rows) {
    auto* text = new QLabel(label, this);
    text->setBuddy(field);
    mail->addWidget(text, row, 0);
    mail->addWidget(field, row, 1, Qt::AlignLeft);
    // Both the label and the field go into mailControls_, twelve widgets for the six rows, so
    // FollowChecks can enable or disable the whole e-mail block in one loop.
    mailControls_.insert(mailControls_.end(), {text, field});
    ++row;
  }

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QDialogButtonBox::Ok);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* helpButton = buttons->addButton(QDialogButtonBox::Help);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(helpButton, &QPushButton::clicked, this, [this] { help_.Show(kAlarmHelp); });
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
          [this] { help_.Show(kAlarmHelp); });
  connect(chkWait_, &QCheckBox::toggled, this, &TfrmAlarm::FollowChecks);
  connect(chkMail_, &QCheckBox::toggled, this, &TfrmAlarm::FollowChecks);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(wait);
  layout->addWidget(chkMail_);
  layout->addLayout(mail);
  layout->addWidget(buttons);
  // SetFixedSize keeps the dialog at its size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Sets the starting enabled state. Both boxes start unchecked and no toggled signal has fired
  // yet, so the e-mail rows and the wait field would otherwise stay enabled.
  FollowChecks();
}

void TfrmAlarm::FollowChecks() {
  txtWaitSeconds_->setEnabled(chkWait_->isChecked());
  lblWaitSeconds_->setEnabled(chkWait_->isChecked());
  for (QWidget* w : mailControls_) w->setEnabled(chkMail_->isChecked());
}

void TfrmAlarm::Fill(const TAlarmSettings& settings) {
  chkWait_->setChecked(settings.AlarmWaitEnabled);
  txtWaitSeconds_->SetValue(settings.AlarmWaitSeconds);
  chkMail_->setChecked(settings.MailEnabled);
  txtMailSource_->setText(Text(settings.MailSource));
  txtMailDestination_->setText(Text(settings.MailDestination));
  txtSmtpHost_->setText(Text(settings.SmtpHost));
  txtSmtpPort_->SetValue(settings.SmtpPort);
  txtSmtpUser_->setText(Text(settings.SmtpUser));
  txtSmtpPassword_->setText(Text(settings.SmtpPassword));
  // Called directly because setChecked emits toggled only when the state changes. This keeps the
  // enabled state right whether or not a signal fired.
  FollowChecks();
}

TAlarmSettings TfrmAlarm::Settings(const TAlarmSettings& current) const {
  // Clamps first, so the numbers read below lie within the bounds set in NumberField. A port typed
  // as 70000 would come back as 65500.
  txtSmtpPort_->Clamp();
  txtWaitSeconds_->Clamp();
  // Starting from `current` keeps the fields the dialog has no control for, such as LastAlarmTime,
  // as they were.
  TAlarmSettings s = current;
  s.AlarmWaitEnabled = chkWait_->isChecked();
  s.AlarmWaitSeconds = txtWaitSeconds_->Value();
  s.MailEnabled = chkMail_->isChecked();
  s.MailSource = Utf8(txtMailSource_->text());
  s.MailDestination = Utf8(txtMailDestination_->text());
  s.SmtpHost = Utf8(txtSmtpHost_->text());
  s.SmtpPort = txtSmtpPort_->Value();
  s.SmtpUser = Utf8(txtSmtpUser_->text());
  s.SmtpPassword = Utf8(txtSmtpPassword_->text());
  return s;
}

}  // namespace vanta::viewer
