// The views of a chart: which lines the chart view shows and which function lines get their
// sources. Only the function lines of the applied view have sources, so only they are recomputed
// at each sample; applying a view recomputes its lines at once.
#pragma once

#include <string>
#include <vector>

#include "viewer/ClientStructures.h"

namespace vanta::viewer {

inline constexpr int kViewAll = 0;
inline constexpr int kViewAllAverage = 1;
inline constexpr int kViewTagSum = 2;
inline constexpr int kViewFirstTag = 3;  // 3 + j: tag j alone with its average

// The entries of the view list: the three fixed ones, then each tag's display name.
std::vector<std::string> ViewEntries(const TChartInfo& chart);

// Sets the sources of the chart's function lines for view `index` (an index past the last tag
// shows nothing), recomputes them and returns the lines to show, in drawing order. Sets the
// average lines' pens as the view draws them.
std::vector<TSeries*> ApplyView(TChartInfo& chart, int index);

}  // namespace vanta::viewer
