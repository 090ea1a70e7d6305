#pragma once

#include <QImage>

// Resizes src to width x height with a separable Lanczos-3 filter. Filtering runs on
// premultiplied colour so that transparent pixels lend no colour to their neighbours; when
// shrinking, the kernel is widened by the scale factor so every source pixel contributes. The
// weights of each output pixel are normalised over the source pixels that exist, and results are
// clamped and rounded to the nearest value. The result is in QImage::Format_RGBA8888; a null
// image comes back for a null source or a size below 1.
QImage lanczos_resize(const QImage& src, int width, int height);
