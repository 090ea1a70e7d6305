#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// A Windows icon file holding the given images, each stored PNG-compressed, in the given order.
QByteArray ico_with_png_images(const QList<QImage>& images);
