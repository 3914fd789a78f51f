// The export of captured data: every chart's points as comma-separated text, the form a
// spreadsheet opens. One block per chart: its name, a header of the tags' display names, then one
// row per point position with the first tag's label as the time column.
#pragma once

#include <string>
#include <vector>

#include "viewer/ClientStructures.h"

namespace vanta::viewer {

// The lines of the export, without line ends.
std::vector<std::string> ExportLines(const TCharts& charts);
// The lines joined with CR LF, each line ended.
std::string ExportText(const TCharts& charts);

}  // namespace vanta::viewer
