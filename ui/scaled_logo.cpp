/*
 * Paints a square image from a pixmap scaled to the widget's physical pixels. Painting goes
 * through prepare, which rescales only when no pixmap exists yet or the pixel ratio has changed.
 */
#include "ui/scaled_logo.h"

#include <QPainter>
#include <QPixmapCache>

#include <cmath>

ScaledLogo::ScaledLogo(QImage source, int size, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    setFixedSize(size, size);
}

void ScaledLogo::paintEvent(QPaintEvent*) {
    prepare();
    QPainter(this).drawPixmap(0, 0, scaled_);
}

void ScaledLogo::prepare() {
    const qreal ratio = devicePixelRatioF();
    if (scaled_.isNull() || scaled_.devicePixelRatio() != ratio) {
        const int pixels = static_cast<int>(std::lround(width() * ratio));
        // Every screen showing the same image at the same size shares one scaled copy.
        const QString key = QString("scaled-logo:%1:%2").arg(source_.cacheKey()).arg(pixels);
        if (!QPixmapCache::find(key, &scaled_)) {
            scaled_ = QPixmap::fromImage(
                source_.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            scaled_.setDevicePixelRatio(ratio);
            QPixmapCache::insert(key, scaled_);
        }
        // The key holds pixels, not the ratio: size 40 at 1.5 and size 60 at 1 both ask for 60, so
        // a cached copy may carry another widget's ratio.
        scaled_.setDevicePixelRatio(ratio);
    }
}
