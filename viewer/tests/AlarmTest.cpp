// Threshold alarms: the evaluation rule as a table of sample sequences (thresholds, deadbands,
// the global waiting time on a clock the test moves), the triggered list and the e-mail an alarm
// hands over, and the sampling tick feeding the check.
#include <gtest/gtest.h>

#include <memory>

#include "platform/com/FileTime.h"
#include "viewer/Alarms.h"
#include "viewer/Capture.h"

namespace vanta::viewer {
namespace {

constexpr TDateTime kStart = 46000.5;  // 2025-12-09 12:00:00
constexpr double kSecond = 1.0 / 86400.0;

// Records the mails an alarm hands over instead of sending them.
class RecordedMail : public TMailSender {
 public:
  void Send(TAlarmMail mail) override { sent.push_back(std::move(mail)); }
  std::vector<TAlarmMail> sent;
};

TEST(RearmLevel, IsComputedIn32BitIntegersWithTheQuotientTruncatedTowardZero) {
  const struct {
    std::int32_t threshold, deadband, level;
  } cases[] = {
      {50, 10, 45},
      {7, 10, 7},          // 70 / 100 = 0
      {99, 33, 67},        // 3267 / 100 = 32
      {100000, 100, 0},
      {1, 0, 1},
      {-155, 10, -140},    // -1550 / 100 = -15 toward zero (not -16)
      {65536, 65536, 65536},  // 2^32 wraps to 0
      {100000, 100000, -14000654},  // 10^10 wraps to 1410065408, / 100 = 14100654
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threshold << "/" << c.deadband);
    EXPECT_EQ(RearmLevel(c.threshold, c.deadband), c.level);
  }
}

// One sample of one tag, `seconds` after the start, and what it must do.
struct Step {
  int tag;
  double value;
  double seconds;
  bool raises;
  bool latchedAfter;
};

struct Case {
  const char* name;
  std::int32_t threshold, deadband;
  std::int32_t waitSeconds;  // 0: waiting off
  std::vector<Step> steps;
};

TEST(CheckAlarm, RaisesOncePerCrossingAndReArmsBelowTheDeadband) {
  const Case cases[] = {
      {"threshold 50, deadband 10: 46 is above the re-arm level 45, 44.9 below", 50, 10, 0,
       {{0, 50, 0, true, true}, {0, 46, 1, false, true}, {0, 44.9, 2, false, false},
        {0, 50, 3, true, true}}},
      {"a value between the re-arm level and the threshold changes nothing", 50, 10, 0,
       {{0, 45, 0, false, false}, {0, 49.99, 1, false, false}, {0, 50, 2, true, true}}},
      {"threshold 7, deadband 10: the re-arm level is 7 itself", 7, 10, 0,
       {{0, 7, 0, true, true}, {0, 7, 1, false, true}, {0, 6.99, 2, false, false},
        {0, 7, 3, true, true}}},
      {"deadband 100: only a value below 0 re-arms", 10, 100, 0,
       {{0, 10, 0, true, true}, {0, 0, 1, false, true}, {0, -0.1, 2, false, false},
        {0, 10, 3, true, true}}},
      {"a value that stays above raises one row", 50, 10, 0,
       {{0, 60, 0, true, true}, {0, 70, 1, false, true}, {0, 50, 2, false, true},
        {0, 1e9, 3, false, true}}},
      {"a bad sample is above every threshold the dialog allows", 100000, 10, 0,
       {{0, BadValue, 0, true, true}, {0, BadValue, 1, false, true}}},
      {"waiting 60 s: raising is not delayed, re-arming waits for the latest alarm of any tag", 50,
       10, 60,
       {{0, 50, 0, true, true},
        {1, 55, 10, true, true},    // the second tag raises 10 s later all the same
        {0, 10, 20, false, true},   // below the re-arm level, but the wait is not over
        {0, 10, 70, false, true},   // exactly 60 s after the latest alarm: not later yet
        {0, 10, 70.5, false, false},
        {1, 10, 71, false, false},  // the other tag too, at its first sample after the wait
        {0, 50, 72, true, true}}},
      {"waiting starts again with every alarm", 50, 10, 5,
       {{0, 50, 0, true, true}, {0, 0, 6, false, false}, {0, 50, 7, true, true},
        {0, 0, 11, false, true}, {0, 0, 12.5, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCharts charts;
    charts.Alarms.AlarmWaitEnabled = c.waitSeconds != 0;
    charts.Alarms.AlarmWaitSeconds = c.waitSeconds;
    ManualClock clock(0, kStart);
    TAlarmManager alarms(charts, clock, nullptr);
    TChartItemInfo tags[] = {TChartItemInfo("dev.Normal_Tags.a"), TChartItemInfo("dev.Normal_Tags.b")};
    for (TChartItemInfo& tag : tags) {
      tag.AlarmEnabled = true;
      tag.AlarmThreshold = c.threshold;
      tag.AlarmDeadband = c.deadband;
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(::testing::Message() << "step " << i);
      clock.SetNow(kStart + s.seconds * kSecond);
      const std::size_t before = alarms.List().AlarmCount();
      alarms.CheckAlarm(tags[s.tag], s.value, kStart);
      EXPECT_EQ(alarms.List().AlarmCount(), before + (s.raises ? 1 : 0));
      EXPECT_EQ(tags[s.tag].AlarmLatched, s.latchedAfter);
    }
  }
}

TEST(CheckAlarm, ADisabledAlarmNeverRaises) {
  TCharts charts;
  ManualClock clock(0, kStart);
  TAlarmManager alarms(charts, clock, nullptr);
  TChartItemInfo tag("dev.Normal_Tags.a");
  tag.AlarmThreshold = 1;
  alarms.CheckAlarm(tag, BadValue, kStart);
  EXPECT_EQ(alarms.List().AlarmCount(), 0u);
  EXPECT_FALSE(tag.AlarmLatched);
}

// The row and the e-mail carry the sample's time stamp (the server's), the alarm time is the
// clock's.
TEST(CheckAlarm, TheRowAndTheMailShowTheSampleAndTheLastAlarmTimeIsNow) {
  TCharts charts;
  charts.Alarms.MailEnabled = true;
  charts.Alarms.SmtpHost = " mail. example ";
  charts.Alarms.SmtpPort = 2525;
  charts.Alarms.SmtpUser = "ops";
  charts.Alarms.SmtpPassword = "secret";
  charts.Alarms.MailSource = "viewer@example.org";
  charts.Alarms.MailDestination = "ops@example.org";
  ManualClock clock(0, kStart + 3600 * kSecond);
  RecordedMail mail;
  TAlarmManager alarms(charts, clock, &mail);
  alarms.ApplyAlarmSettings();
  TChartItemInfo tag("127-0-0-2.Special_Tags.Link1_Utilization");
  tag.AlarmEnabled = true;
  tag.AlarmThreshold = 80;
  const TDateTime sampleTime = kStart + 61.5 * kSecond;  // 12:01:01.5
  alarms.CheckAlarm(tag, 80.25, sampleTime);

  const TAlarmList& list = alarms.List();
  ASSERT_EQ(list.RowCount(), 2) << "the alarm and the empty row after it";
  EXPECT_EQ(list.Cell(0, 0), "[127-0-0-2] - Link1_Utilization");
  EXPECT_EQ(list.Cell(0, 1), "12:01:01");
  EXPECT_EQ(list.Cell(0, 2), "80.25");
  EXPECT_EQ(list.Cell(1, 0), "");
  EXPECT_DOUBLE_EQ(charts.Alarms.LastAlarmTime, kStart + 3600 * kSecond);

  ASSERT_EQ(mail.sent.size(), 1u);
  const TAlarmMail& m = mail.sent[0];
  EXPECT_EQ(m.server.host, "mail.example");
  EXPECT_EQ(m.server.port, 2525);
  EXPECT_EQ(m.server.user, "ops");
  EXPECT_EQ(m.server.password, "secret");
  EXPECT_EQ(m.source, "viewer@example.org");
  EXPECT_EQ(m.destination, "ops@example.org");
  EXPECT_EQ(AlarmMailLines(m),
            (std::vector<std::string>{"WARNING", "", "The following variable triggered an Alarm.", "",
                                      "Tag Name: [127-0-0-2] - Link1_Utilization", "Tag Value: 80.25",
                                      "Alarm Time: 12:01:01"}));
}

// Whether an alarm hands over an e-mail depends on the settings last applied, not on what the
// profile holds now.
TEST(SendAlarmMail, GoesOnlyWithTheAppliedSettingsAndAHost) {
  const struct {
    const char* name;
    bool mailOn;
    const char* host;
    bool apply;
    bool sent;
  } cases[] = {
      {"e-mail on, host given, applied", true, "127.0.0.1", true, true},
      {"e-mail on, never applied", true, "127.0.0.1", false, false},
      {"e-mail on, the host only spaces", true, "   ", true, false},
      {"e-mail on, no host", true, "", true, false},
      {"e-mail off", false, "127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCharts charts;
    charts.Alarms.MailEnabled = c.mailOn;
    charts.Alarms.SmtpHost = c.host;
    ManualClock clock(0, kStart);
    RecordedMail mail;
    TAlarmManager alarms(charts, clock, &mail);
    if (c.apply) alarms.ApplyAlarmSettings();
    alarms.SendAlarmMail("tag", 1, kStart);
    EXPECT_EQ(mail.sent.size(), c.sent ? 1u : 0u);
  }
}

TEST(ApplyAlarmSettings, EMailOffLeavesNoHostNoUserAndPort25) {
  TAlarmSettings s;
  s.MailEnabled = false;
  s.SmtpHost = "mail";
  s.SmtpPort = 2525;
  s.SmtpUser = "u";
  s.SmtpPassword = "p";
  const TSmtpSettings off = SmtpSettingsOf(s);
  EXPECT_EQ(off.host, "");
  EXPECT_EQ(off.port, 25);
  EXPECT_EQ(off.user, "");
  EXPECT_EQ(off.password, "");
  s.MailEnabled = true;
  s.SmtpHost = "m a i l";
  EXPECT_EQ(SmtpSettingsOf(s).host, "mail");
}

TEST(TAlarmList, ClearingEmptiesTheRowsAndKeepsTheGridsLengthUntilTheNextAlarm) {
  TAlarmList list;
  int changes = 0;
  list.Changed = [&] { ++changes; };
  EXPECT_EQ(list.RowCount(), 1);
  for (int i = 0; i < 3; ++i) list.Add("t" + std::to_string(i), i, kStart);
  EXPECT_EQ(list.RowCount(), 4);
  EXPECT_EQ(list.Cell(2, 0), "t2");
  list.Clear();
  EXPECT_EQ(list.AlarmCount(), 0u);
  EXPECT_EQ(list.RowCount(), 4);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(list.Cell(row, 0), "");
  list.Add("again", 1, kStart);
  EXPECT_EQ(list.RowCount(), 2);
  EXPECT_EQ(list.Cell(0, 0), "again");
  EXPECT_EQ(changes, 5);
}

// The tick checks each sample of an active chart once, and nothing while the chart is inactive or
// its period has not passed.
TEST(TSampler, ChecksTheAlarmOfEverySampleTheChartTakes) {
  TCharts charts;
  TChartSettings settings;
  settings.Name = "A";
  charts.AddChart(settings);
  settings.Name = "inactive";
  settings.Active = false;
  charts.AddChart(settings);
  std::vector<std::shared_ptr<TChartCapture>> captures;
  for (int c = 0; c < 2; ++c) {
    TChartInfo& chart = *charts.GetChart(c);
    chart.AddTag("dev.Normal_Tags.a");
    chart.GetTag(0)->AlarmEnabled = true;
    chart.GetTag(0)->AlarmThreshold = 10;
    auto capture = std::make_shared<TChartCapture>();
    capture->Buffer.SetSize(1, 10);
    capture->Buffer.Store(0, *com::Variant::Int32(12), OPC_QUALITY_GOOD,
                          com::DateTimeToFileTime(kStart), kStart);
    captures.push_back(capture);
  }
  ManualClock clock(0, kStart);
  TAlarmManager alarms(charts, clock, nullptr);
  TSampler sampler(charts, clock, &alarms);
  clock.SetTick(1000);
  sampler.Tick(captures);
  EXPECT_EQ(alarms.List().AlarmCount(), 1u);
  EXPECT_TRUE(charts.GetChart(0)->GetTag(0)->AlarmLatched);
  EXPECT_FALSE(charts.GetChart(1)->GetTag(0)->AlarmLatched);
  // The value falls back, but the period has not passed: no sample, no re-arm.
  captures[0]->Buffer.Store(0, *com::Variant::Int32(1), OPC_QUALITY_GOOD, com::DateTimeToFileTime(kStart), kStart);
  clock.SetTick(1500);
  sampler.Tick(captures);
  EXPECT_TRUE(charts.GetChart(0)->GetTag(0)->AlarmLatched);
  clock.SetTick(2000);
  sampler.Tick(captures);
  EXPECT_FALSE(charts.GetChart(0)->GetTag(0)->AlarmLatched);
  // A bad sample raises.
  captures[0]->Buffer.StoreBad(0, kStart);
  clock.SetTick(3000);
  sampler.Tick(captures);
  ASSERT_EQ(alarms.List().AlarmCount(), 2u);
  EXPECT_EQ(alarms.List().Cell(1, 2), "1888944394");
}

}  // namespace
}  // namespace vanta::viewer
