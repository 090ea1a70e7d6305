/*
 * Paints the usage chart from the stored series; the bars are worked out anew at each paint, so a
 * resize or set_series needs no cached layout to be refreshed.
 */
#include "ui/chart_canvas.h"

#include <QPainter>

namespace {

void draw_centred(QPainter& painter, const QPointF& centre, const QString& text) {
    // Centres text without measuring it: a centre of (60, 80) gives a box from (-40, 30) to (160,
    // 130).
    const QRectF box(centre.x() - 100, centre.y() - 50, 200, 100);
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

ChartCanvas::ChartCanvas(const Palette& palette, ChartSeries series, QWidget* parent)
    : QWidget(parent), C(palette), series_(std::move(series)) {
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(CHART_DRAWING_HEIGHT);
}

void ChartCanvas::set_series(ChartSeries series) {
    series_ = std::move(series);
    update();
}

void ChartCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), C.color("card"));
    if (!has_history(series_)) {
        painter.setFont(ui_font(10));
        painter.setPen(C.color("dim"));
        painter.drawText(rect(), Qt::AlignCenter, NO_HISTORY);
        return;
    }
    painter.setFont(ui_font(8));
    for (const ChartBar& bar : bars()) {
        painter.fillRect(bar.rect, C.color(series_.colour));
        painter.setPen(C.color("text"));
        draw_centred(painter, bar.value_at, bar.value_text);
        painter.setPen(C.color("dim"));
        draw_centred(painter, bar.day_at, bar.day);
    }
}
