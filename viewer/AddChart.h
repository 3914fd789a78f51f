// The "Add Chart" / "Edit Chart" dialog (TfrmChart): a chart's name, refresh rate and type, sample
// counts, axes and labels. OK forces every number into its range, then refuses an empty name and
// ranges whose minimum is not below the maximum (whether or not the axis is automatic).
#pragma once

#include <QDialog>

#include "viewer/ClientStructures.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vanta::gui {
class HelpSystem;
class Prompts;
class SpinField;
}  // namespace vanta::gui

namespace vanta::viewer {

class TfrmChart : public QDialog {
  Q_OBJECT

 public:
  TfrmChart(QWidget* parent, gui::Prompts& prompts, gui::HelpSystem& help);

  // Fills the fields; while capturing the sample count and refresh type cannot change.
  void Fill(const QString& caption, const TChartSettings& settings, bool capturing);
  TChartSettings Settings() const;

  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void Accept();
  QWidget* AxisGroup(const QString& title, QCheckBox*& autoBox, gui::SpinField*& min,
                     gui::SpinField*& max, QLineEdit*& label);

  gui::Prompts& prompts_;
  gui::HelpSystem& help_;
  QLineEdit* txtName_;
  gui::SpinField* txtRefresh_;
  gui::SpinField* txtSamples_;
  gui::SpinField* txtWindow_;
  QCheckBox* chkActive_;
  QRadioButton* rdAsync_;
  QRadioButton* rdSync_;
  QCheckBox* chkVertAuto_;
  gui::SpinField* txtVertMin_;
  gui::SpinField* txtVertMax_;
  QLineEdit* txtVertLabel_;
  QCheckBox* chkHorizAuto_;
  gui::SpinField* txtHorizMin_;
  gui::SpinField* txtHorizMax_;
  QLineEdit* txtHorizLabel_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace vanta::viewer
