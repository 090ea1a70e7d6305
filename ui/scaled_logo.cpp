#include "ui/scaled_logo.h"

#include <QPainter>

#include <cmath>

ScaledLogo::ScaledLogo(QImage source, int size, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    setFixedSize(size, size);
}

void ScaledLogo::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    if (scaled_.isNull() || scaled_.devicePixelRatio() != ratio) {
        const int pixels = static_cast<int>(std::lround(width() * ratio));
        scaled_ = QPixmap::fromImage(
            source_.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(ratio);
    }
    QPainter(this).drawPixmap(0, 0, scaled_);
}
