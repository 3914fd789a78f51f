/*
 * Draws one chart's lines in a Qt chart view. SetChart picks the chart whose settings drive the
 * axes and paging. SetLines keeps the lines whose pen is visible and jumps to the last page.
 * Redraw works out the current page's x window, redraws each line as segments split at its null
 * points, then sets both axes and the time labels. Each line keeps its segments across redraws,
 * and a redraw only adds or removes segments to match the number of runs. Drops are accepted only
 * in the tag format and are reported through TagDropped.
 */
#include "viewer/ChartPlot.h"

#include <QCategoryAxis>
#include <QChart>
#include <QDragEnterEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMimeData>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vanta::viewer {

namespace {

// With 5 labels there are 4 gaps, so labels fall at the page's start, at each quarter and at its
// end.
constexpr int kTimeLabels = 5;

// Solid, and any value outside the listed cases, gives a solid line.
Qt::PenStyle PenStyleOf(TPenStyle style) {
  switch (style) {
    case TPenStyle::Dash: return Qt::DashLine;
    case TPenStyle::Dot: return Qt::DotLine;
    case TPenStyle::DashDot: return Qt::DashDotLine;
    case TPenStyle::DashDotDot: return Qt::DashDotDotLine;
    case TPenStyle::Solid: break;
  }
  return Qt::SolidLine;
}

QColor ColorOf(TColor c) { return QColor(Red(c), Green(c), Blue(c)); }

// The first point at or after x.
std::deque<TPoint>::const_iterator At(const TSeries& line, double x) {
  // Needs the line's points sorted by ascending x; gives end() when every point lies before x.
  return std::lower_bound(line.Points().begin(), line.Points().end(), x,
                          [](const TPoint& p, double v) { return p.x < v; });
}

}  // namespace

TChartPlot::TChartPlot(QWidget* parent) : QChartView(parent) {
  setObjectName(QStringLiteral("chtMain"));
  setRenderHint(QPainter::Antialiasing);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);  // drags reach the view through its viewport
  QChart* c = chart();
  c->setAnimationOptions(QChart::NoAnimation);
  c->legend()->setAlignment(Qt::AlignBottom);
  // Both axes must exist before SetChart below, which writes their titles.
  axisY_ = new QValueAxis(c);
  axisY_->setLabelFormat(QStringLiteral("%.10g"));
  axisX_ = new QCategoryAxis(c);
  axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  c->addAxis(axisX_, Qt::AlignBottom);
  c->addAxis(axisY_, Qt::AlignLeft);
  // With no chart there are empty titles and no lines, and the x axis runs 0..1.
  SetChart(nullptr);
}

void TChartPlot::SetChart(const TChartInfo* chart) {
  chart_ = chart;
  axisY_->setTitleText(chart != nullptr ? QString::fromUtf8(chart->VertLabel.c_str()) : QString());
  axisX_->setTitleText(chart != nullptr ? QString::fromUtf8(chart->HorizLabel.c_str()) : QString());
  // Drops the previous chart's segments so that no drawn series outlives its line.
  SetLines({});
}

void TChartPlot::SetLines(std::vector<const TSeries*> lines) {
  // removeAllSeries deletes the series, so the segment pointers in plotted_ are cleared right
  // after it.
  chart()->removeAllSeries();
  plotted_.clear();
  for (const TSeries* line : lines) {
    // The time axis only carries the bottom labels; its pen is never shown.
    if (line->LinePenVisible) plotted_.push_back({line, {}});
  }
  // The last page shows the newest points. For example, x 0..3999 with 1800 points per page gives
  // 3 pages, and page 3 is shown.
  page_ = Pages();
  Redraw();
}

bool TChartPlot::XRange(double& first, double& last) const {
  // The start values make first > last when no shown line has points, so the result is false.
  first = std::numeric_limits<double>::max();
  last = std::numeric_limits<double>::lowest();
  for (const Plotted& p : plotted_) {
    if (p.line->Count() == 0) continue;
    first = std::min(first, p.line->Points().front().x);
    last = std::max(last, p.line->Points().back().x);
  }
  return first <= last;
}

int TChartPlot::Pages() const {
  double first = 0, last = 0;
  if (chart_ == nullptr || !chart_->HorizAuto || !XRange(first, last)) return 1;
  // The window is at least 1, which keeps the division defined. For example, x 0..3600 with a
  // window of 1800 gives ceil(3601/1800) = 3 pages.
  const double window = std::max(1, chart_->WindowSamples);
  return std::max(1, static_cast<int>(std::ceil((last - first + 1) / window)));
}

void TChartPlot::SetPage(int page) {
  page_ = std::clamp(page, 1, Pages());
  Redraw();
}

void TChartPlot::Redraw() {
  double first = 0, last = 0;
  if (chart_ != nullptr && chart_->HorizAuto && XRange(first, last)) {
    const double window = std::max(1, chart_->WindowSamples);
    // The clamp runs again because the lines may have grown or shrunk since page_ was set.
    page_ = std::clamp(page_, 1, Pages());
    // Pages count from the earliest point. For example, first x 100, window 1800 and page 2 give
    // 1900..3699.
    first += (page_ - 1) * window;
    last = first + window - 1;
  } else if (chart_ != nullptr && !chart_->HorizAuto) {
    first = chart_->HorizMin;
    last = chart_->HorizMax;
  } else {
    // With no chart, or automatic paging with no points, x runs 0..WindowSamples-1, or 0..1
    // without a chart.
    first = 0;
    last = chart_ != nullptr ? std::max(1, chart_->WindowSamples) - 1 : 1;
  }
  for (Plotted& p : plotted_) DrawLine(p, first, last);
  SetAxes(first, last);
}

QLineSeries* TChartPlot::NewSegment(const TSeries& line, bool inLegend) {
  auto* s = new QLineSeries(chart());
  s->setName(QString::fromUtf8(line.Title.c_str()));
  QPen pen(ColorOf(line.Color));
  pen.setWidth(line.PenWidth);
  pen.setStyle(PenStyleOf(line.Style));
  s->setPen(pen);
  chart()->addSeries(s);
  s->attachAxis(axisX_);
  s->attachAxis(axisY_);
  // Legend markers exist only after addSeries. Only a line's first segment goes in the legend, and
  // only when ShowInLegend is set, so a split line has one entry.
  for (QLegendMarker* m : chart()->legend()->markers(s)) m->setVisible(inLegend && line.ShowInLegend);
  // Each segment is named after its line's Title, so every segment of a line reports the same
  // title.
  connect(s, &QLineSeries::clicked, this, [this, s] { emit LineClicked(s->name()); });
  return s;
}

// Each run of points between null points is a segment of its own.
void TChartPlot::DrawLine(Plotted& p, double first, double last) {
  // Starts with one empty run, so a line with no points on the page still keeps one segment and
  // its legend entry.
  std::vector<QList<QPointF>> runs(1);
  for (auto it = At(*p.line, first); it != p.line->Points().end() && it->x <= last; ++it) {
    if (it->null) {
      // A leading null or several nulls in a row open no extra empty runs.
      if (!runs.back().isEmpty()) runs.emplace_back();
      continue;
    }
    runs.back().append(QPointF(it->x, it->y));
  }
  // A trailing null leaves an empty last run, which is dropped unless it is the only run. For
  // example, 1, 2, null, 3, null gives the runs {1,2} and {3}.
  if (runs.size() > 1 && runs.back().isEmpty()) runs.pop_back();
  while (p.segments.size() < runs.size()) p.segments.push_back(NewSegment(*p.line, p.segments.empty()));
  while (p.segments.size() > runs.size()) {
    chart()->removeSeries(p.segments.back());
    // removeSeries gives ownership back, so the segment must be deleted here.
    delete p.segments.back();
    p.segments.pop_back();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    p.segments[i]->replace(runs[i]);
    // An inactive line keeps its segments but hides them.
    p.segments[i]->setVisible(p.line->Active);
  }
}

void TChartPlot::SetAxes(double first, double last) {
  if (chart_ != nullptr && !chart_->VertAuto) {
    axisY_->setRange(chart_->VertMin, chart_->VertMax);
  } else {
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const Plotted& p : plotted_) {
      for (auto it = At(*p.line, first); it != p.line->Points().end() && it->x <= last; ++it) {
        if (it->null) continue;
        low = std::min(low, it->y);
        high = std::max(high, it->y);
      }
    }
    // A page with no non-null value gets the range 0..1.
    if (low > high) low = 0, high = 1;
    SetNiceRange(low, high);
  }
  // Keeps the x axis at least 1 wide when the page holds a single position.
  axisX_->setRange(first, std::max(last, first + 1));
  SetTimeLabels(first, last);
}

// An automatic range: the page's values with a margin, widened to whole steps of 1, 2 or 5 times
// a power of ten with a tick at each step. The margin never takes the axis across zero: counters
// and rates do not go negative.
void TChartPlot::SetNiceRange(double low, double high) {
  // The margin is 5% of the span. Flat values use 5% of their size, at least 1: all values 50 give
  // 47.5..52.5 before rounding.
  const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
  low = low >= 0 ? std::max(0.0, low - margin) : low - margin;
  high = high <= 0 ? std::min(0.0, high + margin) : high + margin;
  // Aims at about 4 steps. For example, 0..100 becomes 0..105, so rough is 26.25 and the step is
  // 50. The range is then 0..150 with 4 ticks.
  const double rough = (high - low) / 4;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double step = rough <= power ? power : rough <= 2 * power ? 2 * power : rough <= 5 * power ? 5 * power : 10 * power;
  // Catches a step that is not finite or not positive; the range is then set without rounding.
  if (!std::isfinite(step) || step <= 0) {
    axisY_->setRange(low, high);
    return;
  }
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  axisY_->setRange(low, high);
  axisY_->setTickCount(static_cast<int>(std::lround((high - low) / step)) + 1);
}

// A few labels spread over the page, taken from the time axis's points (hh:nn:ss).
void TChartPlot::SetTimeLabels(double first, double last) {
  // Removes the previous page's labels first.
  for (const QString& label : axisX_->categoriesLabels()) axisX_->remove(label);
  if (chart_ == nullptr) return;
  const TSeries& time = chart_->TimeSeries;
  const double step = (last - first) / (kTimeLabels - 1);
  for (int i = 0; i < kTimeLabels; ++i) {
    const auto it = At(time, std::round(first + i * step));
    // Stops at the first position that has no time point within the page.
    if (it == time.Points().end() || it->x > last) break;
    const std::string& text = it->label;
    // Keeps the text after the first space; without a space, npos + 1 wraps to 0 and the whole
    // label is kept.
    const QString label = QString::fromUtf8(text.substr(text.find(' ') + 1).c_str());
    // When two positions reach the same time point, only the first adds its label.
    if (!axisX_->categoriesLabels().contains(label)) axisX_->append(label, it->x);
  }
}

QStringList TChartPlot::TimeLabels() const { return axisX_->categoriesLabels(); }

void TChartPlot::SetLegendShown(bool shown) { chart()->legend()->setVisible(shown); }
bool TChartPlot::LegendShown() const { return chart()->legend()->isVisible(); }
QString TChartPlot::Title() const { return chart()->title(); }
void TChartPlot::SetTitle(const QString& title) { chart()->setTitle(title); }

// A line that is not plotted gives an empty list.
std::vector<std::vector<QPointF>> TChartPlot::DrawnSegments(const TSeries& line) const {
  std::vector<std::vector<QPointF>> drawn;
  for (const Plotted& p : plotted_) {
    if (p.line != &line) continue;
    for (const QLineSeries* s : p.segments) {
      const QList<QPointF> points = s->points();
      drawn.emplace_back(points.begin(), points.end());
    }
  }
  return drawn;
}

void TChartPlot::dragEnterEvent(QDragEnterEvent* event) {
  // Without accepting here, the view never gets the drop.
  if (event->mimeData()->hasFormat(QLatin1String(kTagMimeType))) event->acceptProposedAction();
}

void TChartPlot::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasFormat(QLatin1String(kTagMimeType))) event->acceptProposedAction();
}

void TChartPlot::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasFormat(QLatin1String(kTagMimeType))) return;
  event->acceptProposedAction();
  // The signal carries nothing from the drop itself.
  emit TagDropped();
}

}  // namespace vanta::viewer
