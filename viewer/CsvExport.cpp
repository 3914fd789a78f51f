#include "viewer/CsvExport.h"

#include "viewer/Formats.h"
#include "viewer/ItemNames.h"

namespace vanta::viewer {

namespace {

// Row r of a chart: the first tag's label, then each tag's value or an empty field; false when
// no tag has a point r (the row is written all the same and ends the chart).
bool ChartRow(const TChartInfo& chart, std::size_t r, std::string& line) {
  bool any = false;
  for (const auto& tag : chart.Tags()) {
    const TSeries& s = tag->ValueSeries;
    if (r < s.Count()) {
      if (line.empty()) line = s.Point(r).label + ",";
      line += NumberText(s.Point(r).y) + ",";
      any = true;
    } else {
      line += ",";
    }
  }
  return any;
}

}  // namespace

std::vector<std::string> ExportLines(const TCharts& charts) {
  std::vector<std::string> lines = {"CHART DATA"};
  for (std::int32_t c = 0; c < charts.Count(); ++c) {
    const TChartInfo& chart = *charts.GetChart(c);
    lines.push_back(chart.Name);
    std::string header = "TimeStamp,";
    for (const auto& tag : chart.Tags()) header += TagDisplayName(tag->ItemID) + ",";
    lines.push_back(header);
    for (std::size_t r = 0;; ++r) {
      std::string line;
      const bool any = ChartRow(chart, r, line);
      lines.push_back(line);
      if (!any) break;
    }
  }
  return lines;
}

std::string ExportText(const TCharts& charts) {
  std::string text;
  for (const std::string& line : ExportLines(charts)) text += line + "\r\n";
  return text;
}

}  // namespace vanta::viewer
