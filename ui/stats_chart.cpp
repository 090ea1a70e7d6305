/*
 * Turns daily usage figures into the texts and geometry of a bar chart, without painting anything.
 * chart_series picks the headings, unit and colour for a kind and converts the figures; chart_bars
 * lays out rectangles and labels from that series, and the total and average come from the same
 * values. Days and values are filled together, so one index fits both.
 */
#include "ui/stats_chart.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/provider_formats.h"

namespace {

constexpr const char* DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr int WEEK = 7;
constexpr double BASELINE = 200;
constexpr double BAR_SPAN = 180;  // the drawing height less 40
constexpr double BYTES_PER_GB = 1073741824.0;

double sum(const ChartSeries& series) {
    return std::accumulate(series.values.begin(), series.values.end(), 0.0);
}

QString day_name(const std::string& date) {
    const QDate day = QDate::fromString(QString::fromStdString(date), "yyyy-MM-dd");
    // Qt counts Monday as 1 and Sunday as 7, hence the minus 1. A date that does not parse gives
    // an empty label, and its bar is still drawn.
    return day.isValid() ? DAYS[day.dayOfWeek() - 1] : QString();
}

}  // namespace

ChartSeries chart_series(const std::string& kind, const std::vector<UsageDay>& daily) {
    ChartSeries series =
        kind == "download"
            ? ChartSeries{"Download Statistics", "📥 Download Usage", "GB", "green", {}, {}}
        : kind == "upload"
            ? ChartSeries{"Upload Statistics", "📤 Upload Usage", "GB", "accent", {}, {}}
            : ChartSeries{"Sessions Statistics", "🔗 Session History", "", "yellow", {}, {}};
    for (const UsageDay& day : daily) {
        series.days.push_back(day_name(day.date));
        // The divisor is a double, so parts of a GB survive: 1610612736 bytes become 1.5.
        series.values.push_back(kind == "download" ? day.download / BYTES_PER_GB
                                : kind == "upload" ? day.upload / BYTES_PER_GB
                                                   : day.sessions);
    }
    return series;
}

bool has_history(const ChartSeries& series) {
    return std::any_of(series.values.begin(), series.values.end(),
                       [](double value) { return value > 0; });
}

std::vector<ChartBar> chart_bars(const ChartSeries& series, int canvas_width) {
    std::vector<ChartBar> bars;
    // Past this point there is a value above 0, so the maximum exists and the division by top is
    // sound.
    if (!has_history(series)) return bars;
    const int width = canvas_width - 40;
    // A seventh of the width, less a gap of 10. A canvas of 400 leaves 360, so a slot is 51 and a
    // bar 41; bars start at x = 30, 81, 132 and so on.
    const int bar = static_cast<int>(std::floor(width / static_cast<double>(WEEK))) - 10;
    // The headroom of 1.2 caps the tallest bar at 180 / 1.2 = 150, from y = 50 to 200, with its
    // value label at y = 40.
    const double top = *std::max_element(series.values.begin(), series.values.end()) * 1.2;
    for (size_t i = 0; i < series.values.size(); ++i) {
        const double v = series.values[i];
        const double x = 30 + static_cast<double>(i) * (bar + 10);
        const double h = v / top * BAR_SPAN;
        const double centre = x + std::floor(bar / 2.0);
        const QString label = series.unit.isEmpty()
                                  ? QString::number(static_cast<long long>(std::trunc(v)))
                                  : fixed(v, 1) + series.unit;
        bars.push_back({QRectF(QPointF(x, BASELINE - h), QPointF(x + bar, BASELINE)),
                        QPointF(centre, BASELINE - h - 10), label, QPointF(centre, 212),
                        series.days[i]});
    }
    return bars;
}

QString chart_total(const ChartSeries& series) {
    return "Total: " + fixed(sum(series), 1) + " " + series.unit;
}

QString chart_average(const ChartSeries& series) {
    // At least 1, so an empty series averages 0 instead of dividing by zero.
    const double days = std::max<double>(1, static_cast<double>(series.values.size()));
    return "Avg: " + fixed(sum(series) / days, 1) + " " + series.unit + "/day";
}
