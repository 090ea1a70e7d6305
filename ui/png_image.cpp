#include "ui/png_image.h"

#include <QImageReader>

QImage read_png(const QString& path, QString* error) {
    QImageReader reader(path, "png");
    // Guessing the format would load every image-format plugin to ask it.
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull() && error) *error = reader.errorString();
    return image;
}
