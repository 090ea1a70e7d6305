#include "desktop/tray_image.h"

#include <QFileInfo>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "base/debug_log.h"
#include "base/paths.h"
#include "desktop/tray_image_testing.h"

namespace {

constexpr int kSize = 64;

std::mutex cache_mutex;
std::map<bool, QImage> _tray_icon_cache;

struct Point {
    int x;
    int y;
};

struct Colour {
    uchar r, g, b, a;
};

const std::vector<Point> kOuterHexagon = {{32, 4}, {58, 14}, {56, 40}, {32, 58}, {8, 40}, {6, 14}};
const std::vector<Point> kInnerHexagon = {{32, 10}, {50, 18}, {49, 38},
                                          {32, 52}, {15, 38}, {14, 18}};

// Looked up once: the image plugins present at start are those of the whole run.
bool image_formats_available() {
    static const bool available = [] {
        const QList<QByteArray> formats = QImageReader::supportedImageFormats();
        return formats.contains("ico") && formats.contains("png");
    }();
    return available;
}

bool on_segment(Point p, Point a, Point b) {
    const long cross =
        static_cast<long>(b.x - a.x) * (p.y - a.y) - static_cast<long>(b.y - a.y) * (p.x - a.x);
    return cross == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Whether the point lies inside the polygon (even-odd rule) or on one of its edges, in exact
// integer arithmetic.
bool covers(const std::vector<Point>& poly, Point p) {
    bool inside = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point a = poly[i];
        const Point b = poly[j];
        if (on_segment(p, a, b)) return true;
        if ((a.y > p.y) != (b.y > p.y)) {
            // The edge crosses the row at x = a.x + (p.y - a.y) (b.x - a.x) / (b.y - a.y); count
            // it when that lies right of p, compared without division.
            const long num = static_cast<long>(p.y - a.y) * (b.x - a.x);
            const long den = b.y - a.y;
            const long lhs = static_cast<long>(p.x - a.x) * den;
            if (den > 0 ? lhs < num : lhs > num) inside = !inside;
        }
    }
    return inside;
}

// Sets every pixel whose centre (integer coordinates) lies inside or on the polygon; no
// antialiasing, so the colour is exact.
void fill_polygon(QImage& img, const std::vector<Point>& poly, Colour c) {
    for (int y = 0; y < img.height(); ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            if (!covers(poly, {x, y})) continue;
            uchar* px = line + 4 * x;
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
            px[3] = c.a;
        }
    }
}

QImage drawn_shield(bool connected) {
    QImage img(kSize, kSize, QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    fill_polygon(img, kOuterHexagon,
                 connected ? Colour{0, 212, 170, 255} : Colour{100, 100, 120, 255});
    fill_polygon(img, kInnerHexagon,
                 connected ? Colour{0, 230, 190, 255} : Colour{120, 120, 140, 255});
    return img;
}

// The largest image of an icon file, by pixel count (the first of equal ones).
std::optional<QImage> largest_image(const std::string& path, QString& error) {
    QImageReader reader(QString::fromStdString(path), "ico");
    std::optional<QImage> best;
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        QImage img = reader.read();
        if (img.isNull()) break;
        if (!best || qint64(img.width()) * img.height() > qint64(best->width()) * best->height())
            best = std::move(img);
    }
    if (!best) error = reader.errorString();
    return best;
}

// Grey by BT.601 luma, then 0.6 of that brightness, in one rounding (halves up), computed exactly
// in integers: (6 (299 R + 587 G + 114 B) + 5000) / 10000. Alpha stays as it is.
void grey_and_darken(QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            uchar* px = line + 4 * x;
            const int luma = 299 * px[0] + 587 * px[1] + 114 * px[2];
            const uchar v = static_cast<uchar>((6 * luma + 5000) / 10000);
            px[0] = px[1] = px[2] = v;
        }
    }
}

std::optional<QImage> image_from_icon(bool connected, const std::string& ico_path) {
    if (!QFileInfo::exists(QString::fromStdString(ico_path))) return std::nullopt;
    QString error;
    const std::optional<QImage> source = largest_image(ico_path, error);
    if (!source) {
        log_debug("Tray icon load error: " + error.toStdString());
        return std::nullopt;
    }
    // Scaled with its colours premultiplied, so that transparent pixels lend none to the edge, at
    // 16 bits a channel, so that half-transparent colours come back as they were.
    QImage img = source->convertToFormat(QImage::Format_RGBA64_Premultiplied)
                     .scaled(kSize, kSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGBA8888);
    if (!connected) grey_and_darken(img);
    return img;
}

}  // namespace

std::optional<QImage> create_tray_icon_image(bool connected, const std::string& ico_path) {
    if (!image_formats_available()) return std::nullopt;
    std::lock_guard lock(cache_mutex);
    const auto cached = _tray_icon_cache.find(connected);
    if (cached != _tray_icon_cache.end()) return cached->second;
    std::optional<QImage> img = image_from_icon(connected, ico_path);
    if (!img) img = drawn_shield(connected);
    _tray_icon_cache.emplace(connected, *img);
    return img;
}

std::optional<QImage> create_tray_icon_image(bool connected) {
    return create_tray_icon_image(connected, resource_path("kolra.ico"));
}

void reset_tray_icon_cache_for_testing() {
    std::lock_guard lock(cache_mutex);
    _tray_icon_cache.clear();
}
