/*
 * Turns an image into premultiplied pixels in double precision, resamples its rows to the new
 * width, then the columns of that result to the new height, and converts back to bytes. Both
 * passes get their source ranges and weights from one table built per axis, so the kernel is not
 * evaluated again for each pixel. Values stay unrounded between the passes; negative or
 * overshooting sums from the kernel's negative lobes are cut only in the conversion back.
 */
#include "desktop/lanczos.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kLobes = 3.0;

using Pixel = std::array<double, 4>;  // premultiplied R, G, B and A, 0..255

double sinc(double x) {
    // The limit at zero; the formula below would divide 0 by 0 and give NaN.
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    if (std::abs(x) >= kLobes) return 0.0;
    return sinc(x) * sinc(x / kLobes);
}

// One output pixel's share of an axis: weights[k] belongs to source pixel first + k.
struct Tap {
    int first = 0;
    std::vector<double> weights;
};

// The source pixels, and their weights, that make up each output pixel along one axis.
std::vector<Tap> taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    // At least 1, so enlarging keeps the kernel three source pixels wide on each side instead of
    // narrowing it.
    const double stretch = std::max(scale, 1.0);
    const double support = kLobes * stretch;
    std::vector<Tap> out(static_cast<size_t>(out_size));
    for (int o = 0; o < out_size; ++o) {
        // Pixel centres lie at half positions. Shrinking 100 to 50, output pixel 20 has its centre
        // at 41 and a support of 6, so lo is 35 and hi, which is exclusive, is 47: twelve source
        // pixels.
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(static_cast<int>(std::floor(centre - support + 0.5)), 0);
        const int hi = std::min(static_cast<int>(std::floor(centre + support + 0.5)), in_size);
        Tap& tap = out[static_cast<size_t>(o)];
        tap.first = lo;
        double sum = 0.0;
        for (int i = lo; i < hi; ++i) {
            const double w = lanczos3((i + 0.5 - centre) / stretch);
            tap.weights.push_back(w);
            sum += w;
        }
        // Weights that add up to 1 keep an even area at its value, also at the borders, where the
        // range is cut short.
        if (sum != 0.0) {
            for (double& w : tap.weights) w /= sum;
        }
    }
    return out;
}

std::vector<Pixel> premultiplied(const QImage& rgba) {
    std::vector<Pixel> px(static_cast<size_t>(rgba.width()) * rgba.height());
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* line = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            const uchar* p = line + 4 * x;
            const double a = p[3];
            px[static_cast<size_t>(y) * rgba.width() + x] = {p[0] * a / 255.0, p[1] * a / 255.0,
                                                             p[2] * a / 255.0, a};
        }
    }
    return px;
}

// Resamples each row to out_w pixels.
std::vector<Pixel> filter_rows(const std::vector<Pixel>& in, int in_w, int h, int out_w) {
    const std::vector<Tap> t = taps(in_w, out_w);
    std::vector<Pixel> out(static_cast<size_t>(out_w) * h, Pixel{});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < out_w; ++x) {
            Pixel acc{};
            const Tap& tap = t[static_cast<size_t>(x)];
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                // Stays inside row y because taps limits first and the number of weights to the
                // source width.
                const Pixel& p = in[static_cast<size_t>(y) * in_w + tap.first + k];
                for (int c = 0; c < 4; ++c) acc[c] += p[c] * tap.weights[k];
            }
            out[static_cast<size_t>(y) * out_w + x] = acc;
        }
    }
    return out;
}

// Resamples each column to out_h pixels.
std::vector<Pixel> filter_columns(const std::vector<Pixel>& in, int w, int in_h, int out_h) {
    const std::vector<Tap> t = taps(in_h, out_h);
    std::vector<Pixel> out(static_cast<size_t>(w) * out_h, Pixel{});
    for (int y = 0; y < out_h; ++y) {
        const Tap& tap = t[static_cast<size_t>(y)];
        for (int x = 0; x < w; ++x) {
            Pixel acc{};
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                const Pixel& p = in[(tap.first + k) * w + x];
                for (int c = 0; c < 4; ++c) acc[c] += p[c] * tap.weights[k];
            }
            out[static_cast<size_t>(y) * w + x] = acc;
        }
    }
    return out;
}

// Clamps before the cast, since the filter can give values below 0 or above 255.
uchar to_byte(double v) {
    return static_cast<uchar>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Back from premultiplied colour: alpha is clamped first, each colour to at most that alpha.
QImage unpremultiplied(const std::vector<Pixel>& px, int w, int h) {
    QImage out(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const Pixel& p = px[static_cast<size_t>(y) * w + x];
            const double a = std::clamp(p[3], 0.0, 255.0);
            const uchar alpha = to_byte(a);
            uchar* q = line + 4 * x;
            // Testing the rounded alpha also keeps a zero a out of the division. A premultiplied
            // 64 at alpha 128 gives 127.5 and is stored as 128.
            for (int c = 0; c < 3; ++c)
                q[c] = alpha == 0 ? 0 : to_byte(std::clamp(p[c], 0.0, a) * 255.0 / a);
            q[3] = alpha;
        }
    }
    return out;
}

}  // namespace

QImage lanczos_resize(const QImage& src, int width, int height) {
    if (src.isNull() || width < 1 || height < 1) return {};
    // The loops over scan lines count on four bytes per pixel in the order R, G, B, A.
    const QImage rgba = src.convertToFormat(QImage::Format_RGBA8888);
    const std::vector<Pixel> across =
        filter_rows(premultiplied(rgba), rgba.width(), rgba.height(), width);
    // The rows already have the new width here, but their number is still the source height.
    const std::vector<Pixel> done = filter_columns(across, width, rgba.height(), height);
    return unpremultiplied(done, width, height);
}
