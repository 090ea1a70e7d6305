#pragma once

#include <QWidget>

#include "base/palette.h"
#include "ui/stats_chart.h"

// The canvas that paints the bars of a series at its current width, or says that there is no
// usage history yet.
class ChartCanvas : public QWidget {
    Q_OBJECT
  public:
    ChartCanvas(const Palette& palette, ChartSeries series, QWidget* parent = nullptr);
    std::vector<ChartBar> bars() const { return chart_bars(series_, width()); }
    const ChartSeries& series() const { return series_; }
    void set_series(ChartSeries series);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const Palette& C;
    ChartSeries series_;
};
