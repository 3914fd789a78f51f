/*
 * Turns times and numbers into fixed text through DecodeDateTime and snprintf, so labels, the live
 * list and the export all show the same form.
 */
#include "viewer/Formats.h"

#include <cstdio>

#include "common/DateTime.h"

namespace vanta::viewer {

std::string DateTimeText(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second);
  return text;
}

std::string TimeText(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return text;
}

std::string NumberText(double value) {
  char text[32];
  // %.15g drops trailing zeros and keeps at most 15 significant digits, so 0.5 prints as "0.5".
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace vanta::viewer
