// The drawing of one chart with Qt Charts: the lines a view shows (each split where the line has
// null points, so a pause is a gap), the axes from the chart's settings, pages of WindowSamples
// points, time labels on the bottom axis from the chart's time-axis line, and the tags dropped on
// it from the Server Tag List.
#pragma once

#include <QChartView>
#include <QString>
#include <vector>

#include "viewer/ClientStructures.h"

class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace vanta::viewer {

// The drag format of a Server Tag List leaf: only that tree offers it.
inline constexpr const char* kTagMimeType = "application/x-vanta-opcwatch-tag";

class TChartPlot : public QChartView {
  Q_OBJECT

 public:
  explicit TChartPlot(QWidget* parent = nullptr);

  // The chart whose settings and time axis are used; none shows an empty plot.
  void SetChart(const TChartInfo* chart);
  // The lines to show, in drawing order.
  void SetLines(std::vector<const TSeries*> lines);
  // Draws the current page again from the lines' points.
  void Redraw();

  // Pages of WindowSamples points over the x range of the shown lines (1 without paging).
  int Pages() const;
  int Page() const { return page_; }
  void SetPage(int page);

  void SetLegendShown(bool shown);
  bool LegendShown() const;
  // What the view shows, for tests: per shown line its drawn segments' points.
  std::vector<std::vector<QPointF>> DrawnSegments(const TSeries& line) const;
  QString Title() const;
  void SetTitle(const QString& title);
  // The bottom axis's labels of the current page.
  QStringList TimeLabels() const;

 signals:
  void TagDropped();
  void LineClicked(const QString& title);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Plotted {
    const TSeries* line;
    std::vector<QLineSeries*> segments;
  };
  void DrawLine(Plotted& p, double first, double last);
  QLineSeries* NewSegment(const TSeries& line, bool inLegend);
  void SetAxes(double first, double last);
  void SetNiceRange(double low, double high);
  void SetTimeLabels(double first, double last);
  bool XRange(double& first, double& last) const;

  const TChartInfo* chart_ = nullptr;
  std::vector<Plotted> plotted_;
  int page_ = 1;
  QValueAxis* axisY_;
  QCategoryAxis* axisX_;
};

}  // namespace vanta::viewer
