/*
 * Checks the day-count date encoding against fixed values, round trips, rejected inputs and
 * millisecond rounding, then conversions between Unix time and local time under several POSIX TZ
 * settings, ISO formatting, and the two clocks. The ZoneTest fixture changes TZ through the
 * environment and restores it after each test, so the zone tests can run in any order. Each zone
 * test calls SetZone before converting, because the conversions read whatever zone the C library
 * holds at that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/Clock.h"
#include "common/DateTime.h"

namespace vanta {
namespace {

// Compares every field, including milliseconds, so a round trip that is off by one millisecond
// fails.
bool SameParts(const DateTimeParts& a, const DateTimeParts& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

// Builds an unpadded form used only in failure messages, such as "1900-3-1 0:0:0.0".
std::string Text(const DateTimeParts& p) {
  return std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day) +
         " " + std::to_string(p.hour) + ":" + std::to_string(p.minute) + ":" +
         std::to_string(p.second) + "." + std::to_string(p.millisecond);
}

TEST(DateTime, CountsDaysFrom30December1899) {
  struct Case {
    DateTimeParts parts;
    double value;
  };
  // Day 0 is 1899-12-30, so 1970-01-01 is 25569 days on and noon adds 0.5. The last case has whole
  // part -1 and a quarter day that moves the value further from zero, giving -1.25 rather than
  // -0.75.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{1900, 3, 1, 0, 0, 0, 0}, 61.0},  // 1900 is not a leap year
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the time of day still adds
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so the equality check also proves that a successful
    // encode writes the output.
    TDateTime value = 12345;
    ASSERT_TRUE(EncodeDateTime(c.parts, value)) << Text(c.parts);
    EXPECT_DOUBLE_EQ(value, c.value) << Text(c.parts);
    EXPECT_TRUE(SameParts(DecodeDateTime(c.value), c.parts)) << Text(DecodeDateTime(c.value));
  }
}

TEST(DateTime, RoundTripsToTheMillisecond) {
  const DateTimeParts cases[] = {
      {1, 1, 1, 0, 0, 0, 0},         {1752, 9, 14, 23, 59, 59, 999}, {1899, 12, 29, 23, 59, 59, 1},
      {1999, 12, 31, 23, 59, 59, 999}, {2000, 2, 29, 0, 0, 0, 1},    {2038, 1, 19, 3, 14, 8, 500},
      {2106, 2, 7, 6, 28, 15, 0},    {9999, 12, 31, 23, 59, 59, 999},
  };
  for (const DateTimeParts& p : cases) {
    TDateTime value = 0;
    ASSERT_TRUE(EncodeDateTime(p, value)) << Text(p);
    EXPECT_TRUE(SameParts(DecodeDateTime(value), p)) << Text(p) << " came back as "
                                                     << Text(DecodeDateTime(value));
  }
}

TEST(DateTime, RejectsImpossibleDatesAndKeepsTheOutput) {
  const DateTimeParts cases[] = {
      {1900, 2, 29, 0, 0, 0, 0}, {2001, 2, 29, 0, 0, 0, 0}, {2000, 4, 31, 0, 0, 0, 0},
      {2000, 13, 1, 0, 0, 0, 0}, {2000, 0, 1, 0, 0, 0, 0},  {0, 1, 1, 0, 0, 0, 0},
      {2000, 1, 1, 24, 0, 0, 0}, {2000, 1, 1, 0, 60, 0, 0}, {2000, 1, 1, 0, 0, 60, 0},
      {2000, 1, 1, 0, 0, 0, 1000}, {2000, 1, 1, -1, 0, 0, 0},
  };
  for (const DateTimeParts& p : cases) {
    // Each case breaks one range (a leap day in a non-leap year, day 31 of a 30-day month, month,
    // year 0, hour, minute, second, millisecond or a negative hour), and a failed encode must
    // leave this value untouched.
    TDateTime value = 42.0;
    EXPECT_FALSE(EncodeDateTime(p, value)) << Text(p);
    EXPECT_EQ(value, 42.0);
  }
}

TEST(DateTime, RoundsAFractionJustBelowMidnightToTheNextDay) {
  // One day plus a fraction just short of a whole day rounds up to a full day at the millisecond,
  // so the carry lands on day 2, which is 1900-01-01 at midnight.
  const DateTimeParts p = DecodeDateTime(2.0 - 1e-10);
  EXPECT_TRUE(SameParts(p, {1900, 1, 1, 0, 0, 0, 0})) << Text(p);
}

TEST(DateTime, RoundsToTheNearestMillisecondWithHalvesAwayFromZero) {
  // Half-millisecond steps on both sides of day 0, where the whole part counts the other way:
  // each one decodes to the millisecond llround gives, and a non-finite value decodes at all.
  for (const double day : {45000.0, -45000.0, 0.0}) {
    for (int halfMs = 0; halfMs < 4000; ++halfMs) {
      // Each step adds half of one kMsPerDay-th of a day, and 4000 steps span two seconds, so both
      // the second and the millisecond fields get covered.
      const double fraction = halfMs / (2 * kMsPerDay);
      const TDateTime value = day < 0 ? day - fraction : day + fraction;
      // The expected millisecond comes from the fraction's magnitude, so negative days count the
      // same way. For example, halfMs 1 gives 0.5, which llround turns into 1.
      const std::int64_t ms = std::llround(std::fabs(value - std::trunc(value)) * kMsPerDay);
      const DateTimeParts p = DecodeDateTime(value);
      ASSERT_EQ(p.second * 1000 + p.millisecond, ms) << value;
    }
  }
  // The results are not checked; these values only have to decode without crashing.
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) DecodeDateTime(bad);
}

class ZoneTest : public ::testing::Test {
 protected:
  // tzset makes the C library reread TZ at once, so the next conversion sees the new zone.
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Puts back the TZ the process had before the test, or removes TZ if there was none.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Copied into a string when the fixture is built, before any SetZone, because setenv can
  // invalidate the pointer that getenv returned.
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(ZoneTest, ConvertsBetweenUtcAndLocalTime) {
  struct Case {
    const char* zone;
    std::int64_t unixSeconds;
    DateTimeParts local;
  };
  // 1,700,000,000 is 2023-11-14 22:13:20 UTC, which is one hour later in CET and five hours
  // earlier in EST. 1,690,000,000 falls in CEST at UTC+2. The 250 ms in each case come from the
  // 250,000,000 ns passed in below.
  const Case cases[] = {
      {"UTC0", 0, {1970, 1, 1, 0, 0, 0, 250}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'700'000'000, {2023, 11, 14, 23, 13, 20, 250}},  // winter
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'690'000'000, {2023, 7, 22, 6, 26, 40, 250}},    // summer
      {"EST5EDT,M3.2.0,M11.1.0", 1'700'000'000, {2023, 11, 14, 17, 13, 20, 250}},
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    const TDateTime local = UtcToLocalDateTime(c.unixSeconds, 250'000'000);
    EXPECT_TRUE(SameParts(DecodeDateTime(local), c.local)) << c.zone << " "
                                                           << Text(DecodeDateTime(local));
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    ASSERT_TRUE(LocalDateTimeToUtc(local, seconds, nanoseconds)) << c.zone;
    EXPECT_EQ(seconds, c.unixSeconds) << c.zone;
    EXPECT_EQ(nanoseconds, 250'000'000) << c.zone;
  }
}

// Stamps that share their second (or their second of the day on another day) follow each other
// as in a subscription pass: each converts as it would alone.
TEST_F(ZoneTest, ConvertsRunsOfStampsOneByOne) {
  SetZone("UTC0");
  const DateTimeParts cases[] = {
      {2024, 2, 29, 7, 5, 9, 42},   {2024, 2, 29, 7, 5, 9, 999},   {2024, 2, 29, 7, 5, 9, 0},
      {2024, 2, 29, 7, 5, 10, 0},   {2024, 3, 1, 7, 5, 10, 0},     {2024, 2, 29, 7, 5, 9, 42},
      {1969, 12, 31, 23, 59, 59, 500}, {1970, 1, 1, 0, 0, 0, 1},  {1899, 12, 29, 6, 0, 0, 0},
      {1899, 12, 31, 6, 0, 0, 0},   {1899, 12, 29, 6, 0, 0, 7},
  };
  // The whole list runs once without and once with a TimeZoneHeld alive, and both passes must give
  // the results of converting each stamp alone.
  for (const bool held : {false, true}) {
    std::optional<TimeZoneHeld> zone;
    if (held) zone.emplace();
    for (const DateTimeParts& p : cases) {
      TDateTime value = 0;
      ASSERT_TRUE(EncodeDateTime(p, value)) << Text(p);
      // timegm reads the broken-down time as UTC, which matches the UTC0 zone, so it gives the
      // expected Unix seconds, including negative ones before 1970.
      std::tm tm{};
      tm.tm_year = p.year - 1900;
      tm.tm_mon = p.month - 1;
      tm.tm_mday = p.day;
      tm.tm_hour = p.hour;
      tm.tm_min = p.minute;
      tm.tm_sec = p.second;
      std::int64_t seconds = 0;
      std::int32_t nanoseconds = 0;
      ASSERT_TRUE(LocalDateTimeToUtc(value, seconds, nanoseconds)) << Text(p);
      EXPECT_EQ(seconds, static_cast<std::int64_t>(timegm(&tm))) << Text(p);
      EXPECT_EQ(nanoseconds, p.millisecond * 1'000'000) << Text(p);
      char expected[32];
      std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month,
                    p.day, p.hour, p.minute, p.second, p.millisecond);
      EXPECT_EQ(FormatIsoLocal(value), expected);
    }
  }
}

// While a TimeZoneHeld lasts the setting is read once; a change made between two of them, or
// after the last, is seen by the next conversion, both ways.
TEST_F(ZoneTest, AZoneChangeIsSeenOnceNoTimeZoneIsHeld) {
  // Under EDT (UTC-4) this instant is 00:26, which explains the hour 0 in the EST steps.
  constexpr std::int64_t kSummer = 1'690'000'000;  // 2023-07-22 04:26:40 UTC
  const struct {
    const char* zone;
    bool held;
    int hour;  // local hour of kSummer
  } steps[] = {
      {"UTC0", false, 4}, {"CET-1CEST,M3.5.0,M10.5.0/3", true, 6}, {"EST5EDT,M3.2.0,M11.1.0", true, 0},
      {"UTC0", false, 4}, {"EST5EDT,M3.2.0,M11.1.0", false, 0},    {"UTC0", true, 4},
  };
  for (const auto& step : steps) {
    SetZone(step.zone);
    // The zone is set before the hold starts, so a held step must see the zone set just before it.
    std::optional<TimeZoneHeld> zone;
    if (step.held) zone.emplace();
    // Two neighbouring seconds per step check that a second conversion under the same setting
    // agrees with the first.
    for (int i = 0; i < 2; ++i) {
      const TDateTime local = UtcToLocalDateTime(kSummer + i, 0);
      EXPECT_EQ(DecodeDateTime(local).hour, step.hour) << step.zone;
      std::int64_t seconds = 0;
      std::int32_t nanoseconds = 0;
      ASSERT_TRUE(LocalDateTimeToUtc(local, seconds, nanoseconds)) << step.zone;
      EXPECT_EQ(seconds, kSummer + i) << step.zone;
    }
  }
}

TEST(DateTime, FormatsIsoLocalTime) {
  TDateTime value = 0;
  ASSERT_TRUE(EncodeDateTime({2024, 2, 29, 7, 5, 9, 42}, value));
  EXPECT_EQ(FormatIsoLocal(value), "2024-02-29T07:05:09.042");
  // Day 0 formats as the epoch itself, with every field zero-padded.
  EXPECT_EQ(FormatIsoLocal(0.0), "1899-12-30T00:00:00.000");
}

TEST(ManualClock, TickWrapsAt32BitsAndDateTimeFollows) {
  // The tick starts 16 below the 32-bit limit, so advancing by 0x20 wraps it to 0x10, while Now
  // moves forward by 32 ms expressed in days.
  ManualClock clock(0xFFFFFFF0u, 10.0);
  clock.Advance(0x20);
  EXPECT_EQ(clock.TickCount(), 0x10u);
  EXPECT_DOUBLE_EQ(clock.Now(), 10.0 + 0x20 / 86'400'000.0);
  // SetTick and SetNow each set their own value without touching the other.
  clock.SetTick(7);
  clock.SetNow(3.5);
  EXPECT_EQ(clock.TickCount(), 7u);
  EXPECT_EQ(clock.Now(), 3.5);
}

TEST(SystemClock, DateTimeIsCloseToTheWallClock) {
  // Converts the UTC wall clock to the same day count, so the tolerance below only has to cover
  // the zone offset.
  const double unixDays = static_cast<double>(std::time(nullptr)) / 86400.0 + kUnixEpochDays;
  // Local time differs from UTC by at most 14 hours.
  EXPECT_NEAR(SystemClock().Now(), unixDays, 15.0 / 24.0);
}

}  // namespace
}  // namespace vanta
