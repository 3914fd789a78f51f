/*
 * Keeps the viewer's profile. Charts and tags are held through unique_ptr, so the Sources pointers
 * between a record's own lines stay valid as the vectors grow. TCharts keeps every chart's Index
 * equal to its position and guards the selected chart with a busy flag. It saves and loads through
 * the profile encoder, replacing its contents only after a full decode.
 */
#include "viewer/ClientStructures.h"

#include <algorithm>

#include "viewer/ItemNames.h"
#include "viewer/ProfileFile.h"

namespace vanta::viewer {

namespace {

// PaletteColor cycles through these 15 colours in order.
constexpr TColor kPalette[] = {
    Rgb(0, 128, 0),   Rgb(128, 128, 0), Rgb(0, 0, 128),     Rgb(128, 0, 128), Rgb(0, 128, 128),
    Rgb(0, 0, 0),     Rgb(128, 0, 0),   Rgb(128, 128, 128), Rgb(192, 192, 192), Rgb(255, 0, 0),
    Rgb(0, 255, 0),   Rgb(255, 255, 0), Rgb(0, 0, 255),     Rgb(255, 0, 255), Rgb(0, 255, 255),
};

constexpr int kTagPenWidth = 2;
constexpr int kAveragePeriod = 50;

// Truncates to kMaxText bytes, the most a counted profile text holds.
std::string Cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

// Both lines take the tag's colour; the average is dash-dot over 50 points.
void StyleTag(TChartItemInfo& tag, TColor color) {
  const std::string name = TagDisplayName(tag.ItemID);
  tag.ValueSeries.Title = name;
  tag.ValueSeries.Color = color;
  tag.ValueSeries.PenWidth = kTagPenWidth;
  tag.ValueSeries.Style = TPenStyle::Solid;
  tag.AverageSeries.Title = "Average - " + name;
  tag.AverageSeries.Color = color;
  tag.AverageSeries.PenWidth = kTagPenWidth;
  tag.AverageSeries.Style = TPenStyle::DashDot;
  tag.AverageSeries.Period = kAveragePeriod;
}

}  // namespace

// For example, position 15 wraps back to the first colour.
TColor PaletteColor(std::size_t position) { return kPalette[position % std::size(kPalette)]; }

// The ID is cut before AddTag compares it, so IDs that differ only after 255 bytes count as the
// same tag.
TChartItemInfo::TChartItemInfo(std::string itemId) : ItemID(Cut(std::move(itemId))) {
  AverageSeries.Function = TFunction::Average;
  // Points at this record's own value line; this is why copying is deleted.
  AverageSeries.Sources = {&ValueSeries};
}

TChartInfo::TChartInfo(const TChartSettings& settings) {
  Update(settings);
  SumSeries.Title = "Chart Tag Sum";
  SumSeries.Color = Rgb(255, 0, 0);
  SumSeries.PenWidth = 2;
  SumSeries.Function = TFunction::Sum;
  AverageSumSeries.Title = "Chart Average Tag Sum";
  AverageSumSeries.Color = Rgb(0, 0, 255);
  AverageSumSeries.PenWidth = 2;
  AverageSumSeries.Style = TPenStyle::DashDot;
  AverageSumSeries.Function = TFunction::Average;
  AverageSumSeries.Period = kAveragePeriod;
  AverageSumSeries.Sources = {&SumSeries};
  // LinePenVisible false keeps the time line out of SetLines: it only feeds the bottom labels.
  TimeSeries.Color = Rgb(128, 128, 128);
  TimeSeries.Style = TPenStyle::Dot;
  TimeSeries.LinePenVisible = false;
  TimeSeries.ShowInLegend = false;
}

TChartItemInfo* TChartInfo::GetTag(std::int32_t index) const {
  if (index < 0 || index >= static_cast<std::int32_t>(tags_.size())) return nullptr;
  return tags_[static_cast<std::size_t>(index)].get();
}

std::int32_t TChartInfo::AddTag(const std::string& itemId) {
  // Built first so that the duplicate check compares cut IDs.
  auto tag = std::make_unique<TChartItemInfo>(itemId);
  for (const auto& t : tags_) {
    if (t->ItemID == tag->ItemID) return -1;
  }
  for (const auto& t : tags_) {
    // Earlier tags' lines and the counter restart so that every tag starts together; TimeSeries is
    // left as it is.
    t->ValueSeries.Clear();
    t->AverageSeries.Clear();
  }
  SampleCounter = 0;
  // tags_.size() is the new tag's position, and it sets the colour.
  StyleTag(*tag, PaletteColor(tags_.size()));
  tags_.push_back(std::move(tag));
  TagCount = static_cast<std::int32_t>(tags_.size());
  return TagCount - 1;
}

void TChartInfo::DeleteTag(std::int32_t index) {
  if (GetTag(index) == nullptr) return;
  // The sum line must never point at a line that is gone.
  SumSeries.Sources.clear();
  tags_.erase(tags_.begin() + index);
  TagCount = static_cast<std::int32_t>(tags_.size());
}

void TChartInfo::Update(const TChartSettings& s) {
  Name = Cut(s.Name);
  RefreshRate = s.RefreshRate;
  SampleCount = s.SampleCount;
  WindowSamples = s.WindowSamples;
  Active = s.Active;
  Asynchronous = s.Asynchronous;
  HorizAuto = s.HorizAuto;
  VertAuto = s.VertAuto;
  VertMin = s.VertMin;
  VertMax = s.VertMax;
  HorizMin = s.HorizMin;
  HorizMax = s.HorizMax;
  VertLabel = Cut(s.VertLabel);
  HorizLabel = Cut(s.HorizLabel);
}

TChartSettings TChartInfo::Settings() const {
  return {Name,     RefreshRate, SampleCount, WindowSamples, Active,  Asynchronous, HorizAuto,
          VertAuto, VertMin,     VertMax,     HorizMin,      HorizMax, VertLabel,   HorizLabel};
}

void TChartInfo::ClearSamples() {
  for (const auto& t : tags_) {
    t->ValueSeries.Clear();
    t->AverageSeries.Clear();
  }
  SampleCounter = 0;
  TimeSeries.Clear();
}

std::int32_t TCharts::AddChart(const TChartSettings& settings) {
  auto chart = std::make_unique<TChartInfo>(settings);
  // Index equals the chart's position; DeleteChart renumbers to keep it so.
  chart->Index = Count();
  charts_.push_back(std::move(chart));
  return Count() - 1;
}

void TCharts::DeleteChart(std::int32_t index) {
  TChartInfo* chart = GetChart(index);
  if (chart == nullptr) return;
  // The selection is dropped before the chart it points at is destroyed.
  if (chart == selected_) selected_ = nullptr;
  charts_.erase(charts_.begin() + index);
  // Charts after the deleted one move down by one and are renumbered.
  for (std::int32_t i = index; i < Count(); ++i) charts_[static_cast<std::size_t>(i)]->Index = i;
}

TChartInfo* TCharts::GetChart(std::int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return charts_[static_cast<std::size_t>(index)].get();
}

bool TCharts::NameTaken(const std::string& name, const TChartInfo* except) const {
  return std::any_of(charts_.begin(), charts_.end(), [&](const auto& c) {
    return c.get() != except && c->Name == name;
  });
}

TChartInfo* TCharts::LockSelected() {
  // The busy flag is set only when there is a selection.
  if (selected_ != nullptr) busy_ = true;
  return selected_;
}

bool TCharts::Select(const std::string& name) {
  // While busy the selection cannot change, not even to none.
  if (busy_) return false;
  if (name.empty()) {
    selected_ = nullptr;
    return true;
  }
  for (const auto& c : charts_) {
    if (c->Name == name) {
      selected_ = c.get();
      return true;
    }
  }
  return false;
}

bool TCharts::AnyChartHasSamples() const {
  return std::any_of(charts_.begin(), charts_.end(),
                     [](const auto& c) { return c->SampleCounter != 0; });
}

bool TCharts::SaveToFile(const std::string& path, std::string& reason) const {
  const std::vector<std::uint8_t> content = EncodeProfile(*this);
  if (content.empty()) {
    reason = "the profile is larger than a profile file may hold";
    return false;
  }
  return WriteProfileContent(path, content, reason);
}

bool TCharts::LoadFromFile(const std::string& path, std::string& reason) {
  std::vector<std::uint8_t> content;
  if (!ReadProfileContent(path, content, reason)) return false;
  // A separate profile leaves this one unchanged when decoding fails. Clear first gives it the
  // default alarm settings.
  TCharts loaded;
  loaded.Clear();
  if (!DecodeProfile(content, loaded, reason)) return false;
  // Clear also drops the selection and the busy flag, so the loaded profile starts with no
  // selection.
  Clear();
  charts_ = std::move(loaded.charts_);
  Alarms = loaded.Alarms;
  return true;
}

void TCharts::Clear() {
  selected_ = nullptr;
  busy_ = false;
  charts_.clear();
  Alarms = TAlarmSettings{};
  // The wait defaults to 1 s here, not the struct's 0.
  Alarms.AlarmWaitSeconds = 1;
}

}  // namespace vanta::viewer
