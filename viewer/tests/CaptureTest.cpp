// The sample rings, the two write paths and the sampling tick.
#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "platform/com/FileTime.h"
#include "viewer/Capture.h"
#include "viewer/Views.h"

namespace vanta::viewer {
namespace {

// The .5 fraction of the day is noon, which is why a live row's update time reads 12:00:00.
constexpr TDateTime kNow = 46000.5;  // the viewer's clock for bad samples

// Server timestamps arrive as FILETIME, so test times go through the same conversion that the
// viewer reads back.
FILETIME Stamp(TDateTime local) { return com::DateTimeToFileTime(local); }

TEST(TSampleBuffer, SeekLastGivesTheNewestAndReadingWraps) {
  TSampleBuffer b;
  // Two tags with three slots each, so the fourth value stored for tag 0 overwrites slot 0.
  b.SetSize(2, 3);
  // Nothing stored yet: the newest sample reads as 0 at time 0.
  b.SeekLast(0);
  EXPECT_EQ(b.ReadSample(0).value, 0);
  EXPECT_EQ(b.ReadSample(0).time, 0);
  // Store returns true because each of these values is a number.
  for (int v = 1; v <= 4; ++v) {
    ASSERT_TRUE(b.Store(0, *com::Variant::Int32(v), OPC_QUALITY_GOOD, Stamp(kNow), kNow));
  }
  b.SeekLast(0);
  EXPECT_EQ(b.ReadSample(0).value, 4) << "4 went into slot 0 after the wrap";
  // After the newest sample, reading goes on through the slots and wraps: 2, then 3, then 4 again.
  EXPECT_EQ(b.ReadSample(0).value, 2);
  EXPECT_EQ(b.ReadSample(0).value, 3);
  EXPECT_EQ(b.ReadSample(0).value, 4);
  b.SeekLast(1);
  EXPECT_EQ(b.ReadSample(1).value, 0) << "tags have rings of their own";
}

TEST(TSampleBuffer, OnlyExactlyGoodQualityKeepsTheValueAndServerTime) {
  const TDateTime serverTime = 46000.25;
  const struct {
    WORD quality;
    bool good;
  } cases[] = {{0xC0, true}, {0xC1, false}, {0xC2, false}, {0xD8, false},
               {0x40, false}, {0x18, false}, {0x00, false}};
  for (const auto& c : cases) {
    TSampleBuffer b;
    b.SetSize(1, 10);
    b.Store(0, *com::Variant::Int32(42), c.quality, Stamp(serverTime), kNow);
    b.SeekLast(0);
    const TSample s = b.ReadSample(0);
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(s.Bad(), !c.good);
    EXPECT_EQ(s.value, c.good ? 42.0 : BadValue);
    // A good sample keeps the server's 46000.25, while a bad one is stamped with the viewer's
    // 46000.5; the tolerance absorbs the FILETIME round trip.
    EXPECT_NEAR(s.time, c.good ? serverTime : kNow, 1e-6);
  }
}

TEST(TSampleBuffer, GoodValuesReadAsTheirNumberAndTextsThatAreNoNumberAsBad) {
  const struct {
    com::Variant value;
    bool number;
    double expected;
  } cases[] = {{com::Variant::Int32(-7), true, -7},
               {com::Variant::Double(2.5), true, 2.5},
               {com::Variant::Text(std::string_view("12.25")), true, 12.25},
               {com::Variant::Text(std::string_view("not a number")), false, BadValue},
               {com::Variant::Bool(true), false, BadValue}};
  for (const auto& c : cases) {
    TSampleBuffer b;
    b.SetSize(1, 10);
    EXPECT_EQ(b.Store(0, *c.value, OPC_QUALITY_GOOD, Stamp(kNow), kNow), c.number);
    b.SeekLast(0);
    EXPECT_EQ(b.ReadSample(0).value, c.expected);
  }
}

// Each item gets good quality and the kNow stamp unless the caller passes another quality.
client::ItemValue Item(OPCHANDLE handle, com::Variant value, WORD quality = OPC_QUALITY_GOOD) {
  client::ItemValue v;
  v.clientHandle = handle;
  v.value = std::move(value);
  v.quality = quality;
  v.timeStamp = Stamp(kNow);
  return v;
}

TSample Newest(TChartCapture& c, std::size_t tag) {
  // SeekLast followed by a single read yields the most recent sample of that tag.
  c.Buffer.SeekLast(tag);
  return c.Buffer.ReadSample(tag);
}

// A value that is no number costs only its own sample, never the rest of the callback.
TEST(StoreDataChange, ATextInTheMiddleLeavesTheOtherItemsStored) {
  // The client handles 1 to 3 land in tags 0 to 2, so handle n fills tag n-1.
  TChartCapture capture;
  capture.Buffer.SetSize(3, 10);
  client::DataChange change;
  change.items.push_back(Item(1, com::Variant::Int32(10)));
  change.items.push_back(Item(2, com::Variant::Text(std::string_view("up"))));
  change.items.push_back(Item(3, com::Variant::Int32(30)));
  // Handles 0 and 4 fall outside the three tags, are skipped, and overwrite nothing.
  change.items.push_back(Item(0, com::Variant::Int32(99)));  // no tag has these handles
  change.items.push_back(Item(4, com::Variant::Int32(99)));
  StoreDataChange(capture, change, kNow);
  EXPECT_EQ(Newest(capture, 0).value, 10);
  EXPECT_EQ(Newest(capture, 1).value, BadValue);
  EXPECT_EQ(Newest(capture, 2).value, 30);
  // The count after this change is 1, matching the single text item.
  EXPECT_EQ(capture.Unsampled, 1u);
}

TEST(StoreReads, FailedReadsAreBadSamples) {
  TChartCapture capture;
  capture.Buffer.SetSize(2, 10);
  // Reads are matched by position, not by handle: reads[0] keeps handle 0 and still fills tag 0.
  std::vector<client::ItemValue> reads(2);
  reads[0] = Item(0, com::Variant::Int32(5));
  reads[1].error = E_FAIL;
  StoreReads(capture, reads, kNow);
  EXPECT_EQ(Newest(capture, 0).value, 5);
  EXPECT_TRUE(Newest(capture, 1).Bad());
  // A failed read becomes a bad sample but does not add to Unsampled.
  EXPECT_EQ(capture.Unsampled, 0u);
}

// Charts and their captures share one index, because AddChart appends to both lists in the same
// order.
class SamplerTest : public ::testing::Test {
 protected:
  // A chart with `tags` tags and its rings.
  TChartInfo& AddChart(const std::string& name, std::int32_t refresh, int tags,
                       std::int32_t samples = 100) {
    TChartSettings s;
    s.Name = name;
    s.RefreshRate = refresh;
    s.SampleCount = samples;
    TChartInfo& c = *charts_.GetChart(charts_.AddChart(s));
    // Deliver's handles are these tags' positions plus one.
    for (int j = 0; j < tags; ++j) c.AddTag(name + ".Normal_Tags.t" + std::to_string(j));
    auto capture = std::make_shared<TChartCapture>();
    capture->Buffer.SetSize(static_cast<std::size_t>(tags), static_cast<std::size_t>(samples));
    captures_.push_back(capture);
    return c;
  }
  void Deliver(std::size_t chart, OPCHANDLE handle, com::Variant value,
               WORD quality = OPC_QUALITY_GOOD) {
    client::DataChange change;
    change.items.push_back(Item(handle, std::move(value), quality));
    StoreDataChange(*captures_[chart], change, clock_.Now());
  }
  // Ticks every 500 ms for `ms` milliseconds.
  std::vector<TTickResult> Run(std::uint32_t ms) {
    std::vector<TTickResult> results;
    // Run(4000) gives 8 ticks, each advancing the manual clock by 500 ms before the sampler runs.
    for (std::uint32_t t = 0; t < ms; t += 500) {
      clock_.Advance(500);
      results.push_back(sampler_.Tick(captures_));
    }
    return results;
  }

  ManualClock clock_{100000, kNow};
  TCharts charts_;
  std::vector<std::shared_ptr<TChartCapture>> captures_;
  // Declared after charts_ and clock_, so both already exist when the sampler is built from them.
  TSampler sampler_{charts_, clock_};
};

TEST_F(SamplerTest, EachChartSamplesOncePerRefreshPeriodOnTheTicks) {
  TChartInfo& fast = AddChart("fast", 1000, 1);
  TChartInfo& odd = AddChart("odd", 750, 1);
  TChartInfo& slow = AddChart("slow", 2000, 1);
  // Every chart samples once here at t = 0, which is the "1 +" in the counts below.
  sampler_.Tick(captures_);  // the first tick samples every chart
  Run(4000);
  EXPECT_EQ(fast.SampleCounter, 1 + 4);
  // Ticks fall at 500, 1000, and so on; 750 ms first comes due at the 1000 tick, so the chart
  // samples at 1000, 2000, 3000 and 4000.
  EXPECT_EQ(odd.SampleCounter, 1 + 4) << "750 ms samples on the tick after: every 1000 ms";
  // A 2000 ms chart samples at 2000 and 4000 only.
  EXPECT_EQ(slow.SampleCounter, 1 + 2);
  EXPECT_EQ(fast.TimeSeries.Count(), 5u);
}

TEST_F(SamplerTest, TheTickCounterWrappingNeitherStopsNorHurriesAChart) {
  // The tick starts 1200 ms before the 32-bit counter wraps, so the wrap happens during the run.
  clock_.SetTick(0xFFFFFFFFu - 1200);
  TChartInfo& c = AddChart("c", 1000, 1);
  sampler_.Tick(captures_);
  Run(4000);
  EXPECT_EQ(c.SampleCounter, 1 + 4);
}

TEST_F(SamplerTest, NewestValueWinsAndAnUnchangedTagRepeatsIt) {
  TChartInfo& c = AddChart("c", 1000, 2);
  Deliver(0, 1, com::Variant::Int32(1));
  Deliver(0, 1, com::Variant::Int32(2));
  // Quality 0xC1 is not good, so tag 1 plots y 0 with the label "BAD".
  Deliver(0, 2, com::Variant::Int32(7), 0xC1);
  sampler_.Tick(captures_);
  // Four ticks give samples at 1000 and 2000; with no new data, tag 0 repeats 2, and x is the
  // sample number 2.
  Run(2000);
  const TSeries& a = c.GetTag(0)->ValueSeries;
  const TSeries& b = c.GetTag(1)->ValueSeries;
  ASSERT_EQ(a.Count(), 3u);
  EXPECT_EQ(a.Point(0).y, 2);
  EXPECT_EQ(a.Point(2).y, 2);
  EXPECT_EQ(a.Point(2).x, 2);
  EXPECT_EQ(a.Point(0).label, c.TimeSeries.Point(0).label);
  EXPECT_EQ(b.Point(0).y, 0);
  EXPECT_EQ(b.Point(0).label, "BAD");
}

TEST_F(SamplerTest, InactiveChartsAreNotSampled) {
  TChartInfo& c = AddChart("c", 1000, 1);
  c.Active = false;
  // With Active false, even the first tick takes no sample.
  Run(3000);
  EXPECT_EQ(c.SampleCounter, 0);
  EXPECT_EQ(c.TimeSeries.Count(), 0u);
}

TEST_F(SamplerTest, LinesKeepAtMostSampleCountPoints) {
  TChartInfo& c = AddChart("c", 1000, 1, 10);
  // Sixty ticks give 30 samples; only the newest 10 stay in each line, so the last point's x is
  // 29, the 30th sample.
  Run(30000);
  EXPECT_EQ(c.SampleCounter, 30);
  EXPECT_EQ(c.GetTag(0)->ValueSeries.Count(), 10u);
  EXPECT_EQ(c.TimeSeries.Count(), 10u);
  EXPECT_EQ(c.GetTag(0)->ValueSeries.Point(9).x, 29);
}

TEST_F(SamplerTest, SelectedChartGivesTheLiveRowsWhenDue) {
  AddChart("a", 1000, 1);
  AddChart("b", 1000, 2);
  ASSERT_TRUE(charts_.Select("b"));
  Deliver(1, 1, com::Variant::Double(1.5));
  // An out-of-service quality appears in the live row as "BAD READ" instead of the value.
  Deliver(1, 2, com::Variant::Int32(3), OPC_QUALITY_OUT_OF_SERVICE);
  const TTickResult first = sampler_.Tick(captures_);
  ASSERT_TRUE(first.selectedDue);
  ASSERT_EQ(first.live.size(), 2u);
  EXPECT_EQ(first.live[0].lastValue, "1.5");
  EXPECT_EQ(first.live[0].lastUpdate, "12:00:00");
  EXPECT_EQ(first.live[1].lastValue, "BAD READ");
  clock_.Advance(500);
  // Only 500 ms have passed, so the 1000 ms chart is not yet due again.
  EXPECT_FALSE(sampler_.Tick(captures_).selectedDue);
  // The tick holds the selection only while it builds the rows.
  EXPECT_FALSE(charts_.SelectionBusy());
}

TEST_F(SamplerTest, AFailingChartIsReportedOnceAndTheOthersGoOn) {
  TChartInfo& bad = AddChart("bad", 1000, 1);
  TChartInfo& good = AddChart("good", 1000, 1);
  Deliver(0, 1, com::Variant::Text(std::string_view("text")));
  Deliver(1, 1, com::Variant::Int32(5));
  // newFailures lists chart indices, and a chart's failure is reported on the first tick it
  // happens.
  EXPECT_EQ(sampler_.Tick(captures_).newFailures, std::vector<std::int32_t>{0});
  Deliver(0, 1, com::Variant::Text(std::string_view("text")));
  // Another text for the same chart is not reported again on any of the 6 following ticks.
  for (const TTickResult& r : Run(3000)) EXPECT_TRUE(r.newFailures.empty());
  EXPECT_EQ(good.SampleCounter, 4);
  EXPECT_EQ(good.GetTag(0)->ValueSeries.Point(3).y, 5);
  // The failing chart still samples on schedule, and its points are marked "BAD".
  EXPECT_EQ(bad.SampleCounter, 4);
  EXPECT_EQ(bad.GetTag(0)->ValueSeries.Point(3).label, "BAD");
}

// Only the shown chart's function lines follow each sample; the others are computed when their
// view is applied.
TEST_F(SamplerTest, TheShownChartsSumAndAverageLinesFollowEachSample) {
  TChartInfo& shown = AddChart("shown", 1000, 2);
  TChartInfo& hidden = AddChart("hidden", 1000, 2);
  for (TChartInfo* c : {&shown, &hidden}) {
    // A period of 2 makes tag 0's average line gain one point for every two samples.
    c->GetTag(0)->AverageSeries.Period = 2;
    ApplyView(*c, kViewTagSum);
  }
  ASSERT_TRUE(charts_.Select("shown"));
  for (std::size_t chart : {0u, 1u}) {
    Deliver(chart, 1, com::Variant::Int32(2));
    Deliver(chart, 2, com::Variant::Int32(3));
  }
  sampler_.Tick(captures_);
  Run(2000);
  ASSERT_EQ(shown.SumSeries.Count(), 3u);
  // The sum of the tag values 2 and 3 is 5.
  EXPECT_EQ(shown.SumSeries.Point(2).y, 5);
  // The hidden chart's sum waits until ApplyView recalculates it from the three samples it has
  // stored.
  EXPECT_EQ(hidden.SumSeries.Count(), 0u);
  ApplyView(hidden, kViewTagSum);
  EXPECT_EQ(hidden.SumSeries.Count(), 3u);

  ApplyView(shown, kViewFirstTag);
  // Two more ticks add the fourth sample at 3000 ms while the first-tag view is shown.
  Run(1000);
  ASSERT_EQ(shown.GetTag(0)->AverageSeries.Count(), 2u) << "4 points, 2 per average point";
  EXPECT_EQ(shown.GetTag(0)->AverageSeries.Point(1).y, 2);
}

TEST(MarkPause, FiftyNullPointsContinueEachLine) {
  TCharts charts;
  TChartSettings s;
  s.Name = "c";
  TChartInfo& c = *charts.GetChart(charts.AddChart(s));
  c.AddTag("a");
  c.AddTag("b");
  // Tag 0 holds three points (x 0 to 2), matching SampleCounter 3, while tag 1 holds none.
  for (int i = 0; i < 3; ++i) c.GetTag(0)->ValueSeries.Add(i, 1, "t");
  c.SampleCounter = 3;
  c.TimeSeries.Add(0, 0, "t");
  MarkPause(charts);
  const TSeries& a = c.GetTag(0)->ValueSeries;
  // Each line gains 50 null points whose x continues from SampleCounter: 3 to 52 for tag 0.
  ASSERT_EQ(a.Count(), 53u);
  EXPECT_TRUE(a.Point(3).null);
  EXPECT_EQ(a.Point(3).x, 3);
  EXPECT_EQ(a.Point(52).x, 52);
  EXPECT_EQ(a.Point(52).label, "NOT AVAILABLE");
  // An empty line gains the same 50 points.
  EXPECT_EQ(c.GetTag(1)->ValueSeries.Count(), 50u);
  EXPECT_EQ(c.SampleCounter, 53);
  // The time axis and the average lines are not extended.
  EXPECT_EQ(c.TimeSeries.Count(), 1u);
  EXPECT_EQ(c.GetTag(0)->AverageSeries.Count(), 0u);
}

}  // namespace
}  // namespace vanta::viewer
