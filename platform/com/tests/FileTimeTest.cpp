// File times and their conversion from and to local date-times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/DateTime.h"
#include "platform/com/FileTime.h"

using namespace vanta::com;

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Runs the test in a time zone of its choice and restores the process's zone afterwards.
class InTimeZone {
 public:
  explicit InTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    hadZone_ = std::getenv("TZ") != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~InTimeZone() {
    if (hadZone_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadZone_ = false;
};

vanta::TDateTime Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int ms = 0) {
  vanta::TDateTime value = 0;
  EXPECT_TRUE(vanta::EncodeDateTime({year, month, day, hour, minute, second, ms}, value));
  return value;
}

std::uint64_t Ticks(vanta::TDateTime local) {
  FILETIME ft{};
  EXPECT_TRUE(LocalDateTimeToFileTime(local, ft));
  return FileTimeTicks(ft);
}

TEST(FileTime, CountsFromThe1601Epoch) {
  InTimeZone utc("UTC");
  EXPECT_EQ(Ticks(Local(1601, 1, 1)), 0u);
  // 30 December 1899, day 0 of the local date-time, is 109205 days after 1 January 1601.
  EXPECT_EQ(Ticks(0.0), 109'205 * kTicksPerDay);
  EXPECT_EQ(Ticks(vanta::kUnixEpochDays), static_cast<std::uint64_t>(kFileTimeUnixEpoch));
  EXPECT_EQ(Ticks(Local(2026, 12, 12, 21, 30, 15, 250)),
            static_cast<std::uint64_t>(kFileTimeUnixEpoch) + 1'797'111'015'250ull * 10'000);
  FILETIME ft{};
  EXPECT_FALSE(LocalDateTimeToFileTime(Local(1600, 12, 31, 23, 59, 59), ft));
  EXPECT_FALSE(UnixToFileTime(-kFileTimeUnixEpoch / 10'000'000 - 1, 0, ft));
}

TEST(FileTime, SplitsIntoTheTwoWordsOfTheStructure) {
  const FILETIME ft = FileTimeFromTicks(0x01D2'3456'789A'BCDEull);
  EXPECT_EQ(ft.dwHighDateTime, 0x01D23456u);
  EXPECT_EQ(ft.dwLowDateTime, 0x789ABCDEu);
  EXPECT_EQ(FileTimeTicks(ft), 0x01D2'3456'789A'BCDEull);
}

TEST(FileTime, RoundTripsLocalDateTimesToTheMillisecond) {
  InTimeZone berlin("Europe/Berlin");
  for (vanta::TDateTime local : {Local(1601, 1, 2, 12), Local(1899, 12, 30, 0, 0, 0, 1),
                                 Local(1969, 12, 31, 23, 59, 59, 999), Local(2026, 7, 1, 12, 0, 0, 5),
                                 Local(2100, 2, 28, 23, 59, 59, 999)}) {
    FILETIME ft{};
    ASSERT_TRUE(LocalDateTimeToFileTime(local, ft));
    EXPECT_EQ(vanta::FormatIsoLocal(FileTimeToLocalDateTime(ft)), vanta::FormatIsoLocal(local));
  }
}

// A UTC calendar time as file-time ticks, computed without the time zone machinery.
std::uint64_t UtcTicks(int year, int month, int day, int hour, int minute) {
  const auto days = static_cast<std::uint64_t>(Local(year, month, day) + 109'205);
  return days * kTicksPerDay + static_cast<std::uint64_t>(hour * 3600 + minute * 60) * kTicksPerSecond;
}

TEST(FileTime, FollowsDaylightSavingChanges) {
  InTimeZone berlin("Europe/Berlin");
  struct Case {
    vanta::TDateTime local;
    std::uint64_t utc;
    const char* what;
  } cases[] = {
      {Local(2026, 3, 29, 1, 30), UtcTicks(2026, 3, 29, 0, 30), "before the change to summer time"},
      {Local(2026, 3, 29, 3, 30), UtcTicks(2026, 3, 29, 1, 30), "after the change to summer time"},
      {Local(2026, 3, 29, 2, 30), UtcTicks(2026, 3, 29, 1, 30), "skipped hour, read as winter time"},
      {Local(2026, 10, 25, 1, 30), UtcTicks(2026, 10, 24, 23, 30), "before the change back"},
      {Local(2026, 10, 25, 2, 30), UtcTicks(2026, 10, 25, 0, 30), "repeated hour, first occurrence"},
      {Local(2026, 10, 25, 3, 30), UtcTicks(2026, 10, 25, 2, 30), "after the change back"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ticks(c.local), c.utc) << c.what;

  // Back to local time: both occurrences of the repeated hour show as 02:30.
  for (std::uint64_t utc : {UtcTicks(2026, 10, 25, 0, 30), UtcTicks(2026, 10, 25, 1, 30)}) {
    EXPECT_EQ(vanta::FormatIsoLocal(FileTimeToLocalDateTime(FileTimeFromTicks(utc))),
              "2026-10-25T02:30:00.000");
  }
  EXPECT_EQ(vanta::FormatIsoLocal(FileTimeToLocalDateTime(FileTimeFromTicks(UtcTicks(2026, 3, 29, 1, 0)))),
            "2026-03-29T03:00:00.000");
}

TEST(FileTime, AStampConverterGivesWhatEachStampConvertedAloneGives) {
  // A pass's stamps in a row: several of one second, the next second, a day later at the same
  // second, back again, across the change to summer time, ones that cannot be represented in
  // between (the zero file time, and what follows is not taken from them), and the first and last
  // millisecond of a second; and the same stamp twice running, representable or not (the second
  // given again from the first).
  InTimeZone berlin("Europe/Berlin");
  constexpr double kMs = 1.0 / vanta::kMsPerDay;  // a millisecond, in days
  const vanta::TDateTime stamps[] = {
      Local(2026, 3, 29, 1, 59, 59, 0),  Local(2026, 3, 29, 1, 59, 59, 0),   Local(2026, 3, 29, 1, 59, 59, 999),
      Local(2026, 3, 29, 1, 59, 59, 500),
      Local(2026, 3, 29, 3, 0, 0, 1),    Local(2026, 3, 29, 2, 30, 0, 0),    Local(2026, 3, 30, 2, 30, 0, 0),
      Local(2026, 3, 29, 2, 30, 0, 7),   Local(1500, 1, 1, 12, 0, 0, 0),     Local(1500, 1, 1, 12, 0, 0, 0),
      Local(1500, 1, 1, 12, 0, 0, 1),
      Local(2026, 3, 29, 2, 30, 0, 9),   std::nan(""),                       Local(2026, 3, 29, 2, 30, 0, 10),
      Local(2026, 10, 25, 2, 30, 0, 0),  Local(2026, 10, 25, 2, 30, 0, 999),
      // Fractions of a millisecond around the halves, within the second kept and at its end,
      // where a stamp rounds into the next second.
      Local(2026, 6, 1, 12, 0, 0, 0),    Local(2026, 6, 1, 12, 0, 0, 0) + 0.5 * kMs,
      Local(2026, 6, 1, 12, 0, 0, 0) + 0.4999 * kMs, Local(2026, 6, 1, 12, 0, 0, 0) + 999.4999 * kMs,
      Local(2026, 6, 1, 12, 0, 0, 0) + 999.5 * kMs,  Local(2026, 6, 1, 12, 0, 0, 0) + 0.7 * kMs,
      // Noon of two days before 1899-12-30, where a later time of day is a smaller date-time: the
      // second is the one kept, the day is not.
      Local(1899, 12, 25, 12, 0, 0, 0),  Local(1899, 12, 26, 12, 0, 0, 0),
  };
  StampConverter converter;
  for (const vanta::TDateTime stamp : stamps) {
    EXPECT_EQ(FileTimeTicks(converter.ToFileTime(stamp)), FileTimeTicks(DateTimeToFileTime(stamp)))
        << vanta::FormatIsoLocal(stamp);
  }
}

}  // namespace
