// The CSV export of captured points.
#include <gtest/gtest.h>

#include "viewer/Capture.h"
#include "viewer/CsvExport.h"

namespace vanta::viewer {
namespace {

TChartInfo& Chart(TCharts& charts, const std::string& name) {
  // Only the name is set; the charts share the list passed in.
  TChartSettings s;
  s.Name = name;
  return *charts.GetChart(charts.AddChart(s));
}

TEST(Export, AChartWithoutTagsWritesItsNameHeaderAndOneEmptyLine) {
  TCharts charts;
  Chart(charts, "empty");
  // Lines end in CRLF, and each field, header included, is followed by a comma; a chart with no
  // tags still ends with an empty row.
  EXPECT_EQ(ExportText(charts), "CHART DATA\r\nempty\r\nTimeStamp,\r\n\r\n");
}

TEST(Export, RowsFollowTheFirstTagsLabelsAndEndAfterTheFirstEmptyRow) {
  TCharts charts;
  TChartInfo& c = Chart(charts, "two");
  c.AddTag("d.Normal_Tags.a");
  c.AddTag("d.Special_Tags.b");
  TSeries& a = c.GetTag(0)->ValueSeries;
  TSeries& b = c.GetTag(1)->ValueSeries;
  a.Add(0, 1.5, "2026-12-13 08:00:00");
  a.Add(1, 0, "BAD");
  b.Add(0, 1888944394, "2026-12-13 08:00:00");
  b.Add(1, 12345678.125, "x");
  b.Add(2, 3, "y");
  // Rows follow the first tag's points and take its labels; the values print without exponents,
  // such as 1888944394 and 12345678.125.
  EXPECT_EQ(ExportLines(charts),
            (std::vector<std::string>{"CHART DATA", "two", "TimeStamp,[d] - a,[d] - b,",
                                      "2026-12-13 08:00:00,1.5,1888944394,", "BAD,0,12345678.125,",
                                      // the first tag has no point: the time column is empty
                                      // and the other values follow
                                      ",3,", ",,"}));
}

TEST(Export, ARestartWithoutCleaningShowsFiftyNotAvailableRows) {
  TCharts charts;
  TChartInfo& c = Chart(charts, "c");
  c.AddTag("a");
  c.GetTag(0)->ValueSeries.Add(0, 4, "before");
  MarkPause(charts);
  c.GetTag(0)->ValueSeries.Add(51, 5, "after");
  const std::vector<std::string> lines = ExportLines(charts);
  // Three header lines, the "before" row, 50 pause rows, the "after" row and the closing row make
  // 56.
  ASSERT_EQ(lines.size(), 3u + 1 + 50 + 1 + 1);
  EXPECT_EQ(lines[3], "before,4,");
  // Null pause points are written as 0 under the "NOT AVAILABLE" label.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("NOT AVAILABLE,0,")), 50);
  EXPECT_EQ(lines[54], "after,5,");
}

TEST(Export, ChartsFollowInListOrder) {
  TCharts charts;
  Chart(charts, "first");
  Chart(charts, "second").AddTag("x");
  // "CHART DATA" appears once; each chart then writes its name, its header, its rows and its
  // closing row.
  EXPECT_EQ(ExportText(charts),
            "CHART DATA\r\nfirst\r\nTimeStamp,\r\n\r\nsecond\r\nTimeStamp,x,\r\n,\r\n");
}

}  // namespace
}  // namespace vanta::viewer
