#include "ui/scaled_logo.h"

#include <QPainter>
#include <QPixmapCache>

#include <cmath>

#include "ui/png_image.h"

ScaledLogo::ScaledLogo(QImage image, QString large_resource, int size, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), large_resource_(std::move(large_resource)) {
    setFixedSize(size, size);
}

void ScaledLogo::paintEvent(QPaintEvent*) {
    prepare();
    QPainter(this).drawPixmap(0, 0, scaled_);
}

QPixmap ScaledLogo::drawn_at(int pixels) const {
    if (image_.size() == QSize(pixels, pixels)) return QPixmap::fromImage(image_);
    // Every screen showing the large image at the same size shares one scaled copy.
    const QString key = QString("scaled-logo:%1:%2").arg(large_resource_).arg(pixels);
    QPixmap drawn;
    if (QPixmapCache::find(key, &drawn)) return drawn;
    QImage source = read_png(large_resource_);
    if (source.isNull()) source = image_;
    drawn = QPixmap::fromImage(
        source.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QPixmapCache::insert(key, drawn);
    return drawn;
}

void ScaledLogo::prepare() {
    const qreal ratio = devicePixelRatioF();
    if (!scaled_.isNull() && scaled_.devicePixelRatio() == ratio) return;
    scaled_ = drawn_at(static_cast<int>(std::lround(width() * ratio)));
    scaled_.setDevicePixelRatio(ratio);
}
