// The "Edit Tag" dialog (TfrmTag): the colour, width and style of a tag's line, the number of
// points its average takes, and the tag's alarm. The average line keeps its own width and style;
// it takes the colour.
#pragma once

#include <QDialog>

#include "viewer/ClientStructures.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vanta::gui {
class HelpSystem;
class SpinField;
}  // namespace vanta::gui

namespace vanta::viewer {

struct TTagLook {
  TColor color = 0;
  int width = 2;
  TPenStyle style = TPenStyle::Solid;
  int averagePoints = 50;
};

// "Tag Alarm:": "Trigger when" the value reaches the threshold, re-armed "with" a deadband in
// "% of deadband" (percent of the threshold).
struct TTagAlarm {
  bool enabled = false;
  int threshold = 50;  // 1...100000
  int deadband = 10;   // 0...100
};

class TfrmTag : public QDialog {
  Q_OBJECT

 public:
  TfrmTag(QWidget* parent, gui::HelpSystem& help);

  void Fill(const QString& displayName, const TTagLook& look, const TTagAlarm& alarm);
  // The fields, numbers forced into their ranges.
  TTagLook Look() const;
  TTagAlarm Alarm() const;
  // Applies a look to a tag's lines.
  static void Apply(const TTagLook& look, TChartItemInfo& tag);
  static TTagLook LookOf(const TChartItemInfo& tag);
  // Applies the alarm fields; whether the alarm is raised stays as it was.
  static void Apply(const TTagAlarm& alarm, TChartItemInfo& tag);
  static TTagAlarm AlarmOf(const TChartItemInfo& tag);

  QPushButton* OkButton() const { return ok_; }

 private:
  void SetColor(TColor color);

  gui::HelpSystem& help_;
  QLabel* lblName_;
  QComboBox* cmbColor_;
  gui::SpinField* txtWidth_;
  QComboBox* cmbStyle_;
  gui::SpinField* txtAverage_;
  QCheckBox* chkAlarm_;
  gui::SpinField* txtThreshold_;
  gui::SpinField* txtDeadband_;
  QPushButton* ok_;
};

}  // namespace vanta::viewer
