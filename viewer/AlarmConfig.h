// The "Alarm Settings" dialog (TfrmAlarm): the global waiting time between alarms and the e-mail
// that alarms send. Each opening shows the profile's settings; OK gives them back with port and
// seconds forced into 1...65500, Cancel leaves everything as it was.
#pragma once

#include <QDialog>
#include <vector>

#include "viewer/ClientStructures.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vanta::gui {
class HelpSystem;
class SpinField;
}  // namespace vanta::gui

namespace vanta::viewer {

class TfrmAlarm : public QDialog {
  Q_OBJECT

 public:
  TfrmAlarm(QWidget* parent, gui::HelpSystem& help);

  void Fill(const TAlarmSettings& settings);
  // `current` with every field of the dialog, the numbers forced into their range.
  TAlarmSettings Settings(const TAlarmSettings& current) const;

  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void FollowChecks();

  gui::HelpSystem& help_;
  QCheckBox* chkWait_;
  gui::SpinField* txtWaitSeconds_;
  QLabel* lblWaitSeconds_;
  QCheckBox* chkMail_;
  QLineEdit* txtMailSource_;
  QLineEdit* txtMailDestination_;
  QLineEdit* txtSmtpHost_;
  gui::SpinField* txtSmtpPort_;
  QLineEdit* txtSmtpUser_;
  QLineEdit* txtSmtpPassword_;
  std::vector<QWidget*> mailControls_;  // the e-mail fields and their labels
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace vanta::viewer
