// The chart profile of the viewer: the charts (TChartInfo) with their settings and tags
// (TChartItemInfo), each tag's value and average lines, each chart's sum, average-of-sum and
// time-axis lines, and the global alarm and e-mail settings. One TCharts is the open profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "viewer/Series.h"

namespace vanta::viewer {

// Texts of the profile are counted single-byte strings of at most this many characters.
inline constexpr std::size_t kMaxText = 255;

// The ranges the chart dialog holds a chart's numbers to.
struct TRange {
  std::int32_t min, max;
};
inline constexpr TRange kRefreshRateRange{1000, 100000};  // ms
inline constexpr TRange kSampleCountRange{10, 604800};
inline constexpr TRange kWindowSamplesRange{10, 86400};

// What the chart dialog edits.
struct TChartSettings {
  std::string Name;
  std::int32_t RefreshRate = 1000;    // ms, 1000..100000
  std::int32_t SampleCount = 3600;    // points kept per line and ring size, 10..604800
  std::int32_t WindowSamples = 1800;  // points per page, 10..86400
  bool Active = true;
  bool Asynchronous = true;
  bool HorizAuto = true;
  bool VertAuto = true;
  std::int32_t VertMin = 0, VertMax = 1000;
  std::int32_t HorizMin = 0, HorizMax = 1000;
  std::string VertLabel = "Value";
  std::string HorizLabel = "Time";
};

// The 3D settings of a chart's view.
struct TView3D {
  bool View3D = false;
  std::int32_t Chart3DPercent = 10;
  std::int32_t Elevation = 360;
  std::int32_t Rotation = 0;
  std::int32_t Zoom = 90;
  std::int32_t HorizOffset = 0;
  std::int32_t VertOffset = 0;
  friend bool operator==(const TView3D&, const TView3D&) = default;
};

// The colour of the tag at `position` (0-based): 15 colours, then again from the first.
TColor PaletteColor(std::size_t position);

class TChartItemInfo {
 public:
  explicit TChartItemInfo(std::string itemId);
  // The average line points at the value line of the same record.
  TChartItemInfo(const TChartItemInfo&) = delete;
  TChartItemInfo& operator=(const TChartItemInfo&) = delete;

  std::string ItemID;
  TSeries ValueSeries;
  TSeries AverageSeries;  // average of ValueSeries
  bool AlarmEnabled = false;
  std::int32_t AlarmThreshold = 0;
  std::int32_t AlarmDeadband = 0;
  bool AlarmLatched = false;
};

class TChartInfo {
 public:
  explicit TChartInfo(const TChartSettings& settings);
  // The average-of-sum line points at the sum line of the same record.
  TChartInfo(const TChartInfo&) = delete;
  TChartInfo& operator=(const TChartInfo&) = delete;

  std::int32_t Index = 0;
  bool Asynchronous = true;
  std::int32_t ViewSelection = 0;
  std::int32_t SampleCounter = 0;
  TView3D View;
  std::string Name;
  std::uint32_t ServerGroupHandle = 0;
  std::uint32_t LastTick = 0;
  std::int32_t TagCount = 0;
  std::int32_t RefreshRate = 1000;
  std::int32_t SampleCount = 3600;
  std::int32_t WindowSamples = 1800;
  bool Active = true;
  bool HorizAuto = true;
  bool VertAuto = true;
  std::int32_t VertMin = 0, VertMax = 1000;
  std::int32_t HorizMin = 0, HorizMax = 1000;
  std::string VertLabel;
  std::string HorizLabel;
  TSeries SumSeries;
  TSeries AverageSumSeries;
  TSeries TimeSeries;

  TChartItemInfo* GetTag(std::int32_t index) const;
  // The new tag's index, or -1 when the chart has a tag with exactly this item ID. Every tag's
  // lines start again (so that all tags of a chart start together); the time axis keeps its
  // points. The new tag's lines get the palette colour of its position.
  std::int32_t AddTag(const std::string& itemId);
  void DeleteTag(std::int32_t index);
  void Update(const TChartSettings& settings);
  TChartSettings Settings() const;
  const std::vector<std::unique_ptr<TChartItemInfo>>& Tags() const { return tags_; }

  // Clears both lines of every tag, the sample counter and the time axis (a new capture that
  // starts clean, a broken connection).
  void ClearSamples();

 private:
  std::vector<std::unique_ptr<TChartItemInfo>> tags_;
};

// Alarm and e-mail settings of the profile.
struct TAlarmSettings {
  std::int32_t AlarmWaitSeconds = 0;
  bool AlarmWaitEnabled = false;
  TDateTime LastAlarmTime = 0;
  bool MailEnabled = false;
  std::string MailSource, MailDestination, SmtpHost;
  std::int32_t SmtpPort = 25;
  std::string SmtpUser, SmtpPassword;
};

class TCharts {
 public:
  TCharts() = default;
  TCharts(const TCharts&) = delete;
  TCharts& operator=(const TCharts&) = delete;

  TAlarmSettings Alarms;

  std::int32_t AddChart(const TChartSettings& settings);
  void DeleteChart(std::int32_t index);
  TChartInfo* GetChart(std::int32_t index) const;
  std::int32_t Count() const { return static_cast<std::int32_t>(charts_.size()); }
  // Whether another chart than `except` (none: any chart) has exactly this name.
  bool NameTaken(const std::string& name, const TChartInfo* except = nullptr) const;

  bool HasSelection() const { return selected_ != nullptr; }
  TChartInfo* Selected() const { return selected_; }
  // The selected chart, marking the selection busy; none (and the flag untouched) without one.
  TChartInfo* LockSelected();
  void Unlock() { busy_ = false; }
  bool SelectionBusy() const { return busy_; }
  // False while the selection is busy; an empty name deselects; otherwise the chart with exactly
  // that name, false when there is none.
  bool Select(const std::string& name);

  bool AnyChartHasSamples() const;

  // Writes the profile file: false (with the reason) on any error.
  bool SaveToFile(const std::string& path, std::string& reason) const;
  // Reads a profile file into a profile of its own and takes its charts and settings only when
  // the whole file was good; otherwise false (with the reason) and this profile stays exactly as
  // it was. A loaded profile has no selection.
  bool LoadFromFile(const std::string& path, std::string& reason);
  // Every chart goes and the alarm and e-mail settings start again (wait 1 s and off, e-mail
  // off, port 25).
  void Clear();

 private:
  std::vector<std::unique_ptr<TChartInfo>> charts_;
  TChartInfo* selected_ = nullptr;
  bool busy_ = false;
};

// Holds the selected chart of a profile for one handler and gives it back at the end. A handler
// that runs while another holds it (a timer tick during a dialog the other handler shows) leaves
// the selection held when it ends.
class TSelectionLock {
 public:
  explicit TSelectionLock(TCharts& charts)
      : charts_(charts), held_(charts.SelectionBusy()), chart_(charts.LockSelected()) {}
  ~TSelectionLock() {
    if (chart_ != nullptr && !held_) charts_.Unlock();
  }
  TSelectionLock(const TSelectionLock&) = delete;
  TSelectionLock& operator=(const TSelectionLock&) = delete;
  TChartInfo* Chart() const { return chart_; }

 private:
  TCharts& charts_;
  bool held_;
  TChartInfo* chart_;
};

}  // namespace vanta::viewer
