#pragma once

#include <QImage>
#include <QString>

// The PNG image embedded at resource, decoded on first use and kept for the process, so the
// screens and the window icon that show it decode it once. A null image, and the reader's
// error in *error, when it cannot be read.
QImage embedded_png(const QString& resource, QString* error = nullptr);

// The PNG image in the file at path. A file holding the same bytes as resource is the embedded
// image and is not decoded again.
QImage png_file(const QString& path, const QString& resource, QString* error = nullptr);
