#include "viewer/Series.h"

#include <algorithm>

namespace vanta::viewer {

void TSeries::Add(double x, double y, std::string label) {
  points_.push_back({x, y, std::move(label), false});
  ++version_;
}

void TSeries::AddNull(double x, std::string label) {
  points_.push_back({x, 0.0, std::move(label), true});
  ++version_;
}

void TSeries::DeleteFirst() {
  if (points_.empty()) return;
  points_.pop_front();
  ++version_;
}

void TSeries::Clear() {
  points_.clear();
  ++version_;
}

void TSeries::Recalculate() {
  if (Sources.empty()) return;
  if (Function == TFunction::Sum) CalculateSum();
  if (Function == TFunction::Average) CalculateAverage();
}

// For each point index of the longest source, the sum of the sources' values at that index,
// placed at that source point's x. Function points carry no label: nothing shows or exports one
// (the bottom axis takes its labels from the time axis), and copying them at every sample would
// cost more than the sums.
void TSeries::CalculateSum() {
  const TSeries* longest = Sources.front();
  for (const TSeries* s : Sources) {
    if (s->Count() > longest->Count()) longest = s;
  }
  points_.clear();
  for (std::size_t i = 0; i < longest->Count(); ++i) {
    double sum = 0;
    for (const TSeries* s : Sources) {
      if (i < s->Count()) sum += s->Point(i).y;
    }
    points_.push_back({longest->Point(i).x, sum, {}, false});
  }
  ++version_;
}

// One point per complete group of Period source points, at the x of the group's last point; the
// incomplete group at the end waits for its missing points.
void TSeries::CalculateAverage() {
  const TSeries& source = *Sources.front();
  const std::size_t period = static_cast<std::size_t>(std::max(1, Period));
  points_.clear();
  double sum = 0;
  for (std::size_t i = 0; i < source.Count(); ++i) {
    sum += source.Point(i).y;
    if ((i + 1) % period == 0) {
      points_.push_back({source.Point(i).x, sum / static_cast<double>(period), {}, false});
      sum = 0;
    }
  }
  ++version_;
}

}  // namespace vanta::viewer
