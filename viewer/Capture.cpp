#include "viewer/Capture.h"

#include <exception>

#include "viewer/Formats.h"

namespace vanta::viewer {

namespace {

bool Due(const TChartInfo& chart, std::uint32_t now) {
  // Modulo 2^32, so the wrap of the tick counter neither stops nor hurries a chart.
  return now - chart.LastTick >= static_cast<std::uint32_t>(chart.RefreshRate);
}

// Trims before appending, so that a line holds at most SampleCount points.
void Trim(TSeries& series, std::int32_t sampleCount) {
  while (series.Count() > 0 && series.Count() >= static_cast<std::size_t>(sampleCount)) {
    series.DeleteFirst();
  }
}

}  // namespace

void StoreDataChange(TChartCapture& capture, const client::DataChange& change, TDateTime now) {
  for (const client::ItemValue& item : change.items) {
    if (item.clientHandle == 0 || item.clientHandle > capture.Buffer.TagCount()) continue;
    const std::size_t tag = item.clientHandle - 1;
    if (!capture.Buffer.Store(tag, *item.value, item.quality, item.timeStamp, now)) {
      ++capture.Unsampled;
    }
  }
}

std::vector<client::ItemValue> ReadCache(IOPCSyncIO& io, const std::vector<OPCHANDLE>& handles) {
  std::vector<client::ItemValue> reads(handles.size());
  if (handles.empty()) return reads;
  std::vector<OPCHANDLE> request = handles;
  com::TaskMem<OPCITEMSTATE> states(handles.size());
  com::TaskMem<HRESULT> errors;
  const HRESULT hr = io.Read(OPC_DS_CACHE, static_cast<DWORD>(request.size()), request.data(),
                             states.Out(), errors.Out());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if (FAILED(hr) || !errors || FAILED(errors[i])) {
      reads[i].error = FAILED(hr) ? hr : (errors ? errors[i] : E_FAIL);
      continue;
    }
    reads[i].value = com::Variant(std::move(states[i].vDataValue));
    reads[i].quality = states[i].wQuality;
    reads[i].timeStamp = states[i].ftTimeStamp;
  }
  return reads;
}

void StoreReads(TChartCapture& capture, const std::vector<client::ItemValue>& reads, TDateTime now) {
  for (std::size_t tag = 0; tag < reads.size(); ++tag) {
    const client::ItemValue& r = reads[tag];
    if (FAILED(r.error)) {
      capture.Buffer.StoreBad(tag, now);
    } else if (!capture.Buffer.Store(tag, *r.value, r.quality, r.timeStamp, now)) {
      ++capture.Unsampled;
    }
  }
}

TTickResult TSampler::Tick(const std::vector<std::shared_ptr<TChartCapture>>& captures) {
  TTickResult result;
  const std::uint32_t now = clock_.TickCount();
  const TDateTime localNow = clock_.Now();
  {
    TSelectionLock lock(charts_);
    TChartInfo* selected = lock.Chart();
    if (selected != nullptr && Due(*selected, now)) {
      const auto index = static_cast<std::size_t>(selected->Index);
      if (index < captures.size() && captures[index]) ReadSelected(*captures[index], result);
    }
  }
  for (std::int32_t c = 0; c < charts_.Count(); ++c) {
    TChartInfo& chart = *charts_.GetChart(c);
    const auto index = static_cast<std::size_t>(c);
    if (index >= captures.size() || !captures[index]) continue;
    TChartCapture& capture = *captures[index];
    if (chart.Active && Due(chart, now)) {
      try {
        SampleChart(chart, capture, localNow, &chart == charts_.Selected());
      } catch (const std::exception&) {
        ++capture.Unsampled;
      }
      chart.LastTick = now;
    }
    if (capture.Unsampled != 0 && !capture.Reported) {
      capture.Reported = true;
      result.newFailures.push_back(c);
    }
  }
  return result;
}

void TSampler::ReadSelected(TChartCapture& capture, TTickResult& result) {
  result.selectedDue = true;
  for (std::size_t j = 0; j < capture.Buffer.TagCount(); ++j) {
    capture.Buffer.SeekLast(j);
    const TSample s = capture.Buffer.ReadSample(j);
    result.live.push_back({TimeText(s.time), s.Bad() ? "BAD READ" : NumberText(s.value)});
  }
}

// The function lines (averages, sums) of the shown chart follow every sample. Those of the other
// charts are recomputed when their view is applied, so computing them here would only burn the
// tick: with thousands of points per line that is most of its time.
void TSampler::SampleChart(TChartInfo& chart, TChartCapture& capture, TDateTime now, bool shown) {
  const double x = chart.SampleCounter;
  const std::string label = DateTimeText(now);
  // Every point of the time axis is labelled with the tick's time, whatever the tags read.
  Trim(chart.TimeSeries, chart.SampleCount);
  chart.TimeSeries.Add(x, 0, label);
  for (std::int32_t j = 0; j < chart.TagCount; ++j) {
    TChartItemInfo& tag = *chart.GetTag(j);
    const auto slot = static_cast<std::size_t>(j);
    capture.Buffer.SeekLast(slot);
    const TSample s = capture.Buffer.ReadSample(slot);
    // A bad sample is checked as its value, BadValue, which is above every threshold.
    if (alarms_ != nullptr) alarms_->CheckAlarm(tag, s.value, s.time);
    Trim(tag.ValueSeries, chart.SampleCount);
    if (s.Bad()) {
      tag.ValueSeries.Add(x, 0, "BAD");
    } else {
      tag.ValueSeries.Add(x, s.value, label);
    }
    if (shown) tag.AverageSeries.Recalculate();
  }
  ++chart.SampleCounter;
  if (shown) {
    chart.SumSeries.Recalculate();
    chart.AverageSumSeries.Recalculate();
  }
}

void MarkPause(TCharts& charts) {
  for (std::int32_t c = 0; c < charts.Count(); ++c) {
    TChartInfo& chart = *charts.GetChart(c);
    for (const auto& tag : chart.Tags()) {
      const double first = static_cast<double>(tag->ValueSeries.Count());
      for (int i = 0; i < kPausePoints; ++i) tag->ValueSeries.AddNull(first + i, "NOT AVAILABLE");
    }
    chart.SampleCounter += kPausePoints;
  }
}

}  // namespace vanta::viewer
