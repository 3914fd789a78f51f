/*
 * Converts between FILETIME ticks, UTC Unix seconds with nanoseconds, and local TDateTime values.
 * UnixToFileTime and FileTimeToUnix do the epoch arithmetic, and the local-time functions go
 * through LocalDateTimeToUtc or UtcToLocalDateTime and then through those two.
 * StampConverter::Split is the slow path behind StampConverter::Convert: it converts a stamp whole
 * and records the day, second and second-start ticks that Convert reuses for later stamps.
 */
#include "platform/com/FileTime.h"

#include <chrono>
#include <cmath>

#include "common/DateTime.h"

namespace vanta::com {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 11,644,473,600 seconds: the header's tick count divided by 10^7.
constexpr std::int64_t kSecondsBefore1970 = kFileTimeUnixEpoch / kTicksPerSecond;

}  // namespace

bool UnixToFileTime(std::int64_t unixSeconds, std::int32_t nanoseconds, FILETIME& out) {
  // Normalise first so that a negative nanosecond part cannot take an instant below 1601.
  unixSeconds += nanoseconds / 1'000'000'000;
  nanoseconds %= 1'000'000'000;
  // Example: 5 s with -1,500,000,000 ns becomes 4 s and -500,000,000 ns, then 3 s and 500,000,000
  // ns.
  if (nanoseconds < 0) {
    nanoseconds += 1'000'000'000;
    --unixSeconds;
  }
  const std::int64_t seconds = unixSeconds + kSecondsBefore1970;
  // The bound leaves room for the up to 9,999,999 ticks added from the fraction, so the sum stays
  // within int64.
  if (seconds < 0 || seconds > INT64_MAX / kTicksPerSecond - 1) return false;
  out = FileTimeFromTicks(static_cast<std::uint64_t>(seconds * kTicksPerSecond + nanoseconds / 100));
  return true;
}

void FileTimeToUnix(const FILETIME& ft, std::int64_t& unixSeconds, std::int32_t& nanoseconds) {
  const std::uint64_t ticks = FileTimeTicks(ft);
  unixSeconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsBefore1970;
  nanoseconds = static_cast<std::int32_t>(ticks % kTicksPerSecond) * 100;
}

bool LocalDateTimeToFileTime(TDateTime local, FILETIME& out) {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  if (!std::isfinite(local) || !LocalDateTimeToUtc(local, seconds, nanoseconds)) return false;
  return UnixToFileTime(seconds, nanoseconds, out);
}

TDateTime FileTimeToLocalDateTime(const FILETIME& ft) {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  FileTimeToUnix(ft, seconds, nanoseconds);
  return UtcToLocalDateTime(seconds, nanoseconds);
}

FILETIME FileTimeNow() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  FILETIME ft{};
  // A clock before 1970 gives a negative remainder, which UnixToFileTime normalises; on failure ft
  // stays zero.
  UnixToFileTime(ns / 1'000'000'000, static_cast<std::int32_t>(ns % 1'000'000'000), ft);
  return ft;
}

FILETIME DateTimeToFileTime(TDateTime local) {
  FILETIME result{0, 0};
  LocalDateTimeToFileTime(local, result);
  return result;
}

FILETIME StampConverter::Split(TDateTime local) {
  const DayAndMs d = SplitDateTime(local);
  const std::int64_t second = d.ms / 1000;
  const auto ticksInSecond = static_cast<std::uint64_t>(d.ms % 1000 * kTicksPerMs);
  // Same second of the same day: only the millisecond offset changes, so no time-zone conversion
  // is needed.
  if (second == second_ && d.whole == day_) return FileTimeFromTicks(secondTicks_ + ticksInSecond);
  FILETIME first{0, 0};
  if (!LocalDateTimeToFileTime(local, first)) {
    // Forgets the kept second and empties [day_, dayEnd_), so neither shortcut reuses stale ticks;
    // the zero file time is returned.
    second_ = -1;
    dayEnd_ = day_;
    return first;
  }
  day_ = d.whole;
  second_ = second;
  // Example: ms 45,296,789 keeps second 45,296, and 7,890,000 ticks are subtracted, leaving the
  // file time of that second's start.
  secondTicks_ = FileTimeTicks(first) - ticksInSecond;
  // Before 1899-12-30 a later time of day is a smaller date-time, and [day, day + 1) is not one
  // day: the same-second way is only taken on a day from then on.
  dayEnd_ = local >= 0 ? day_ + 1 : day_;
  secondMs_ = static_cast<double>(second * 1000);
  return first;
}

}  // namespace vanta::com
