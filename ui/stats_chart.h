#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <string>
#include <vector>

#include "base/palette.h"

// The fixed seven-day usage series of one kind: download, upload or sessions.
struct ChartSeries {
    QString title;    // window title, "Download Statistics"
    QString heading;  // "📥 Download Usage"
    QString unit;     // "GB" or empty
    ColourRole colour;
    std::array<double, 7> values;
};

// `download`, `upload`; any other kind reads as `sessions`.
ChartSeries chart_series(const std::string& kind);

struct ChartBar {
    QRectF rect;       // the filled bar
    QPointF value_at;  // centre of the value label
    QString value_text;
    QPointF day_at;  // centre of the day label
    QString day;
};

// The bars of a series on a canvas `canvas_width` pixels wide; the drawing is 220 px high with
// its baseline at y = 200.
std::vector<ChartBar> chart_bars(const ChartSeries& series, int canvas_width);

// "Total: 19.1 GB" and "Avg: 2.7 GB/day".
QString chart_total(const ChartSeries& series);
QString chart_average(const ChartSeries& series);

// The height the chart's drawing needs.
inline constexpr int CHART_DRAWING_HEIGHT = 220;
