#include "common/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vanta {
namespace {

// Days from 1970-01-01 to the given civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

DateTimeParts PartsOf(const DayAndMs& d) {
  DateTimeParts p;
  CivilFromDays(static_cast<std::int64_t>(d.whole - kUnixEpochDays), p.year, p.month, p.day);
  p.millisecond = static_cast<int>(d.ms % 1000);
  p.second = static_cast<int>(d.ms / 1000 % 60);
  p.minute = static_cast<int>(d.ms / 60000 % 60);
  p.hour = static_cast<int>(d.ms / 3600000);
  return p;
}

}  // namespace

bool EncodeDateTime(const DateTimeParts& p, TDateTime& out) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
      p.minute > 59 || p.second < 0 || p.second > 59 || p.millisecond < 0 ||
      p.millisecond > 999) {
    return false;
  }
  const double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day)) + kUnixEpochDays;
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  // Before 1899-12-30 the whole part counts backwards but the fraction still adds the time of day.
  out = days >= 0 ? days + ms / kMsPerDay : days - ms / kMsPerDay;
  return true;
}

DateTimeParts DecodeDateTime(TDateTime value) { return PartsOf(SplitDateTime(value)); }

namespace {

thread_local int t_zoneHeld = 0;              // TimeZoneHeld objects alive on this thread
thread_local std::uint64_t t_zoneHoldings = 0;  // outermost ones begun on this thread

// The C library's conversions between UTC and local time cost about a microsecond, and the time
// stamps of one data change or subscription pass mostly fall in the same second, so each thread
// keeps its last answer of each kind: for the same second, under the same TZ setting.
class ZoneSetting {
 public:
  // Whether TZ is as it was at the last call. Read once while a TimeZoneHeld lasts: reading the
  // environment costs more than the rest of a conversion.
  bool Unchanged() {
    if (t_zoneHeld > 0 && lookedIn_ == t_zoneHoldings) return true;
    lookedIn_ = t_zoneHeld > 0 ? t_zoneHoldings : 0;
    const char* tz = std::getenv("TZ");
    const bool same = (tz != nullptr) == set_ && (tz == nullptr || value_ == tz);
    set_ = tz != nullptr;
    if (!same) value_ = set_ ? tz : "";
    return same;
  }

 private:
  bool set_ = false;
  std::string value_;
  std::uint64_t lookedIn_ = 0;  // the holding in which TZ was last read; 0: none
};

// The time zone's offset at a UTC second.
long UtcOffsetAt(std::int64_t unixSeconds) {
  thread_local ZoneSetting zone;
  thread_local std::int64_t lastSecond = 0;
  thread_local long lastOffset = 0;
  thread_local bool known = false;
  if (!zone.Unchanged() || !known || unixSeconds != lastSecond) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    lastSecond = unixSeconds;
    lastOffset = local.tm_gmtoff;
    known = true;
  }
  return lastOffset;
}

// `value` as `width` decimal digits at `at` (the number fits).
void PutDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

TimeZoneHeld::TimeZoneHeld() {
  if (t_zoneHeld++ == 0) ++t_zoneHoldings;
}

TimeZoneHeld::~TimeZoneHeld() { --t_zoneHeld; }

TDateTime UtcToLocalDateTime(std::int64_t unixSeconds, std::int32_t nanoseconds) {
  const double localSeconds = static_cast<double>(unixSeconds) + static_cast<double>(UtcOffsetAt(unixSeconds));
  const double linear = kUnixEpochDays + (localSeconds + nanoseconds / 1e9) / 86400.0;
  // Before 30 December 1899 the whole part counts backwards while the fraction still adds the
  // time of day (see EncodeDateTime), so a plain day count must be folded over.
  const double day = std::floor(linear);
  return day >= 0 ? linear : day - (linear - day);
}

bool LocalDateTimeToUtc(TDateTime local, std::int64_t& unixSeconds, std::int32_t& nanoseconds) {
  // The last local second converted on this thread, keyed by its day and second of the day: a
  // stamp of the same second costs no calendar arithmetic and no mktime.
  struct LocalSecond {
    double day = 0;
    std::int64_t second = -1;
    std::time_t utc = 0;
    bool valid = false;
  };
  thread_local ZoneSetting zone;
  thread_local LocalSecond last;
  const DayAndMs d = SplitDateTime(local);
  const std::int64_t second = d.ms / 1000;
  if (!zone.Unchanged() || second != last.second || d.whole != last.day) {
    const DateTimeParts p = PartsOf(d);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is also the answer for 1969-12-31 23:59:59 UTC.
    last = {d.whole, second, t, t != static_cast<std::time_t>(-1) || p.year == 1969 || p.year == 1970};
  }
  if (!last.valid) return false;
  unixSeconds = static_cast<std::int64_t>(last.utc);
  nanoseconds = static_cast<std::int32_t>(d.ms % 1000) * 1'000'000;
  return true;
}

TDateTime LocalNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return UtcToLocalDateTime(ns / 1'000'000'000, static_cast<std::int32_t>(ns % 1'000'000'000));
}

void AppendIsoLocal(std::string& out, TDateTime value) {
  // The text up to the seconds is kept for the last second formatted on this thread: a watch
  // formats thousands of time stamps a second, mostly of the same second.
  struct SecondText {
    double day = 0;
    std::int64_t second = -1;
    char text[32] = {};
    std::size_t size = 0;
  };
  thread_local SecondText last;
  const DayAndMs d = SplitDateTime(value);
  const std::int64_t second = d.ms / 1000;
  if (second != last.second || d.whole != last.day) {
    const DateTimeParts p = PartsOf(d);
    last.day = d.whole;
    last.second = second;
    if (p.year < 0 || p.year > 9999) {
      last.size = static_cast<std::size_t>(std::snprintf(last.text, sizeof last.text, "%04d-%02d-%02dT%02d:%02d:%02d",
                                                         p.year, p.month, p.day, p.hour, p.minute, p.second));
    } else {
      // Digit by digit: parsing a format costs more than the rest of the line.
      std::memcpy(last.text, "0000-00-00T00:00:00", 19);
      PutDigits(last.text, p.year, 4);
      PutDigits(last.text + 5, p.month, 2);
      PutDigits(last.text + 8, p.day, 2);
      PutDigits(last.text + 11, p.hour, 2);
      PutDigits(last.text + 14, p.minute, 2);
      PutDigits(last.text + 17, p.second, 2);
      last.size = 19;
    }
  }
  char ms[4] = {'.'};
  PutDigits(ms + 1, static_cast<int>(d.ms % 1000), 3);
  out.append(last.text, last.size);
  out.append(ms, sizeof ms);
}

std::string FormatIsoLocal(TDateTime value) {
  std::string text;
  AppendIsoLocal(text, value);
  return text;
}

}  // namespace vanta
