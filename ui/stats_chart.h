#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <string>
#include <vector>

#include "base/palette.h"
#include "controlplane/records.h"

// The account's usage by day of one kind, download, upload or sessions, as the control plane
// counts it: one bar a day, oldest first.
struct ChartSeries {
    QString title;    // window title, "Download Statistics"
    QString heading;  // "📥 Download Usage"
    QString unit;     // "GB" or empty
    ColourRole colour;
    std::vector<QString> days;  // "Mon" to "Sun", one per value
    std::vector<double> values;
};

// The series of kind from the plane's daily figures: download and upload in GB (2 to the 30th
// bytes), sessions as counted. `download`, `upload`; any other kind reads as `sessions`.
ChartSeries chart_series(const std::string& kind, const std::vector<UsageDay>& daily);

// Whether the series has anything to draw: a day with a figure above 0.
bool has_history(const ChartSeries& series);

// What the chart says without one.
inline const QString NO_HISTORY = QStringLiteral("No usage history yet");

struct ChartBar {
    QRectF rect;       // the filled bar
    QPointF value_at;  // centre of the value label
    QString value_text;
    QPointF day_at;  // centre of the day label
    QString day;
};

// The bars of a series on a canvas `canvas_width` pixels wide, in slots of a seven-day week;
// the drawing is 220 px high with its baseline at y = 200.
std::vector<ChartBar> chart_bars(const ChartSeries& series, int canvas_width);

// "Total: 19.1 GB" and "Avg: 2.7 GB/day", over the days of the series.
QString chart_total(const ChartSeries& series);
QString chart_average(const ChartSeries& series);

// The height the chart's drawing needs.
inline constexpr int CHART_DRAWING_HEIGHT = 220;
