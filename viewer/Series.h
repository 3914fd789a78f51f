// A line of a chart as data: what the viewer keeps of each value, average, sum and time-axis line
// whatever draws it. Function lines (sum, average) compute their points from source lines; the
// window only shows some lines at a time and recomputes the ones it shows (see Views.h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vanta::viewer {

// Colours are 0x00BBGGRR, the form the profile file stores.
using TColor = std::uint32_t;
constexpr TColor Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr std::uint8_t Red(TColor c) { return c & 0xFF; }
constexpr std::uint8_t Green(TColor c) { return (c >> 8) & 0xFF; }
constexpr std::uint8_t Blue(TColor c) { return (c >> 16) & 0xFF; }

// The profile file stores the style as this number.
enum class TPenStyle : std::uint8_t { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4 };

struct TPoint {
  double x = 0;
  double y = 0;
  std::string label;
  bool null = false;  // kept (it takes an x position and a label) but not drawn
};

enum class TFunction { None, Sum, Average };

class TSeries {
 public:
  std::string Title;
  TColor Color = 0;
  int PenWidth = 1;
  TPenStyle Style = TPenStyle::Solid;
  bool LinePenVisible = true;
  bool ShowInLegend = true;
  bool Active = true;  // shown when the view holds it (the live list's check box)

  // Function lines: Sum adds the sources point by point (period 1), Average takes the mean of
  // each successive group of Period points of its one source.
  TFunction Function = TFunction::None;
  int Period = 1;
  std::vector<const TSeries*> Sources;

  void Add(double x, double y, std::string label);
  void AddNull(double x, std::string label);
  void DeleteFirst();
  void Clear();
  std::size_t Count() const { return points_.size(); }
  const TPoint& Point(std::size_t i) const { return points_[i]; }
  const std::deque<TPoint>& Points() const { return points_; }

  // Recomputes a function line from its sources; nothing for a plain line or one without sources.
  void Recalculate();
  bool HasSources() const { return !Sources.empty(); }

  // Changes with every change of the points, so that a drawing can tell whether it is current.
  std::uint64_t Version() const { return version_; }

 private:
  void CalculateSum();
  void CalculateAverage();

  std::deque<TPoint> points_;
  std::uint64_t version_ = 0;
};

}  // namespace vanta::viewer
