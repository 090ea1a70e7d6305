#include "ui/stats_chart.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/provider_formats.h"

namespace {

constexpr const char* DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr double BASELINE = 200;
constexpr double BAR_SPAN = 180;  // the drawing height less 40

double sum(const ChartSeries& series) {
    return std::accumulate(series.values.begin(), series.values.end(), 0.0);
}

}  // namespace

ChartSeries chart_series(const std::string& kind) {
    if (kind == "download")
        return {"Download Statistics",
                "📥 Download Usage",
                "GB",
                "green",
                {1.2, 2.5, 1.8, 3.2, 2.1, 4.5, 3.8}};
    if (kind == "upload")
        return {"Upload Statistics",
                "📤 Upload Usage",
                "GB",
                "accent",
                {0.5, 1.2, 0.8, 1.5, 0.9, 2.1, 1.6}};
    return {"Sessions Statistics", "🔗 Session History", "", "yellow", {3, 5, 4, 7, 6, 12, 9}};
}

std::vector<ChartBar> chart_bars(const ChartSeries& series, int canvas_width) {
    const int width = canvas_width - 40;
    const int bar = static_cast<int>(std::floor(width / 7.0)) - 10;
    const double top = *std::max_element(series.values.begin(), series.values.end()) * 1.2;
    std::vector<ChartBar> bars;
    for (size_t i = 0; i < series.values.size(); ++i) {
        const double v = series.values[i];
        const double x = 30 + static_cast<double>(i) * (bar + 10);
        const double h = v / top * BAR_SPAN;
        const double centre = x + std::floor(bar / 2.0);
        const QString label = series.unit.isEmpty()
                                  ? QString::number(static_cast<long long>(std::trunc(v)))
                                  : fixed(v, 1) + series.unit;
        bars.push_back({QRectF(QPointF(x, BASELINE - h), QPointF(x + bar, BASELINE)),
                        QPointF(centre, BASELINE - h - 10), label, QPointF(centre, 212), DAYS[i]});
    }
    return bars;
}

QString chart_total(const ChartSeries& series) {
    return "Total: " + fixed(sum(series), 1) + " " + series.unit;
}

QString chart_average(const ChartSeries& series) {
    return "Avg: " + fixed(sum(series) / 7, 1) + " " + series.unit + "/day";
}
