// Local date-time values: days since 30 December 1899 00:00 as a double, the fraction being the
// time of day. Value time stamps are kept in local time and converted to UTC only where they leave
// the process (the OPC boundary).
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

#include "common/Clock.h"

namespace vanta {

// Days between 30 December 1899 and 1 January 1970.
inline constexpr double kUnixEpochDays = 25569.0;
inline constexpr double kMsPerDay = 86'400'000.0;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// A date-time's whole day and its millisecond of that day, rounded to the nearest millisecond
// (halves away from zero; a rounding up to midnight moves to the next day). A value that is not
// finite gives millisecond 0.
struct DayAndMs {
  double whole = 0;
  std::int64_t ms = 0;
};
// Inline: a subscription pass splits the time stamp of every item it sends.
inline DayAndMs SplitDateTime(TDateTime value) {
  DayAndMs d{std::trunc(value), 0};
  // Rounded half away from zero as llround does, without its call: the product is neither
  // negative nor above a day's milliseconds, and its fraction is exact.
  const double ms = std::fabs(value - d.whole) * kMsPerDay;
  if (!(ms >= 0 && ms <= kMsPerDay)) return d;  // not finite: no millisecond to speak of
  d.ms = static_cast<std::int64_t>(ms);
  if (ms - static_cast<double>(d.ms) >= 0.5) ++d.ms;
  if (d.ms >= static_cast<std::int64_t>(kMsPerDay)) {
    d.ms -= static_cast<std::int64_t>(kMsPerDay);
    d.whole += value >= 0 ? 1 : -1;
  }
  return d;
}

// Calendar fields (proleptic Gregorian) to a date-time and back. Encode returns false and leaves
// `out` alone when a field is out of range.
bool EncodeDateTime(const DateTimeParts& parts, TDateTime& out);
DateTimeParts DecodeDateTime(TDateTime value);

// The current local date-time.
TDateTime LocalNow();

// A UTC instant (seconds and nanoseconds since 1970) as a local date-time, and back. The way back
// resolves the hour that a daylight-saving change repeats to its first occurrence and a skipped
// hour forward; it returns false for a date-time the C library cannot represent.
TDateTime UtcToLocalDateTime(std::int64_t unixSeconds, std::int32_t nanoseconds);
bool LocalDateTimeToUtc(TDateTime local, std::int64_t& unixSeconds, std::int32_t& nanoseconds);

// While one is held on a thread, the conversions between UTC and local time on that thread read
// the TZ setting once, at the first of them, instead of at every call: a subscription pass or a
// data change converts thousands of time stamps, and reading the environment cost more than the
// rest of a conversion. A change of TZ is seen again by the first conversion after the outermost
// one ends.
class TimeZoneHeld {
 public:
  TimeZoneHeld();
  ~TimeZoneHeld();
  TimeZoneHeld(const TimeZoneHeld&) = delete;
  TimeZoneHeld& operator=(const TimeZoneHeld&) = delete;
};

// "yyyy-mm-ddThh:nn:ss.zzz" (ISO 8601 local time, no zone) for logs and command-line output;
// Append adds it to `out`.
std::string FormatIsoLocal(TDateTime value);
void AppendIsoLocal(std::string& out, TDateTime value);

}  // namespace vanta
