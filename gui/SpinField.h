// A numeric entry with a lower and an upper bound that, unlike QSpinBox, keeps whatever whole
// number the operator typed until the dialog's OK handler judges or clamps it: a typed 999 in a
// field bounded by 1000 is still 999 when OK is pressed. The arrows stay within the bounds.
#pragma once

#include <QSpinBox>

namespace vanta::gui {

class SpinField : public QSpinBox {
  Q_OBJECT

 public:
  explicit SpinField(QWidget* parent = nullptr);

  void SetBounds(int lower, int upper);
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  // The typed number; a text that is not a whole number reads as the lower bound.
  int Value() const;
  void SetValue(int value);
  // Below the lower bound becomes the lower bound, otherwise above the upper bound becomes the
  // upper bound. A lower bound above the upper one wins outright (a trap hold time of three
  // refresh periods beyond the field's maximum is still three refresh periods).
  void Clamp();

  void stepBy(int steps) override;

 private:
  int lower_ = 0;
  int upper_ = 0;
};

}  // namespace vanta::gui
