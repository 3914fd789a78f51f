// How the viewer writes times and numbers in labels, the live list and the export. Fixed forms
// rather than the user's locale: the export is comma-separated, and a decimal comma would split
// every value into two columns.
#pragma once

#include <string>

#include "common/Clock.h"

namespace vanta::viewer {

// "yyyy-mm-dd hh:nn:ss"
std::string DateTimeText(TDateTime value);
// "hh:nn:ss"
std::string TimeText(TDateTime value);
// The shortest general form with at most 15 significant digits and a decimal point: "12",
// "0.5", "1888944394", "1.5e+20".
std::string NumberText(double value);

}  // namespace vanta::viewer
