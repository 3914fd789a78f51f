// The viewer's capture path: the sampling tick over 10 charts x 20 tags whose lines hold 10,000
// samples each, and the storing of delivered values (the data-change path). References: a plain
// loop that reads the newest slot of the same rings and appends it to a preallocated array (what
// the tick must do at the least), and a plain store of a double into a ring slot (what storing a
// delivered value must do at the least). The tick also reports its 99th percentile against its
// 500 ms period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "common/Clock.h"
#include "platform/com/FileTime.h"
#include "viewer/Capture.h"
#include "viewer/Views.h"

namespace {

using namespace vanta;
using namespace vanta::viewer;

constexpr int kCharts = 10;
constexpr int kTags = 20;
constexpr int kSamples = 10000;

struct Profile {
  TCharts charts;
  std::vector<std::shared_ptr<TChartCapture>> captures;
  ManualClock clock{1000, 46000.5};

  // Full lines, so that every tick trims as it appends; the selected chart shows `view`.
  explicit Profile(int view) {
    for (int c = 0; c < kCharts; ++c) {
      TChartSettings s;
      s.Name = "chart" + std::to_string(c);
      s.SampleCount = kSamples;
      TChartInfo& chart = *charts.GetChart(charts.AddChart(s));
      for (int j = 0; j < kTags; ++j) chart.AddTag(s.Name + ".Normal_Tags.t" + std::to_string(j));
      for (int i = 0; i < kSamples; ++i) {
        chart.TimeSeries.Add(i, 0, "2026-12-13 08:00:00");
        for (const auto& tag : chart.Tags()) tag->ValueSeries.Add(i, i, "2026-12-13 08:00:00");
      }
      chart.SampleCounter = kSamples;
      auto capture = std::make_shared<TChartCapture>();
      capture->Buffer.SetSize(kTags, kSamples);
      const FILETIME stamp = com::DateTimeToFileTime(46000.5);
      for (int j = 0; j < kTags; ++j) {
        capture->Buffer.Store(j, *com::Variant::Int32(j), OPC_QUALITY_GOOD, stamp, 46000.5);
      }
      captures.push_back(capture);
    }
    charts.Select("chart0");
    ApplyView(*charts.GetChart(0), view);
  }
};

void TickBench(benchmark::State& state, int view) {
  Profile p(view);
  TSampler sampler(p.charts, p.clock);
  std::vector<double> ms;
  for (auto _ : state) {
    p.clock.Advance(1000);  // every chart is due
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sampler.Tick(p.captures));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["period_ms"] = 500;
  state.counters["values"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCharts * kTags,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SamplingTickViewAll(benchmark::State& state) { TickBench(state, kViewAll); }
BENCHMARK(BM_SamplingTickViewAll)->Unit(benchmark::kMillisecond);

// The selected chart shows the sum and its average: both are recomputed at every sample.
void BM_SamplingTickViewTagSum(benchmark::State& state) { TickBench(state, kViewTagSum); }
BENCHMARK(BM_SamplingTickViewTagSum)->Unit(benchmark::kMillisecond);

void BM_SamplingTickReference(benchmark::State& state) {
  Profile p(kViewAll);
  std::vector<std::vector<double>> lines(kCharts * kTags, std::vector<double>(kSamples));
  std::size_t at = 0;
  for (auto _ : state) {
    for (int c = 0; c < kCharts; ++c) {
      TSampleBuffer& rings = p.captures[c]->Buffer;
      for (int j = 0; j < kTags; ++j) {
        rings.SeekLast(j);
        lines[c * kTags + j][at] = rings.ReadSample(j).value;
      }
    }
    at = (at + 1) % kSamples;
    benchmark::ClobberMemory();
  }
  state.counters["values"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCharts * kTags,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SamplingTickReference)->Unit(benchmark::kMillisecond);

// One delivered value: what 1,000 changes a second cost is 1,000 times this.
void BM_DataChangeValue(benchmark::State& state) {
  TChartCapture capture;
  capture.Buffer.SetSize(kTags, kSamples);
  client::DataChange change;
  change.items.resize(1);
  change.items[0].quality = OPC_QUALITY_GOOD;
  change.items[0].timeStamp = com::DateTimeToFileTime(46000.5);
  std::int32_t value = 0;
  OPCHANDLE handle = 0;
  for (auto _ : state) {
    change.items[0].clientHandle = handle % kTags + 1;
    change.items[0].value = com::Variant::Int32(++value);
    StoreDataChange(capture, change, 46000.5);
    ++handle;
  }
}
BENCHMARK(BM_DataChangeValue);

void BM_DataChangeReference(benchmark::State& state) {
  std::vector<double> slots(static_cast<std::size_t>(kTags) * kSamples);
  std::vector<std::uint32_t> write(kTags);
  std::int32_t value = 0;
  std::size_t handle = 0;
  for (auto _ : state) {
    const std::size_t tag = handle++ % kTags;
    slots[tag * kSamples + write[tag]] = ++value;
    write[tag] = (write[tag] + 1) % kSamples;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DataChangeReference);

}  // namespace

BENCHMARK_MAIN();
