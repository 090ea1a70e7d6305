/*
 * Builds a Windows icon file in memory: a 6-byte header, one 16-byte directory entry per image,
 * then the PNG data in the same order. The PNGs are encoded before anything is written, because
 * each directory entry needs the size and position of its data.
 */
#include "ico_writer.h"

#include <QBuffer>
#include <QtEndian>

namespace {

void put16(QByteArray& out, quint16 v) {
    // Low byte first, whatever the byte order of the host.
    out.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
}

void put32(QByteArray& out, quint32 v) {
    put16(out, static_cast<quint16>(v & 0xFFFF));
    put16(out, static_cast<quint16>(v >> 16));
}

QByteArray png_of(const QImage& img) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    img.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return data;
}

}  // namespace

QByteArray ico_with_png_images(const QList<QImage>& images) {
    QList<QByteArray> pngs;
    for (const QImage& img : images) pngs << png_of(img);
    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, static_cast<quint16>(images.size()));
    // With two images the first PNG starts at 6 + 32 = 38, and the second at 38 plus the size of
    // the first.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        // The field is one byte wide; a 0 in it stands for 256.
        out.append(static_cast<char>(images[i].width() >= 256 ? 0 : images[i].width()));
        out.append(static_cast<char>(images[i].height() >= 256 ? 0 : images[i].height()));
        out.append('\0').append('\0');  // colour count, reserved
        put16(out, 1);                  // planes
        put16(out, 32);                 // bits per pixel
        put32(out, static_cast<quint32>(pngs[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const QByteArray& png : pngs) out += png;
    return out;
}
