// The chart profile model: charts, tags, selection, palette, display names and views.
#include <gtest/gtest.h>

#include "viewer/ClientStructures.h"
#include "viewer/ItemNames.h"
#include "viewer/Views.h"

namespace vanta::viewer {
namespace {

TChartSettings Named(const std::string& name) {
  // Every other setting stays at its default.
  TChartSettings s;
  s.Name = name;
  return s;
}

TEST(TagDisplayName, NamesTagsByTheirDevice) {
  const struct {
    const char* id;
    const char* shown;
  } cases[] = {
      {"127-0-0-2.Normal_Tags.sysUpTime", "[127-0-0-2] - sysUpTime"},
      {"127-0-0-2.Special_Tags.Link1_Utilization", "[127-0-0-2] - Link1_Utilization"},
      // Both markers: split at "Special_Tags.", whichever comes first.
      {"dev.Normal_Tags.x.Special_Tags.y", "[dev.Normal_Tags.x] - y"},
      {"127-0-0-2.ResponseTime", "127-0-0-2.ResponseTime"},
      {"ServerDataFlow", "ServerDataFlow"},
      {"Normal_Tags.x", "[] - x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TagDisplayName(c.id), c.shown) << c.id;
}

TEST(ItemIdOfPath, JoinsBelowTheRootAndCutsTo255) {
  EXPECT_EQ(ItemIdOfPath({"127-0-0-2", "Normal_Tags", "sysUpTime"}), "127-0-0-2.Normal_Tags.sysUpTime");
  // 200 + 1 + 100 = 301 characters are cut to 255: the 200 'a', the dot and 54 'b'.
  const std::string id = ItemIdOfPath({std::string(200, 'a'), std::string(100, 'b')});
  EXPECT_EQ(id.size(), 255u);
  EXPECT_EQ(id, std::string(200, 'a') + "." + std::string(54, 'b'));
}

TEST(TChartInfo, NewChartHasTheDefaults) {
  TCharts charts;
  TChartInfo& c = *charts.GetChart(charts.AddChart(Named("A")));
  EXPECT_EQ(c.RefreshRate, 1000);
  EXPECT_EQ(c.SampleCount, 3600);
  EXPECT_EQ(c.WindowSamples, 1800);
  EXPECT_TRUE(c.Asynchronous && c.Active && c.HorizAuto && c.VertAuto);
  EXPECT_EQ(c.VertLabel, "Value");
  EXPECT_EQ(c.HorizLabel, "Time");
  EXPECT_EQ(c.View, TView3D{});
  EXPECT_EQ(c.View.Elevation, 360);
  EXPECT_EQ(c.SumSeries.Title, "Chart Tag Sum");
  EXPECT_EQ(c.SumSeries.Color, Rgb(255, 0, 0));
  EXPECT_EQ(c.AverageSumSeries.Style, TPenStyle::DashDot);
  EXPECT_EQ(c.AverageSumSeries.Period, 50);
  EXPECT_FALSE(c.TimeSeries.ShowInLegend);
  EXPECT_FALSE(c.TimeSeries.LinePenVisible);
}

TEST(TChartInfo, AddTagRefusesDuplicatesAndRestartsEveryLine) {
  TCharts charts;
  TChartInfo& c = *charts.GetChart(charts.AddChart(Named("A")));
  // AddTag returns the new tag's index, or -1 for an id the chart already holds.
  ASSERT_EQ(c.AddTag("d.Normal_Tags.a"), 0);
  c.GetTag(0)->ValueSeries.Add(0, 5, "t");
  c.GetTag(0)->AverageSeries.Add(0, 5, "t");
  c.TimeSeries.Add(0, 0, "t");
  c.SampleCounter = 1;

  EXPECT_EQ(c.AddTag("d.Normal_Tags.a"), -1);
  EXPECT_EQ(c.GetTag(0)->ValueSeries.Count(), 1u) << "a refused tag changes nothing";
  // Adding a tag sets SampleCounter back to 0 and empties every tag's value and average lines, but
  // not TimeSeries.
  ASSERT_EQ(c.AddTag("d.Normal_Tags.b"), 1);
  EXPECT_EQ(c.TagCount, 2);
  EXPECT_EQ(c.SampleCounter, 0);
  EXPECT_EQ(c.GetTag(0)->ValueSeries.Count(), 0u);
  EXPECT_EQ(c.GetTag(0)->AverageSeries.Count(), 0u);
  EXPECT_EQ(c.TimeSeries.Count(), 1u) << "the time axis keeps its points";

  const TChartItemInfo& b = *c.GetTag(1);
  // Titles come from TagDisplayName; the average line adds an "Average - " prefix and shares the
  // value line's colour.
  EXPECT_EQ(b.ValueSeries.Title, "[d] - b");
  EXPECT_EQ(b.AverageSeries.Title, "Average - [d] - b");
  EXPECT_EQ(b.ValueSeries.PenWidth, 2);
  EXPECT_EQ(b.AverageSeries.Style, TPenStyle::DashDot);
  EXPECT_EQ(b.AverageSeries.Period, 50);
  EXPECT_EQ(b.ValueSeries.Color, Rgb(128, 128, 0));
  EXPECT_EQ(b.AverageSeries.Color, b.ValueSeries.Color);
  EXPECT_FALSE(b.AlarmEnabled);
  // Out-of-range indices on either side return nullptr.
  EXPECT_EQ(c.GetTag(2), nullptr);
  EXPECT_EQ(c.GetTag(-1), nullptr);
}

TEST(TChartInfo, SixteenthTagTakesTheFirstColourAgain) {
  TCharts charts;
  TChartInfo& c = *charts.GetChart(charts.AddChart(Named("A")));
  for (int i = 0; i < 16; ++i) ASSERT_EQ(c.AddTag("t" + std::to_string(i)), i);
  EXPECT_EQ(c.GetTag(0)->ValueSeries.Color, Rgb(0, 128, 0));
  EXPECT_EQ(c.GetTag(14)->ValueSeries.Color, Rgb(0, 255, 255));
  // The sixteenth tag (index 15) takes tag 0's colour again.
  EXPECT_EQ(c.GetTag(15)->ValueSeries.Color, c.GetTag(0)->ValueSeries.Color);
}

TEST(TChartInfo, DeleteTagClosesTheGap) {
  TCharts charts;
  TChartInfo& c = *charts.GetChart(charts.AddChart(Named("A")));
  for (const char* id : {"a", "b", "c"}) c.AddTag(id);
  // Deleting index 2 first keeps index 0 pointing at "a"; later tags shift down after each delete.
  c.DeleteTag(2);
  c.DeleteTag(0);
  ASSERT_EQ(c.TagCount, 1);
  EXPECT_EQ(c.GetTag(0)->ItemID, "b");
}

TEST(TCharts, DeleteChartRenumbersAndDropsTheSelection) {
  TCharts charts;
  for (const char* n : {"A", "B", "C"}) charts.AddChart(Named(n));
  ASSERT_TRUE(charts.Select("A"));
  // Deleting the selected chart drops the selection, and the remaining charts' Index fields are
  // renumbered from 0.
  charts.DeleteChart(0);
  EXPECT_FALSE(charts.HasSelection());
  ASSERT_EQ(charts.Count(), 2);
  EXPECT_EQ(charts.GetChart(0)->Name, "B");
  EXPECT_EQ(charts.GetChart(0)->Index, 0);
  EXPECT_EQ(charts.GetChart(1)->Index, 1);
  EXPECT_EQ(charts.GetChart(2), nullptr);
}

TEST(TCharts, NamesDifferingInCaseAreDifferentAndAChartKeepsItsOwnName) {
  TCharts charts;
  charts.AddChart(Named("Chart"));
  EXPECT_FALSE(charts.NameTaken("chart"));
  EXPECT_TRUE(charts.NameTaken("Chart"));
  // The second argument excludes that chart, so a chart can keep its own name when it is renamed.
  EXPECT_FALSE(charts.NameTaken("Chart", charts.GetChart(0)));
}

TEST(TCharts, SelectionLockRefusesChangesUntilUnlocked) {
  TCharts charts;
  charts.AddChart(Named("A"));
  charts.AddChart(Named("B"));
  // Without a selection, LockSelected returns nullptr and leaves the busy flag clear.
  EXPECT_EQ(charts.LockSelected(), nullptr);
  EXPECT_FALSE(charts.SelectionBusy()) << "no selection: the flag stays clear";
  EXPECT_FALSE(charts.Select("none such"));
  ASSERT_TRUE(charts.Select("A"));
  {
    TSelectionLock lock(charts);
    ASSERT_EQ(lock.Chart(), charts.GetChart(0));
    EXPECT_FALSE(charts.Select("B"));
    // Even clearing the selection is refused while a lock is held.
    EXPECT_FALSE(charts.Select(""));
  }
  {
    TSelectionLock outer(charts);
    { TSelectionLock inner(charts); }
    EXPECT_TRUE(charts.SelectionBusy()) << "an inner holder leaves the outer one's hold";
  }
  EXPECT_TRUE(charts.Select("B"));
  EXPECT_EQ(charts.Selected(), charts.GetChart(1));
  // Selecting the empty name clears the selection once no lock remains.
  EXPECT_TRUE(charts.Select(""));
  EXPECT_FALSE(charts.HasSelection());
}

TEST(TCharts, ClearResetsChartsAndAlarmSettings) {
  TCharts charts;
  charts.AddChart(Named("A"));
  charts.GetChart(0)->SampleCounter = 3;
  EXPECT_TRUE(charts.AnyChartHasSamples());
  charts.Alarms.MailEnabled = true;
  charts.Alarms.SmtpPort = 2525;
  charts.Alarms.SmtpHost = "mail";
  // Clear also puts the alarm settings back to their defaults, such as SMTP port 25 and a 1 s
  // wait.
  charts.Clear();
  EXPECT_EQ(charts.Count(), 0);
  EXPECT_FALSE(charts.AnyChartHasSamples());
  EXPECT_FALSE(charts.Alarms.MailEnabled);
  EXPECT_EQ(charts.Alarms.SmtpPort, 25);
  EXPECT_EQ(charts.Alarms.SmtpHost, "");
  EXPECT_EQ(charts.Alarms.AlarmWaitSeconds, 1);
  EXPECT_FALSE(charts.Alarms.AlarmWaitEnabled);
}

TEST(TSeries, SumAddsSourcesPointByPointAlongTheLongest) {
  TSeries a, b, sum;
  a.Add(0, 1, "t0");
  a.Add(1, 2, "t1");
  b.Add(0, 10, "u0");
  b.Add(1, 20, "u1");
  b.Add(2, 30, "u2");
  sum.Function = TFunction::Sum;
  sum.Sources = {&a, &b};
  sum.Recalculate();
  ASSERT_EQ(sum.Count(), 3u);
  EXPECT_EQ(sum.Point(0).y, 11);
  EXPECT_EQ(sum.Point(1).y, 22);
  // Beyond a's two points, only b contributes: 30 at x 2.
  EXPECT_EQ(sum.Point(2).y, 30);
  EXPECT_EQ(sum.Point(2).x, 2);
}

TEST(TSeries, AverageTakesOnePointPerCompleteGroup) {
  TSeries v, avg;
  for (int i = 0; i < 7; ++i) v.Add(i, i, "t" + std::to_string(i));
  avg.Function = TFunction::Average;
  avg.Period = 3;
  avg.Sources = {&v};
  avg.Recalculate();
  // 7 points with a period of 3 give the groups 0..2 and 3..5; the single point 6 is dropped.
  ASSERT_EQ(avg.Count(), 2u);
  EXPECT_EQ(avg.Point(0).y, 1);
  // Each average point takes the x of its group's last point: (0+1+2)/3 = 1 at x 2.
  EXPECT_EQ(avg.Point(0).x, 2);
  EXPECT_EQ(avg.Point(1).y, 4);
  EXPECT_EQ(avg.Point(1).x, 5);
}

TEST(Views, EachViewShowsItsLinesAndSetsOnlyItsSources) {
  TCharts charts;
  TChartInfo& c = *charts.GetChart(charts.AddChart(Named("A")));
  c.AddTag("d.Normal_Tags.a");
  // Three fixed entries come first, then one per tag by display name; kViewFirstTag + i selects
  // tag i.
  EXPECT_EQ(ViewEntries(c), (std::vector<std::string>{"View All", "View All (Average)",
                                                       "View Tag Sum", "[d] - a"}));
  // One tag: the sum view also shows the time axis.
  EXPECT_EQ(ApplyView(c, kViewTagSum),
            (std::vector<TSeries*>{&c.TimeSeries, &c.SumSeries, &c.AverageSumSeries}));
  c.AddTag("d.Normal_Tags.b");
  TChartItemInfo& a = *c.GetTag(0);
  TChartItemInfo& b = *c.GetTag(1);
  a.ValueSeries.Add(0, 1, "t");
  b.ValueSeries.Add(0, 2, "t");

  // With two tags, the sum view no longer includes the time axis; Sum = 1 + 2 = 3.
  EXPECT_EQ(ApplyView(c, kViewTagSum), (std::vector<TSeries*>{&c.SumSeries, &c.AverageSumSeries}));
  ASSERT_EQ(c.SumSeries.Count(), 1u);
  EXPECT_EQ(c.SumSeries.Point(0).y, 3);
  EXPECT_FALSE(a.AverageSeries.HasSources());

  // Each view gives sources only to the function lines it shows and clears the rest.
  EXPECT_EQ(ApplyView(c, kViewAll), (std::vector<TSeries*>{&a.ValueSeries, &b.ValueSeries}));
  EXPECT_FALSE(c.SumSeries.HasSources());

  EXPECT_EQ(ApplyView(c, kViewAllAverage),
            (std::vector<TSeries*>{&c.TimeSeries, &a.AverageSeries, &b.AverageSeries}));
  EXPECT_TRUE(a.AverageSeries.HasSources());
  // In the all-average view, average lines are drawn solid at width 2, while a single-tag view
  // draws them DashDot at width 1.
  EXPECT_EQ(a.AverageSeries.Style, TPenStyle::Solid);
  EXPECT_EQ(a.AverageSeries.PenWidth, 2);

  EXPECT_EQ(ApplyView(c, kViewFirstTag + 1),
            (std::vector<TSeries*>{&b.ValueSeries, &b.AverageSeries}));
  EXPECT_FALSE(a.AverageSeries.HasSources());
  EXPECT_EQ(b.AverageSeries.Style, TPenStyle::DashDot);
  EXPECT_EQ(b.AverageSeries.PenWidth, 1);
  // An index past the last tag shows nothing.
  EXPECT_TRUE(ApplyView(c, kViewFirstTag + 2).empty());
}

}  // namespace
}  // namespace vanta::viewer
