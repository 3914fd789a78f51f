/*
 * Builds the view list and switches views. ApplyView first strips the sources from every average
 * line and the sum line, then gives sources only to the lines of the chosen view and recalculates
 * them. Lines outside the view keep their last points, because Recalculate does nothing without
 * sources.
 */
#include "viewer/Views.h"

#include "viewer/ItemNames.h"

namespace vanta::viewer {

namespace {

void DetachSources(TChartInfo& chart) {
  for (const auto& tag : chart.Tags()) tag->AverageSeries.Sources.clear();
  chart.SumSeries.Sources.clear();
}

void AttachAverage(TChartItemInfo& tag, TPenStyle style, int width) {
  // The single source is the tag's own value line, so the average follows that tag alone.
  tag.AverageSeries.Sources = {&tag.ValueSeries};
  tag.AverageSeries.Style = style;
  tag.AverageSeries.PenWidth = width;
  tag.AverageSeries.Recalculate();
}

}  // namespace

std::vector<std::string> ViewEntries(const TChartInfo& chart) {
  std::vector<std::string> entries = {"View All", "View All (Average)", "View Tag Sum"};
  for (const auto& tag : chart.Tags()) entries.push_back(TagDisplayName(tag->ItemID));
  return entries;
}

std::vector<TSeries*> ApplyView(TChartInfo& chart, int index) {
  DetachSources(chart);
  std::vector<TSeries*> shown;
  const auto& tags = chart.Tags();
  if (index == kViewAll) {
    for (const auto& tag : tags) shown.push_back(&tag->ValueSeries);
  } else if (index == kViewAllAverage) {
    shown.push_back(&chart.TimeSeries);
    for (const auto& tag : tags) {
      AttachAverage(*tag, TPenStyle::Solid, 2);
      shown.push_back(&tag->AverageSeries);
    }
  } else if (index == kViewTagSum) {
    if (tags.size() == 1) shown.push_back(&chart.TimeSeries);
    for (const auto& tag : tags) chart.SumSeries.Sources.push_back(&tag->ValueSeries);
    // Recalculate does nothing without sources, so with no tags the sum line would keep its old
    // points; it is cleared instead.
    if (tags.empty()) chart.SumSeries.Clear();
    chart.SumSeries.Recalculate();
    // DetachSources leaves this line's sources as they are. It is recalculated after the sum line,
    // so it reads the new sums if the sum line is its source.
    chart.AverageSumSeries.Recalculate();
    shown.push_back(&chart.SumSeries);
    shown.push_back(&chart.AverageSumSeries);
  } else if (TChartItemInfo* tag = chart.GetTag(index - kViewFirstTag); tag != nullptr) {
    AttachAverage(*tag, TPenStyle::DashDot, 1);
    shown.push_back(&tag->ValueSeries);
    shown.push_back(&tag->AverageSeries);
  }
  return shown;
}

}  // namespace vanta::viewer
