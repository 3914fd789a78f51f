#include "gui/SpinField.h"

#include <algorithm>
#include <limits>

namespace vanta::gui {

SpinField::SpinField(QWidget* parent) : QSpinBox(parent) {
  // The widget's own range only limits what can be typed to non-negative whole numbers; the
  // field's bounds are applied by Clamp and the arrows.
  setRange(0, std::numeric_limits<int>::max());
  setAccelerated(true);
}

void SpinField::SetBounds(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
}

int SpinField::Value() const {
  bool ok = false;
  const int value = cleanText().toInt(&ok);
  return ok ? value : lower_;
}

void SpinField::SetValue(int value) { setValue(value); }

void SpinField::Clamp() {
  const int value = Value();
  if (value < lower_ || lower_ > upper_) {
    setValue(lower_);
  } else if (value > upper_) {
    setValue(upper_);
  } else {
    setValue(value);
  }
}

void SpinField::stepBy(int steps) {
  const long long next = static_cast<long long>(Value()) + static_cast<long long>(steps) * singleStep();
  setValue(static_cast<int>(std::clamp<long long>(next, lower_, std::max(lower_, upper_))));
}

}  // namespace vanta::gui
