// The "Edit Tag" dialog (TfrmTag): the colour, width and style of a tag's line and the number of
// points its average takes. The average line keeps its own width and style; it takes the colour.
#pragma once

#include <QDialog>

#include "viewer/ClientStructures.h"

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

class TfrmTag : public QDialog {
  Q_OBJECT

 public:
  TfrmTag(QWidget* parent, gui::HelpSystem& help);

  void Fill(const QString& displayName, const TTagLook& look);
  // The fields, numbers forced into their ranges.
  TTagLook Look() const;
  // Applies a look to a tag's lines.
  static void Apply(const TTagLook& look, TChartItemInfo& tag);
  static TTagLook LookOf(const TChartItemInfo& tag);

  QPushButton* OkButton() const { return ok_; }

 private:
  void SetColor(TColor color);

  gui::HelpSystem& help_;
  QLabel* lblName_;
  QComboBox* cmbColor_;
  gui::SpinField* txtWidth_;
  QComboBox* cmbStyle_;
  gui::SpinField* txtAverage_;
  QPushButton* ok_;
};

}  // namespace vanta::viewer
