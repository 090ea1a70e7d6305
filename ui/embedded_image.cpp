/*
 * Decodes PNG images and keeps those from embedded resources in a cache for the whole process. A
 * file whose bytes match the resource is answered from that cache.
 */
#include "ui/embedded_image.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>

namespace {

QImage read_png(QIODevice* device, QString* error) {
    QImageReader reader(device, "png");
    // Guessing the format would load every image-format plugin to ask it.
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull() && error) *error = reader.errorString();
    return image;
}

QByteArray bytes_of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

QImage embedded_png(const QString& resource, QString* error) {
    static QHash<QString, QImage> decoded;
    const auto found = decoded.constFind(resource);
    if (found != decoded.constEnd()) return *found;
    QFile file(resource);
    const QImage image = read_png(&file, error);
    // Only a decoded image is kept, so a failed read is tried again, and reports its error again,
    // on the next call.
    if (!image.isNull()) decoded.insert(resource, image);
    return image;
}

QImage png_file(const QString& path, const QString& resource, QString* error) {
    QByteArray bytes = bytes_of(path);
    // An unreadable or empty file goes on to the decoder, which supplies the null image and the
    // error text.
    if (!bytes.isEmpty() && bytes == bytes_of(resource)) return embedded_png(resource, error);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return read_png(&buffer, error);
}
