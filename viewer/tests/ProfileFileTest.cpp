// The chart profile file: its exact layout, a round trip of everything it stores, and every kind
// of damaged or hostile file refused with the open profile left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "common/tests/PayloadFile.h"
#include "viewer/ClientStructures.h"
#include "viewer/ProfileFile.h"

namespace vanta::viewer {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::GetLe32;
using testing::PutLe32;

// The global settings fill offsets 0 to 1307: signature, 16-bit chart count at 16, then the alarm
// and mail fields. Each chart record is 833 bytes and starts here, so the first tag of a profile
// with one chart sits at 2141.
constexpr std::size_t kChart = kProfileHeaderSize;  // where the first chart record starts

// Reads a little-endian double. The loop takes byte at+7 first, so that byte ends up most
// significant, and memcpy turns the 64 bits into a double.
double GetDoubleAt(const Bytes& b, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b.at(at + static_cast<std::size_t>(i));
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Inverse of GetDoubleAt: byte i receives bits 8i to 8i+7, least significant byte first.
void PutDoubleAt(Bytes& b, std::size_t at, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  for (int i = 0; i < 8; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(bits >> (8 * i));
}

// A text field is a length byte followed by the characters and takes 256 bytes in all; only as
// many characters as the length byte says are read here.
std::string TextAt(const Bytes& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(&b.at(at + 1)), b.at(at));
}

// Checks the half-open range [from, to).
bool AllZero(const Bytes& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b.at(i) != 0) return false;
  }
  return true;
}

TChartSettings Named(const std::string& name) {
  TChartSettings s;
  s.Name = name;
  return s;
}

// Samples every tag of the chart `n` times, as a capture does: x is the sample's position.
void Sample(TChartInfo& chart, int n) {
  for (int i = 0; i < n; ++i) {
    const double x = chart.SampleCounter;
    const std::string label = "2026-12-13 10:00:" + std::to_string(10 + i);
    chart.TimeSeries.Add(x, 0, label);
    for (std::int32_t j = 0; j < chart.TagCount; ++j) chart.GetTag(j)->ValueSeries.Add(x, 10.5 * j + i, label);
    ++chart.SampleCounter;
  }
}

// Two charts with everything the file stores set to something other than its default.
void FillProfile(TCharts& charts) {
  charts.Clear();
  TAlarmSettings& a = charts.Alarms;
  a.AlarmWaitSeconds = 60;
  a.AlarmWaitEnabled = true;
  a.MailEnabled = true;
  a.MailSource = "viewer@example.invalid";
  a.MailDestination = "noc@example.invalid";
  a.SmtpHost = "127.0.0.1";
  a.SmtpPort = 2525;
  a.SmtpUser = "operator";
  a.SmtpPassword = "s3cret";

  TChartSettings s = Named("Links");
  s.RefreshRate = 2000;
  s.SampleCount = 500;
  s.WindowSamples = 60;
  s.Active = false;
  s.Asynchronous = false;
  s.HorizAuto = false;
  s.VertAuto = false;
  s.VertMin = 5;
  s.VertMax = 900;
  s.HorizMin = 7;
  s.HorizMax = 800;
  s.VertLabel = "Percent";
  s.HorizLabel = "When";
  TChartInfo& links = *charts.GetChart(charts.AddChart(s));
  links.View = {true, 20, 345, 12, 80, -3, 4};
  for (const char* id : {"127-0-0-2.Special_Tags.Link1_Utilization", "127-0-0-2.Normal_Tags.ifInOctets",
                         "127-0-0-2.Normal_Tags.sysUpTime"}) {
    links.AddTag(id);
  }
  TChartItemInfo& first = *links.GetTag(0);
  first.AlarmEnabled = true;
  first.AlarmThreshold = 50;
  first.AlarmDeadband = 10;
  first.AlarmLatched = true;  // not stored
  first.ValueSeries.Color = Rgb(1, 2, 3);
  first.ValueSeries.PenWidth = 5;
  first.ValueSeries.Style = TPenStyle::DashDotDot;
  first.ValueSeries.LinePenVisible = false;
  first.AverageSeries.Color = Rgb(4, 5, 6);
  first.AverageSeries.PenWidth = 3;
  first.AverageSeries.Style = TPenStyle::Dot;
  first.AverageSeries.Period = 7;
  links.GetTag(2)->AverageSeries.Title = "my own title";
  // Four samples, one gap, then two more give 7 points per tag, the figure the size checks below
  // use.
  Sample(links, 4);
  // A pause gap: kept as points that are not drawn.
  for (const auto& tag : links.Tags()) tag->ValueSeries.AddNull(links.SampleCounter, "NOT AVAILABLE");
  // The time axis gets its own point for the gap, with an empty label, so it stays as long as the
  // tag lines.
  links.TimeSeries.Add(links.SampleCounter, 0, "");
  ++links.SampleCounter;
  Sample(links, 2);
  // These runtime values are expected to come back as 0 after a round trip.
  links.ViewSelection = 4;
  links.LastTick = 1234;
  links.ServerGroupHandle = 9;

  TChartInfo& empty = *charts.GetChart(charts.AddChart(Named("No tags yet")));
  empty.SampleCounter = 3;  // pauses count even on a chart without tags
}

class ProfileFileTest : public ::testing::Test {
 protected:
  // Each process and test name gets its own directory, emptied first, so leftovers from an earlier
  // or parallel run cannot reach this test.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("profile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name = "profile.VantaC") const { return (dir_ / name).string(); }

  // Saves to the default path and returns the content through ReadPayload. The tests index this
  // content, not the compressed file.
  Bytes SaveAndRead(const TCharts& charts) {
    std::string reason;
    EXPECT_TRUE(charts.SaveToFile(Path(), reason)) << reason;
    return testing::ReadPayload(Path());
  }

  // Loads `content` (checksum resealed unless told otherwise) into a fresh profile.
  bool Load(Bytes content, TCharts& into, bool reseal = true) {
    // Resealing lets a changed byte pass the checksum and reach the loader's own checks.
    if (reseal) testing::Reseal(content);
    testing::WritePayload(Path("load.VantaC"), content);
    std::string reason;
    return into.LoadFromFile(Path("load.VantaC"), reason);
  }

  fs::path dir_;
};

// --- layout --------------------------------------------------------------------------------------

TEST_F(ProfileFileTest, AProfileWithoutChartsIsItsSettingsTwelveBytesOfFillerAndTheChecksum) {
  TCharts charts;
  charts.Clear();
  // The comma operator saves first and then yields Path(), so file holds the compressed file
  // itself.
  const Bytes file = testing::ReadFileBytes((SaveAndRead(charts), Path()));
  // A zlib stream at the fastest level: CMF 0x78, FLEVEL 0 in the flags byte.
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], 0x78);
  EXPECT_EQ(file[1] >> 6, 0);
  const Bytes content = testing::Inflate(file);
  // The size is 1308 bytes of settings, 12 of filler up to the estimate of 1320, and the 4-byte
  // checksum.
  ASSERT_EQ(content.size(), 1308u + 12 + 4);
  EXPECT_EQ(std::string(content.begin(), content.begin() + 16), std::string(kProfileSignature));
  // The chart count is a 16-bit little-endian value at offset 16.
  EXPECT_EQ(content[16] | content[17] << 8, 0);
  EXPECT_EQ(GetLe32(content, 18), 1u);   // wait 1 s
  EXPECT_EQ(GetLe32(content, 792), 25u);  // port 25
  EXPECT_TRUE(AllZero(content, 1308, 1320));
  // The checksum covers the filler and is stored most significant byte first.
  const auto crc = static_cast<std::uint32_t>(crc32(0, content.data(), 1320));
  EXPECT_EQ(content[1320], crc >> 24);
  EXPECT_EQ(content[1321], (crc >> 16) & 0xFF);
  EXPECT_EQ(content[1322], (crc >> 8) & 0xFF);
  EXPECT_EQ(content[1323], crc & 0xFF);
}

TEST_F(ProfileFileTest, GlobalSettingsAndChartRecordSitAtTheirOffsets) {
  TCharts charts;
  FillProfile(charts);
  charts.DeleteChart(0);  // leaves "No tags yet": one chart without tags
  TChartInfo& chart = *charts.GetChart(0);
  chart.View = {true, 21, 22, 23, 24, 25, 26};
  TChartSettings s = chart.Settings();
  s.RefreshRate = 31000;
  s.SampleCount = 32000;
  s.WindowSamples = 33000;
  s.Active = true;
  s.Asynchronous = false;
  s.HorizAuto = true;
  s.VertAuto = false;
  s.VertMin = 34;
  s.VertMax = 35;
  s.HorizMin = 36;
  s.HorizMax = 37;
  s.VertLabel = "V";
  s.HorizLabel = "H";
  chart.Update(s);
  const Bytes c = SaveAndRead(charts);
  ASSERT_EQ(c.size(), 2196u + 4);  // E = 1320 + 876
  EXPECT_EQ(c[16] | c[17] << 8, 1);
  EXPECT_EQ(GetLe32(c, 18), 60u);
  EXPECT_EQ(c[22], 1);
  EXPECT_EQ(c[23], 1);
  EXPECT_EQ(TextAt(c, 24), "viewer@example.invalid");
  EXPECT_EQ(TextAt(c, 280), "noc@example.invalid");
  EXPECT_EQ(TextAt(c, 536), "127.0.0.1");
  EXPECT_EQ(GetLe32(c, 792), 2525u);
  EXPECT_EQ(TextAt(c, 796), "operator");
  EXPECT_EQ(TextAt(c, 1052), "s3cret");
  // Each pair is an offset within the chart record and the 32-bit value expected there: the six
  // view numbers at 0 to 20, the tag count at 281, refresh rate, sample count and window at 285 to
  // 293, the four axis limits at 301 to 313, and 3 at 829 from the chart's SampleCounter.
  const std::uint32_t chartFields[][2] = {{0, 21},      {4, 22},      {8, 23},      {12, 24},  {16, 25},
                                          {20, 26},     {281, 0},     {285, 31000}, {289, 32000},
                                          {293, 33000}, {301, 34},    {305, 35},    {309, 36}, {313, 37},
                                          {829, 3}};
  for (const auto& [at, value] : chartFields) EXPECT_EQ(GetLe32(c, kChart + at), value) << "offset " << at;
  // These offsets hold single bytes: the view's flag at 24, and Active, Asynchronous, HorizAuto
  // and VertAuto at 297 to 300.
  const std::size_t chartFlags[][2] = {{24, 1}, {297, 1}, {298, 0}, {299, 1}, {300, 0}};
  for (const auto& [at, value] : chartFlags) EXPECT_EQ(c[kChart + at], value) << "offset " << at;
  EXPECT_EQ(TextAt(c, kChart + 25), "No tags yet");
  EXPECT_EQ(TextAt(c, kChart + 317), "V");
  EXPECT_EQ(TextAt(c, kChart + 573), "H");
  // 2141 bytes of records, then 55 bytes of filler, zeroed, like every unused text byte.
  EXPECT_TRUE(AllZero(c, 2141, 2196));
  // The unused rest of each text field is zero: after the 22 characters of the sender at 24, the 6
  // of the password at 1052, and the 11 of the chart name.
  EXPECT_TRUE(AllZero(c, 24 + 1 + 22, 280));
  EXPECT_TRUE(AllZero(c, 1052 + 1 + 6, 1308));
  EXPECT_TRUE(AllZero(c, kChart + 25 + 1 + 11, kChart + 281));
}

TEST_F(ProfileFileTest, ATagRecordIsFollowedByItsPointsAndLeavesNoFiller) {
  TCharts charts;
  charts.Clear();
  TChartInfo& chart = *charts.GetChart(charts.AddChart(Named("C")));
  chart.AddTag("127-0-0-2.Normal_Tags.ifSpeed");
  TChartItemInfo& tag = *chart.GetTag(0);
  tag.AlarmEnabled = true;
  tag.AlarmThreshold = -7;
  tag.AlarmDeadband = 100;
  tag.ValueSeries.Color = 0x00332211;
  tag.ValueSeries.PenWidth = 9;
  tag.ValueSeries.Style = TPenStyle::Dot;
  tag.ValueSeries.LinePenVisible = false;
  tag.AverageSeries.Color = 0x00665544;
  tag.AverageSeries.PenWidth = 4;
  tag.AverageSeries.Period = 12;
  Sample(chart, 2);
  Bytes c = SaveAndRead(charts);
  // Records 2945 + 2 * 272 bytes exceed E = 1320 + 876 + 284 + 2 * 272: no filler.
  EXPECT_EQ(ProfileEstimate(charts), 1320u + 876 + 284 + 2 * 272);
  ASSERT_EQ(c.size(), 2945u + 2 * 272 + 4);
  // The tag record follows the 833-byte chart record that starts at 1308. It holds the item ID at
  // 0, then the alarm flag, threshold and deadband at 256 to 261, then the value line's title,
  // color, width, style and visibility. The average line's title, color, width and style come
  // next, and the period is a double at 796, for 804 bytes in all.
  constexpr std::size_t t = 2141;
  EXPECT_EQ(TextAt(c, t), "127-0-0-2.Normal_Tags.ifSpeed");
  EXPECT_EQ(c[t + 256], 1);
  EXPECT_EQ(static_cast<std::int32_t>(GetLe32(c, t + 257)), -7);
  EXPECT_EQ(GetLe32(c, t + 261), 100u);
  // This title is the one AddTag made from the item ID.
  EXPECT_EQ(TextAt(c, t + 265), "[127-0-0-2] - ifSpeed");
  EXPECT_EQ(GetLe32(c, t + 521), 0x00332211u);
  EXPECT_EQ(GetLe32(c, t + 525), 9u);
  EXPECT_EQ(c[t + 529], 2);  // dot
  EXPECT_EQ(c[t + 530], 0);  // line pen hidden
  EXPECT_EQ(TextAt(c, t + 531), "Average - [127-0-0-2] - ifSpeed");
  EXPECT_EQ(GetLe32(c, t + 787), 0x00665544u);
  EXPECT_EQ(GetLe32(c, t + 791), 4u);
  EXPECT_EQ(c[t + 795], 3);  // dash-dot
  EXPECT_EQ(GetDoubleAt(c, t + 796), 12.0);
  EXPECT_EQ(GetLe32(c, kChart + 829), 2u);
  // Points follow the tag record at 2141 + 804 = 2945, 272 bytes each: a label field, then x and y
  // as doubles at 256 and 264. The second sample has i = 1, so its label ends in :11 and x and y
  // are both 1 (tag 0 gets 10.5 * 0 + 1).
  constexpr std::size_t p = 2945 + 272;  // the second point
  EXPECT_EQ(TextAt(c, p), "2026-12-13 10:00:11");
  EXPECT_EQ(GetDoubleAt(c, p + 256), 1.0);
  EXPECT_EQ(GetDoubleAt(c, p + 264), 1.0);
}

TEST_F(ProfileFileTest, TheEstimateCountsEveryChartTagAndPoint) {
  TCharts charts;
  FillProfile(charts);
  // Links: 3 tags of 7 points; the other chart has no tags.
  EXPECT_EQ(ProfileEstimate(charts), 1320u + 2 * 876 + 3 * 284 + 3 * 7 * 272);
  charts.AddChart(Named("third"));
  const Bytes c = SaveAndRead(charts);
  // The records take 1308 + 3 * 833 + 3 * 2708 = 11931 bytes. That is over the estimate of 9636 +
  // 876 = 10512, so no filler comes before the checksum.
  EXPECT_EQ(c.size(), 1308u + 3 * 833 + 3 * (804 + 7 * 272) + 4);
}

TEST_F(ProfileFileTest, TextsOf255CharactersSurviveAndLongerOnesAreCut) {
  TCharts charts;
  charts.Clear();
  // 255 is the most a length byte can hold, and the 300-character sender comes back cut to its
  // first 255.
  const std::string longest(255, 'x');
  charts.Alarms.SmtpPassword = longest;
  charts.Alarms.MailSource = std::string(300, 'm');
  // The name ends in a different letter, so a lost last character would show.
  TChartInfo& chart = *charts.GetChart(charts.AddChart(Named(std::string(254, 'n') + "N")));
  chart.AddTag(std::string(255, 'i'));
  chart.GetTag(0)->ValueSeries.Title = longest;
  chart.TimeSeries.Add(0, 0, longest);
  chart.GetTag(0)->ValueSeries.Add(0, 1, longest);
  chart.SampleCounter = 1;
  std::string reason;
  ASSERT_TRUE(charts.SaveToFile(Path(), reason)) << reason;
  TCharts loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path(), reason)) << reason;
  EXPECT_EQ(loaded.Alarms.SmtpPassword, longest);
  EXPECT_EQ(loaded.Alarms.MailSource, std::string(255, 'm'));
  const TChartInfo& back = *loaded.GetChart(0);
  EXPECT_EQ(back.Name, std::string(254, 'n') + "N");
  EXPECT_EQ(back.GetTag(0)->ItemID, std::string(255, 'i'));
  EXPECT_EQ(back.GetTag(0)->ValueSeries.Title, longest);
  EXPECT_EQ(back.GetTag(0)->ValueSeries.Point(0).label, longest);
}

TEST_F(ProfileFileTest, RecordsWithoutFillerOrWithFillerOfAnyContentReadTheSame) {
  TCharts charts;
  FillProfile(charts);
  const Bytes saved = SaveAndRead(charts);
  // This is the content without its checksum. FillProfile's records take 1308 + 2 * 833 + 3 * 2708
  // = 11098 bytes, more than its estimate of 9636, so cutting to exactly the records leaves the
  // length at 11098.
  Bytes bare(saved.begin(), saved.end() - 4);
  Bytes padded = bare;
  bare.resize(1308 + 2 * 833 + 3 * (804 + 7 * 272));  // exactly the records
  // Four bytes are added for the checksum that Load reseals.
  bare.resize(bare.size() + 4);
  // 1000 bytes of 0xA5 follow the records, where filler would go.
  padded.resize(padded.size() + 1000, 0xA5);
  padded.resize(padded.size() + 4);
  for (Bytes* content : {&bare, &padded}) {
    TCharts loaded;
    ASSERT_TRUE(Load(*content, loaded));
    // Equal encodings show that the extra bytes neither broke the load nor changed what was read.
    EXPECT_EQ(EncodeProfile(loaded), EncodeProfile(charts));
  }
}

// --- round trip ----------------------------------------------------------------------------------

TEST_F(ProfileFileTest, ARoundTripKeepsWhatIsStoredAndStartsTheRestAfresh) {
  TCharts charts;
  FillProfile(charts);
  std::string reason;
  ASSERT_TRUE(charts.SaveToFile(Path(), reason)) << reason;
  TCharts loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path(), reason)) << reason;

  const TAlarmSettings& a = loaded.Alarms;
  EXPECT_EQ(a.AlarmWaitSeconds, 60);
  EXPECT_TRUE(a.AlarmWaitEnabled && a.MailEnabled);
  EXPECT_EQ(a.MailSource, "viewer@example.invalid");
  EXPECT_EQ(a.MailDestination, "noc@example.invalid");
  EXPECT_EQ(a.SmtpHost, "127.0.0.1");
  EXPECT_EQ(a.SmtpPort, 2525);
  EXPECT_EQ(a.SmtpUser, "operator");
  EXPECT_EQ(a.SmtpPassword, "s3cret");
  // The last alarm time and the selection are not stored, so they start afresh.
  EXPECT_EQ(a.LastAlarmTime, 0);
  EXPECT_FALSE(loaded.HasSelection());

  ASSERT_EQ(loaded.Count(), 2);
  for (std::int32_t c = 0; c < 2; ++c) {
    const TChartInfo& was = *charts.GetChart(c);
    const TChartInfo& is = *loaded.GetChart(c);
    EXPECT_EQ(is.Index, c);
    EXPECT_EQ(is.Name, was.Name);
    EXPECT_EQ(is.View, was.View);
    const TChartSettings s = is.Settings(), w = was.Settings();
    EXPECT_EQ(std::tie(s.RefreshRate, s.SampleCount, s.WindowSamples, s.Active, s.Asynchronous, s.HorizAuto,
                       s.VertAuto, s.VertMin, s.VertMax, s.HorizMin, s.HorizMax, s.VertLabel, s.HorizLabel),
              std::tie(w.RefreshRate, w.SampleCount, w.WindowSamples, w.Active, w.Asynchronous, w.HorizAuto,
                       w.VertAuto, w.VertMin, w.VertMax, w.HorizMin, w.HorizMax, w.VertLabel, w.HorizLabel));
    EXPECT_EQ(is.SampleCounter, was.SampleCounter);
    EXPECT_EQ(is.TagCount, was.TagCount);
    // Runtime state is not stored and loads as 0, even though FillProfile set it.
    EXPECT_EQ(is.ViewSelection, 0);
    EXPECT_EQ(is.LastTick, 0u);
    EXPECT_EQ(is.ServerGroupHandle, 0u);
    EXPECT_EQ(is.SumSeries.Title, "Chart Tag Sum");
    // The derived series are wired up again on load: the sum's average takes the sum series, and
    // each tag's average takes its value series.
    EXPECT_EQ(is.AverageSumSeries.Sources, std::vector<const TSeries*>{&is.SumSeries});
    for (std::int32_t j = 0; j < is.TagCount; ++j) {
      const TChartItemInfo& wt = *was.GetTag(j);
      const TChartItemInfo& it = *is.GetTag(j);
      EXPECT_EQ(it.ItemID, wt.ItemID);
      EXPECT_EQ(std::tie(it.AlarmEnabled, it.AlarmThreshold, it.AlarmDeadband),
                std::tie(wt.AlarmEnabled, wt.AlarmThreshold, wt.AlarmDeadband));
      EXPECT_FALSE(it.AlarmLatched);
      for (const auto& [i, w] : {std::pair{&it.ValueSeries, &wt.ValueSeries},
                                 std::pair{&it.AverageSeries, &wt.AverageSeries}}) {
        EXPECT_EQ(i->Title, w->Title);
        EXPECT_EQ(i->Color, w->Color);
        EXPECT_EQ(i->PenWidth, w->PenWidth);
        EXPECT_EQ(i->Style, w->Style);
        // The value line's visibility applies to both lines.
        EXPECT_EQ(i->LinePenVisible, wt.ValueSeries.LinePenVisible);
      }
      EXPECT_EQ(it.AverageSeries.Period, wt.AverageSeries.Period);
      EXPECT_EQ(it.AverageSeries.Function, TFunction::Average);
      EXPECT_EQ(it.AverageSeries.Sources, std::vector<const TSeries*>{&it.ValueSeries});
      EXPECT_EQ(it.AverageSeries.Count(), 0u);  // recomputed when its view is applied
      ASSERT_EQ(it.ValueSeries.Count(), wt.ValueSeries.Count());
      for (std::size_t k = 0; k < it.ValueSeries.Count(); ++k) {
        const TPoint& p = it.ValueSeries.Point(k);
        const TPoint& q = wt.ValueSeries.Point(k);
        // A pause gap comes back as an ordinary point at 0 with its label.
        EXPECT_EQ(std::tie(p.x, p.y, p.label), std::tie(q.x, q.y, q.label));
        EXPECT_FALSE(p.null);
      }
    }
    // The time axis is rebuilt from the first tag's points.
    if (is.TagCount > 0) {
      ASSERT_EQ(is.TimeSeries.Count(), is.GetTag(0)->ValueSeries.Count());
      for (std::size_t k = 0; k < is.TimeSeries.Count(); ++k) {
        EXPECT_EQ(is.TimeSeries.Point(k).x, is.GetTag(0)->ValueSeries.Point(k).x);
        EXPECT_EQ(is.TimeSeries.Point(k).y, 0.0);
        EXPECT_EQ(is.TimeSeries.Point(k).label, is.GetTag(0)->ValueSeries.Point(k).label);
      }
    } else {
      EXPECT_EQ(is.TimeSeries.Count(), 0u);
    }
  }
  // Encoding the loaded profile reproduces the original's content.
  EXPECT_EQ(EncodeProfile(loaded), EncodeProfile(charts));
}

TEST_F(ProfileFileTest, AStoredAveragePeriodBelowOneLoadsAsOne) {
  TCharts charts;
  FillProfile(charts);
  Bytes c = SaveAndRead(charts);
  // The first tag of Links follows its 833-byte chart record, and its period is the double at
  // offset 796.
  constexpr std::size_t firstTag = kChart + 833;
  // Zero, a negative value and NaN each load as a period of 1.
  for (const double stored : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
    PutDoubleAt(c, firstTag + 796, stored);
    TCharts loaded;
    ASSERT_TRUE(Load(c, loaded)) << stored;
    EXPECT_EQ(loaded.GetChart(0)->GetTag(0)->AverageSeries.Period, 1) << stored;
  }
}

TEST_F(ProfileFileTest, AChartThatOutgrewItsLinesStoresTheKeptPointsRenumbered) {
  TCharts charts;
  charts.Clear();
  TChartSettings s = Named("Trimmed");
  // Each line keeps ten points. The 25 samples are trimmed below to the newest 10, with x from 15
  // to 24, while SampleCounter stays 25.
  s.SampleCount = 10;
  TChartInfo& chart = *charts.GetChart(charts.AddChart(s));
  chart.AddTag("a");
  chart.AddTag("b");
  Sample(chart, 25);
  for (const auto& tag : chart.Tags()) {
    while (tag->ValueSeries.Count() > 10) tag->ValueSeries.DeleteFirst();
  }
  ASSERT_EQ(chart.SampleCounter, 25);
  std::string reason;
  ASSERT_TRUE(charts.SaveToFile(Path(), reason)) << reason;
  TCharts loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path(), reason)) << reason;
  const TChartInfo& back = *loaded.GetChart(0);
  // The stored point count comes back instead of the old SampleCounter, and x is renumbered from
  // 0.
  EXPECT_EQ(back.SampleCounter, 10);
  for (const auto& tag : back.Tags()) {
    ASSERT_EQ(tag->ValueSeries.Count(), 10u);
    for (std::size_t k = 0; k < 10; ++k) {
      EXPECT_EQ(tag->ValueSeries.Point(k).x, static_cast<double>(k));
      // The newest samples are the ones kept.
      EXPECT_EQ(tag->ValueSeries.Point(k).label, chart.GetTag(0)->ValueSeries.Point(k).label);
      // Pairs each loaded tag with the original tag of the same index. For tag b at k = 0 that is
      // sample 15, so y = 10.5 + 15 = 25.5.
      EXPECT_EQ(tag->ValueSeries.Point(k).y,
                chart.GetTag(back.GetTag(0) == tag.get() ? 0 : 1)->ValueSeries.Point(k).y);
    }
  }
}

// --- damage --------------------------------------------------------------------------------------

TEST_F(ProfileFileTest, EveryDamagedOrHostileFileIsRefusedAndTheOpenProfileStaysAsItWas) {
  TCharts source;
  FillProfile(source);
  const Bytes good = SaveAndRead(source);
  const Bytes goodFile = testing::ReadFileBytes(Path());
  // Links has 3 tags of 7 points, so each of its tag records is 804 + 7 * 272 = 2708 bytes, and
  // the second chart's record starts at tags + 3 * 2708.
  constexpr std::size_t links = kChart;  // "Links": 3 tags of 7 points
  constexpr std::size_t tags = links + 833;
  constexpr std::size_t tagBytes = 804 + 7 * 272;

  // Content is resealed after the damage. ContentKeepChecksum keeps the old checksum, so the
  // checksum check alone must refuse the file. File writes the compressed bytes as they are.
  enum class Write { Content, ContentKeepChecksum, File };
  // In the less plain cases, "more charts" rewrites bytes 16 to 19 but keeps bytes 18 and 19, the
  // start of the wait seconds. Links has 3 tags and 7 points, so 4 and 8 are each one too many.
  // The repeated chart name lands on the second chart's name field, and the repeated item ID on
  // the second tag's.
  const struct {
    const char* what;
    Write write;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"an empty file", Write::File, [](Bytes& b) { b.clear(); }},
      {"not a zlib stream", Write::File, [](Bytes& b) { b.assign(5000, 'x'); }},
      {"a truncated stream", Write::File, [](Bytes& b) { b.resize(b.size() / 2); }},
      {"a stream without its end", Write::File, [](Bytes& b) { b.resize(b.size() - 6); }},
      {"a content too short for a checksum", Write::ContentKeepChecksum, [](Bytes& b) { b.resize(3); }},
      {"the last byte before the checksum changed", Write::ContentKeepChecksum,
       [](Bytes& b) { b[b.size() - 5] ^= 1; }},
      {"a point changed", Write::ContentKeepChecksum, [](Bytes& b) { b[tags + 900] ^= 0x40; }},
      {"the checksum's bytes in the wrong order", Write::ContentKeepChecksum,
       [](Bytes& b) { std::reverse(b.end() - 4, b.end()); }},
      {"a signature byte changed and the checksum recomputed", Write::Content,
       [](Bytes& b) { b[15] ^= 1; }},
      {"a content ending inside the settings", Write::Content, [](Bytes& b) { b.resize(1000); }},
      {"more charts than there are", Write::Content, [](Bytes& b) { PutLe32(b, 16, 0xFFFF | (GetLe32(b, 16) & 0xFFFF0000)); }},
      {"a content ending inside a chart record", Write::Content, [](Bytes& b) { b.resize(links + 500); }},
      {"a hostile tag count", Write::Content, [](Bytes& b) { PutLe32(b, links + 281, 0x7FFFFFFF); }},
      {"one tag more than there are", Write::Content, [](Bytes& b) { PutLe32(b, links + 281, 4); }},
      {"a hostile point count", Write::Content, [](Bytes& b) { PutLe32(b, links + 829, 0x7FFFFFFF); }},
      {"a point count that makes the tags too long", Write::Content, [](Bytes& b) { PutLe32(b, links + 829, 8); }},
      {"a negative tag count", Write::Content, [](Bytes& b) { PutLe32(b, links + 281, 0xFFFFFFFF); }},
      {"a negative point count", Write::Content, [](Bytes& b) { PutLe32(b, links + 829, 0x80000000); }},
      {"points cut short", Write::Content, [](Bytes& b) { b.resize(tags + 3 * tagBytes - 100); }},
      {"an empty chart name", Write::Content, [](Bytes& b) { b[links + 25] = 0; }},
      {"a repeated chart name", Write::Content,
       [](Bytes& b) { std::copy_n(b.begin() + links + 25, 256, b.begin() + tags + 3 * tagBytes + 25); }},
      {"a repeated item ID", Write::Content,
       [](Bytes& b) { std::copy_n(b.begin() + tags, 256, b.begin() + tags + tagBytes); }},
      {"a sample count of 0", Write::Content, [](Bytes& b) { PutLe32(b, links + 289, 0); }},
      {"a sample count of a billion", Write::Content, [](Bytes& b) { PutLe32(b, links + 289, 1000000000); }},
      {"a refresh rate of 0", Write::Content, [](Bytes& b) { PutLe32(b, links + 285, 0); }},
      {"a window of -1", Write::Content, [](Bytes& b) { PutLe32(b, links + 293, 0xFFFFFFFF); }},
      {"an unknown line style", Write::Content, [](Bytes& b) { b[tags + 529] = 5; }},
      {"an unknown average style", Write::Content, [](Bytes& b) { b[tags + tagBytes + 795] = 0xFF; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The open profile, with a chart selected.
    TCharts open;
    open.Clear();
    open.AddChart(Named("Open"));
    open.Alarms.SmtpHost = "127.0.0.9";
    ASSERT_TRUE(open.Select("Open"));
    // The selected chart's address must still point to the same object after a refused load.
    const TChartInfo* selected = open.Selected();
    const Bytes before = EncodeProfile(open);

    // Write::File damages the compressed file; the other modes damage its content.
    Bytes bytes = c.write == Write::File ? goodFile : good;
    c.damage(bytes);
    if (c.write == Write::Content) testing::Reseal(bytes);
    if (c.write == Write::File) {
      testing::WriteFileBytes(Path("damaged.VantaC"), bytes);
    } else {
      testing::WritePayload(Path("damaged.VantaC"), bytes);
    }
    std::string reason;
    EXPECT_FALSE(open.LoadFromFile(Path("damaged.VantaC"), reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(EncodeProfile(open), before);
    EXPECT_EQ(open.Selected(), selected);
  }
  // A length byte can say at most 255, which always fits its field: a 255 over garbage reads.
  Bytes full = good;
  // VertLabel's field runs from 317 to 573, where HorizLabel begins, so 1 length byte and 255
  // characters fill it exactly.
  full[links + 317] = 255;
  std::fill_n(full.begin() + links + 318, 255, 0xEE);
  TCharts loaded;
  EXPECT_TRUE(Load(full, loaded));
  EXPECT_EQ(loaded.GetChart(0)->VertLabel, std::string(255, '\xEE'));
}

TEST_F(ProfileFileTest, AMissingFileIsRefusedAndBytesAfterTheStreamAreIgnored) {
  TCharts charts;
  FillProfile(charts);
  std::string reason;
  // A missing file is refused, and the open profile keeps its two charts.
  EXPECT_FALSE(charts.LoadFromFile(Path("missing.VantaC"), reason));
  EXPECT_EQ(charts.Count(), 2);
  SaveAndRead(charts);
  Bytes file = testing::ReadFileBytes(Path());
  // Appends 100 bytes after the end of the zlib stream.
  file.insert(file.end(), 100, 0x5A);
  testing::WriteFileBytes(Path(), file);
  TCharts loaded;
  ASSERT_TRUE(loaded.LoadFromFile(Path(), reason)) << reason;
  EXPECT_EQ(EncodeProfile(loaded), EncodeProfile(charts));
}

TEST_F(ProfileFileTest, AStreamThatInflatesPastTheLimitIsRefusedWhileItInflates) {
  // A small file whose content would be 64 MiB of zeros, read with a limit of 8 MiB (the reader's
  // own limit is a gigabyte: the same check, at a size a test can afford).
  constexpr std::size_t kContent = std::size_t{64} << 20;
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  // Deflates 64 MiB of zeros at level 1 in 1 MiB pieces, and ends the stream with Z_FINISH on the
  // last piece.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 1), Z_OK);
  const Bytes zeros(1 << 20, 0);
  Bytes file;
  Bytes out(1 << 16);
  for (std::size_t done = 0; done < kContent; done += zeros.size()) {
    zs.next_in = const_cast<std::uint8_t*>(zeros.data());
    zs.avail_in = static_cast<uInt>(zeros.size());
    const bool last = done + zeros.size() >= kContent;
    // Output is drained 64 KiB at a time. A full output buffer means deflate may have more to
    // give, so it is called again.
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      file.insert(file.end(), out.data(), out.data() + (out.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  testing::WriteFileBytes(Path(), file);
  Bytes content;
  std::string reason;
  EXPECT_FALSE(ReadProfileContent(Path(), content, reason, kLimit));
  EXPECT_NE(reason.find("larger"), std::string::npos) << reason;
  // The refusal comes while inflating: the content read so far stays within 1 MiB of the limit
  // instead of reaching 64 MiB.
  EXPECT_LE(content.size(), kLimit + (1 << 20));
  // Under a limit it fits, the same stream inflates (and then fails its checksum).
  EXPECT_FALSE(ReadProfileContent(Path(), content, reason, kContent));
  EXPECT_EQ(reason, "checksum mismatch");
}

// --- the file itself -----------------------------------------------------------------------------

TEST_F(ProfileFileTest, TheFileIsTheOwnersOnlyAndReplacedWhole) {
  TCharts charts;
  FillProfile(charts);
  // An earlier file anyone could read becomes the owner's only: it holds the SMTP password.
  testing::WriteFileBytes(Path(), Bytes(10, 1));
  ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
  std::string reason;
  ASSERT_TRUE(charts.SaveToFile(Path(), reason)) << reason;
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Only the profile is left in the directory after the save.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
  // Saving where no file exists must also create it with mode 0600.
  fs::remove(Path());
  ASSERT_TRUE(charts.SaveToFile(Path(), reason)) << reason;
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_FALSE(charts.SaveToFile((dir_ / "no such folder" / "p.VantaC").string(), reason));
  EXPECT_FALSE(reason.empty());
  // The error text does not carry the SMTP password.
  EXPECT_EQ(reason.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace vanta::viewer
