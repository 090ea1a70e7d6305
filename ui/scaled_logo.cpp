#include "ui/scaled_logo.h"

#include <QPainter>
#include <QPixmapCache>

#include <cmath>

#include "ui/embedded_image.h"

ScaledLogo::ScaledLogo(QImage image, QString large_resource, int size, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), large_resource_(std::move(large_resource)) {
    setFixedSize(size, size);
}

void ScaledLogo::paintEvent(QPaintEvent*) {
    prepare();
    QPainter(this).drawPixmap(0, 0, scaled_);
}

QImage ScaledLogo::source_for(int pixels) const {
    if (image_.size() == QSize(pixels, pixels)) return image_;
    const QImage large = embedded_png(large_resource_);
    return large.isNull() ? image_ : large;
}

void ScaledLogo::prepare() {
    const qreal ratio = devicePixelRatioF();
    if (!scaled_.isNull() && scaled_.devicePixelRatio() == ratio) return;
    const int pixels = static_cast<int>(std::lround(width() * ratio));
    const QImage source = source_for(pixels);
    // Every screen showing the same image at the same size shares one scaled copy.
    const QString key = QString("scaled-logo:%1:%2").arg(source.cacheKey()).arg(pixels);
    if (!QPixmapCache::find(key, &scaled_)) {
        scaled_ = QPixmap::fromImage(
            source.size() == QSize(pixels, pixels)
                ? source
                : source.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(ratio);
        QPixmapCache::insert(key, scaled_);
    }
    scaled_.setDevicePixelRatio(ratio);
}
