// FILETIME: 100-nanosecond intervals since 1 January 1601 UTC, the time stamp form of the OPC
// interfaces. The suite keeps time stamps as local date-times (days since 30 December 1899, see
// common/Clock.h) and converts them only here, where they leave the process.
#pragma once

#include <cstdint>
#include <limits>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "platform/com/Types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8, "FILETIME is two 32-bit words");

namespace vanta::com {

// 100-ns intervals from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;

constexpr std::uint64_t FileTimeTicks(const FILETIME& ft) {
  return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}
constexpr FILETIME FileTimeFromTicks(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// A UTC instant (seconds and nanoseconds since 1970) and back. Instants before 1601 cannot be
// represented: UnixToFileTime returns false for them.
bool UnixToFileTime(std::int64_t unixSeconds, std::int32_t nanoseconds, FILETIME& out);
void FileTimeToUnix(const FILETIME& ft, std::int64_t& unixSeconds, std::int32_t& nanoseconds);

// A local date-time as a UTC file time and back, in the process's time zone (TZ), with the
// daylight-saving offset in force at that date. A local time that a change to summer time skips
// is taken as if the clock had not been changed yet; a local time that the change back repeats
// means its first occurrence. Returns false (and leaves `out` alone) for a date-time before 1601
// or beyond what the C library can represent.
bool LocalDateTimeToFileTime(TDateTime local, FILETIME& out);
TDateTime FileTimeToLocalDateTime(const FILETIME& ft);
// LocalDateTimeToFileTime for the time stamps handed to clients: a date-time that cannot be
// represented becomes the zero file time (1 January 1601).
FILETIME DateTimeToFileTime(TDateTime local);

// DateTimeToFileTime for the many time stamps of one subscription pass or read: the file time
// of the last local second converted is kept, so a stamp of the same second costs a subtraction,
// a product and a rounding, and the same stamp as the last one costs a comparison. Holds the TZ
// setting (TimeZoneHeld) while it lives; used by one thread.
class StampConverter {
 public:
  FILETIME ToFileTime(TDateTime local) {
    // Neighbouring items often carry the same stamp (a device's values from one answer): that
    // of the last stamp is given again, without the rounding below, which waits on the stamp.
    if (local == lastStamp_) return lastFileTime_;
    lastStamp_ = local;
    lastFileTime_ = Convert(local);
    return lastFileTime_;
  }

 private:
  static constexpr std::int64_t kTicksPerMs = 10'000;

  FILETIME Convert(TDateTime local) {
    // Within the kept day (from 1899-12-30 on), the stamp's millisecond of the day is the very
    // product SplitDateTime rounds; less the kept second's first millisecond, a whole number
    // near it, the difference is exact and rounds to the same millisecond of that second, with
    // no split of the stamp into day and second (which cost a pass a third of its time).
    if (local >= day_ && local < dayEnd_) {
      const double inSecond = (local - day_) * kMsPerDay - secondMs_;
      // Rounds to a millisecond of the kept second (from just below its first one on).
      if (inSecond >= -0.5 && inSecond < 999.5) {
        auto ms = static_cast<std::int64_t>(inSecond);
        if (inSecond - static_cast<double>(ms) >= 0.5) ++ms;
        return FileTimeFromTicks(secondTicks_ + static_cast<std::uint64_t>(ms * kTicksPerMs));
      }
    }
    return Split(local);
  }
  // The way for every other stamp: split into day and millisecond, and converted when its
  // second is not the one kept, which it then becomes.
  FILETIME Split(TDateTime local);

  TimeZoneHeld zone_;
  // The kept second: its day (from SplitDateTime), its second of that day (-1: nothing kept)
  // and its file time; for the way above, the day as a range [day_, dayEnd_) (empty for a day
  // before 1899-12-30, see Split) and the second's first millisecond of the day.
  double day_ = 0;
  std::int64_t second_ = -1;
  std::uint64_t secondTicks_ = 0;
  double dayEnd_ = 0;
  double secondMs_ = 0;
  // The last stamp converted and its file time (NaN, equal to no stamp: nothing yet).
  TDateTime lastStamp_ = std::numeric_limits<double>::quiet_NaN();
  FILETIME lastFileTime_{0, 0};
};

// The current time as a UTC file time.
FILETIME FileTimeNow();

}  // namespace vanta::com
