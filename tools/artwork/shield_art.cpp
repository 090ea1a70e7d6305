/*
 * Paints the mark as filled vector paths. One outline function gives three nested shields, and the
 * strips left showing between them become the rim and the body; half the face is then shaded and
 * the keyhole laid on top. Later fills cover earlier ones, so the painting order matters. The
 * paths use grid units throughout, and draw_shield sets the painter's offset and scale to pixels
 * before paint_mark runs.
 */
#include "shield_art.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// The mark is designed on a 64 × 64 grid, symmetric about x = 32.
constexpr double kGrid = 64.0;
constexpr double kCentre = 32.0;

const QColor kBody(0, 212, 170);
const QColor kRim(0, 158, 128);
const QColor kFaceLight(0, 230, 190);
const QColor kFaceShade(0, 219, 180);
const QColor kKeyhole(15, 23, 42);

// Outline of a shield with half-width w, pointed top at y = top, shoulders at y = shoulder and
// the bottom tip at y = bottom.
QPainterPath shield_path(double w, double top, double shoulder, double bottom) {
    // The straight sides end 38 % of the way down from shoulder to tip. For the outermost shield
    // that is 10.5 + 0.38 × 51 = 29.88, leaving a fall of 31.62 for the curves.
    const double side_end = shoulder + 0.38 * (bottom - shoulder);
    const double fall = bottom - side_end;
    QPainterPath path;
    path.moveTo(kCentre, top);
    path.cubicTo(kCentre + 0.35 * w, top + 0.65 * (shoulder - top), kCentre + 0.7 * w, shoulder,
                 kCentre + w, shoulder);
    path.lineTo(kCentre + w, side_end);
    path.cubicTo(kCentre + w, side_end + 0.5 * fall, kCentre + 0.55 * w, bottom - 0.15 * fall,
                 kCentre, bottom);
    // Mirrors the right side with its control points in reverse order; change an offset on both
    // sides or the shield turns lopsided.
    path.cubicTo(kCentre - 0.55 * w, bottom - 0.15 * fall, kCentre - w, side_end + 0.5 * fall,
                 kCentre - w, side_end);
    path.lineTo(kCentre - w, shoulder);
    path.cubicTo(kCentre - 0.7 * w, shoulder, kCentre - 0.35 * w, top + 0.65 * (shoulder - top),
                 kCentre, top);
    path.closeSubpath();
    return path;
}

QPainterPath keyhole_path() {
    QPainterPath path;
    // The circle reaches down to y = 33.5 and the stem starts at 30, so the two overlap and unite
    // into one outline.
    path.addEllipse(QPointF(kCentre, 27.5), 6.0, 6.0);
    QPainterPath stem;
    stem.moveTo(kCentre - 2.6, 30.0);
    stem.lineTo(kCentre - 4.6, 44.5);
    stem.lineTo(kCentre + 4.6, 44.5);
    stem.lineTo(kCentre + 2.6, 30.0);
    stem.closeSubpath();
    return path.united(stem);
}

// The right half of the grid, where the inner face takes its shaded tone.
QPainterPath right_half() {
    QPainterPath half;
    half.addRect(kCentre, 0.0, kGrid / 2, kGrid);
    return half;
}

void paint_mark(QPainter& p) {
    const QPainterPath face = shield_path(20.5, 8.5, 15.0, 54.5);
    p.fillPath(shield_path(26.0, 2.5, 10.5, 61.5), kRim);
    p.fillPath(shield_path(24.8, 3.9, 11.6, 59.8), kBody);
    p.fillPath(face, kFaceLight);
    p.fillPath(face.intersected(right_half()), kFaceShade);
    p.fillPath(keyhole_path(), kKeyhole);
}

}  // namespace

QImage draw_shield(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // For 512 × 505 the scale is 505 / 64 ≈ 7.89 and the shift 3.5 pixels right, 0 down. The
    // translation comes before the scaling so that it counts in pixels, not grid units.
    const double scale = std::min(width, height) / kGrid;
    p.translate((width - kGrid * scale) / 2.0, (height - kGrid * scale) / 2.0);
    p.scale(scale, scale);
    paint_mark(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}
