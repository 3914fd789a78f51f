// Capture: how delivered values reach a chart's rings and how the sampling tick turns the newest
// sample of every tag into chart points.
//
// Asynchronous charts get their values from data-change callbacks (StoreDataChange), synchronous
// charts from cache reads the window makes at every tick (ReadCache on the call worker, then
// StoreReads). The tick (TSampler::Tick) runs on the window's thread every 500 ms and samples
// each active chart whose refresh period has passed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/Client.h"
#include "common/Clock.h"
#include "viewer/Alarms.h"
#include "viewer/ClientStructures.h"
#include "viewer/SampleBuffer.h"

namespace vanta::viewer {

// What one chart captures into while it is subscribed.
struct TChartCapture {
  TSampleBuffer Buffer;
  std::vector<OPCHANDLE> ServerHandles;  // synchronous charts: the items' server handles
  // Values that could not be sampled since the chart was last reported, and whether it has been
  // reported already during this capture (the window says so once).
  std::uint32_t Unsampled = 0;
  bool Reported = false;
  // A cache read of this chart is on its way: the next waits for it, so that a gateway that
  // hangs never collects a queue of reads.
  bool ReadPending = false;
};

// Stores the items of a data change, each by its client handle (tag j has handle j + 1); handles
// of no tag are ignored. An item whose good value is no number is stored as bad and counted in
// Unsampled; the other items are stored as usual.
void StoreDataChange(TChartCapture& capture, const client::DataChange& change, TDateTime now);

// One cache read of every item of a synchronous chart (a blocking call: run it on the call
// worker). A failed call gives an entry with its error for every handle.
std::vector<client::ItemValue> ReadCache(IOPCSyncIO& io, const std::vector<OPCHANDLE>& handles);
// Stores the results of ReadCache in tag order; a failed read is a bad sample.
void StoreReads(TChartCapture& capture, const std::vector<client::ItemValue>& reads, TDateTime now);

// The live list's texts for one tag of the selected chart.
struct TLiveValue {
  std::string lastUpdate;
  std::string lastValue;  // "BAD READ" for a bad sample
};

struct TTickResult {
  bool selectedDue = false;            // the selected chart's period had passed: rows are new
  std::vector<TLiveValue> live;        // one per tag of the selected chart when selectedDue
  std::vector<std::int32_t> newFailures;  // charts that failed to sample, each reported once
};

class TSampler {
 public:
  // `alarms` (none: no alarms) checks every sample a chart takes.
  TSampler(TCharts& charts, const Clock& clock, TAlarmManager* alarms = nullptr)
      : charts_(charts), clock_(clock), alarms_(alarms) {}

  // One tick. captures[i] belongs to chart i (empty entries are skipped). A chart whose sampling
  // fails (a value that is no number, anything thrown) is reported once in newFailures; the
  // other charts go on, and so does that chart at the next tick.
  TTickResult Tick(const std::vector<std::shared_ptr<TChartCapture>>& captures);

 private:
  void ReadSelected(TChartCapture& capture, TTickResult& result);
  void SampleChart(TChartInfo& chart, TChartCapture& capture, TDateTime now, bool shown);

  TCharts& charts_;
  const Clock& clock_;
  TAlarmManager* alarms_;
};

// Null points labelled "NOT AVAILABLE" that a capture restarted without cleaning puts between
// the two runs, on every tag of every chart.
inline constexpr int kPausePoints = 50;
void MarkPause(TCharts& charts);

}  // namespace vanta::viewer
