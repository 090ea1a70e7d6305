#pragma once

#include <QImage>
#include <QString>

// The PNG image in the file or embedded resource at path: a null image, and the reader's error
// in *error, when it cannot be read.
QImage read_png(const QString& path, QString* error = nullptr);
