// The main window's alarm commands: the "Alarms" menu with "Manage Alarms" and "Alarm Settings",
// and the status bar's word on alarm e-mails that could not be sent.
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include "viewer/AlarmConfig.h"
#include "viewer/AlarmManager.h"
#include "viewer/MainForm.h"

namespace vanta::viewer {

void TfrmMain::SetUpAlarms() {
  frmAlarm_ = new TfrmAlarm(this, help_);
  frmShowAlarm_ = new TfrmShowAlarm(this, alarms_.List(), help_);
  // The tick adds rows while "Manage Alarms" is open.
  alarms_.List().Changed = [this] { frmShowAlarm_->Model().Refresh(); };

  auto* menu = new QMenu(tr("Alarms"), this);
  QAction* manage = NewCommand("mAlmManage", tr("Manage Alarms"));
  connect(manage, &QAction::triggered, this, &TfrmMain::ManageAlarms);
  menu->addAction(manage);
  QAction* settings = NewCommand("mAlmSettings", tr("Alarm Settings"));
  connect(settings, &QAction::triggered, this, &TfrmMain::AlarmSettings);
  menu->addAction(settings);
  // Before "Help", which stays the last menu.
  const QList<QAction*> menus = menuBar()->actions();
  menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.last(), menu);

  lblMail_ = new QLabel(this);
  lblMail_->setObjectName(QStringLiteral("lblMail"));
  statusBar()->addWidget(lblMail_, 2);
}

void TfrmMain::ManageAlarms() { frmShowAlarm_->exec(); }

void TfrmMain::AlarmSettings() {
  frmAlarm_->Fill(charts_.Alarms);
  if (frmAlarm_->exec() != QDialog::Accepted) return;
  charts_.Alarms = frmAlarm_->Settings(charts_.Alarms);
  alarms_.ApplyAlarmSettings();
}

// Said once per mail, and never retried: the alarm itself is in the list already.
void TfrmMain::MailFailed(const QString& tagName, const QString& error) {
  lblMail_->setText(tr("The alarm e-mail for \"%1\" could not be sent: %2").arg(tagName, error));
}

}  // namespace vanta::viewer
