/*
 * Builds an icon file in memory: a header, one fixed-size entry per image giving the length and
 * file offset of its data, then the data itself. The put functions write the low byte first,
 * whatever the host's byte order. Offsets are worked out before any image data is appended, so
 * both loops must walk the images in the same order.
 */
#include "ico_file.h"

#include <cstdint>

namespace {

constexpr int kDirSize = 6;
constexpr int kEntrySize = 16;

void put_u8(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xff));
}

void put_u16(QByteArray& out, int value) {
    put_u8(out, value);
    put_u8(out, value >> 8);
}

void put_u32(QByteArray& out, std::uint32_t value) {
    put_u16(out, static_cast<int>(value & 0xffff));
    put_u16(out, static_cast<int>(value >> 16));
}

}  // namespace

QByteArray ico_file(const std::vector<IcoImage>& images) {
    QByteArray out;
    put_u16(out, 0);  // reserved
    put_u16(out, 1);  // resource type: icon
    put_u16(out, static_cast<int>(images.size()));
    // Image data starts right behind the directory: for six images at 6 + 16 × 6 = 102.
    auto offset = static_cast<std::uint32_t>(kDirSize + kEntrySize * images.size());
    for (const IcoImage& image : images) {
        const int side = image.size >= 256 ? 0 : image.size;  // 0 stands for 256
        put_u8(out, side);
        put_u8(out, side);
        put_u8(out, 0);    // no palette
        put_u8(out, 0);    // reserved
        put_u16(out, 1);   // colour planes
        put_u16(out, 32);  // bits per pixel
        put_u32(out, static_cast<std::uint32_t>(image.png.size()));
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(image.png.size());
    }
    for (const IcoImage& image : images) out.append(image.png);
    return out;
}
