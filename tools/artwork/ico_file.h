#pragma once

#include <QByteArray>

#include <vector>

// One square image of an icon file, already encoded as PNG.
struct IcoImage {
    int size;  // width and height in pixels, 1 to 256
    QByteArray png;
};

// A Windows icon file (ICONDIR, one ICONDIRENTRY per image, then the PNG data in the same order)
// holding the given 32-bit images.
QByteArray ico_file(const std::vector<IcoImage>& images);
