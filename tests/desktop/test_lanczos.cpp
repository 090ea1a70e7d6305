/*
 * Checks lanczos_resize on pictures whose result can be worked out by hand: flat colour, a
 * checkerboard, one bright column, and full or partial transparency. The helpers address bytes in
 * the scan lines directly, so they need RGBA8888 images, four bytes per pixel, and coordinates
 * inside the picture.
 */
#include <QTest>

#include <array>

#include "desktop/lanczos.h"

namespace {

using Rgba = std::array<int, 4>;

Rgba at(const QImage& img, int x, int y) {
    const uchar* p = img.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

void set(QImage& img, int x, int y, Rgba c) {
    uchar* p = img.scanLine(y) + 4 * x;
    // Channel values must lie in 0 to 255; the cast would wrap others.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uchar>(c[i]);
}

QImage filled(int w, int h, Rgba c) {
    QImage img(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) set(img, x, y, c);
    return img;
}

}  // namespace

class TestLanczos : public QObject {
    Q_OBJECT

  private slots:
    void constant_image_stays_constant_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("up") << 64 << 64;
        QTest::newRow("down") << 11 << 7;
        // From 37 x 23 this shrinks the width while it enlarges the height.
        QTest::newRow("mixed") << 5 << 90;
    }

    void constant_image_stays_constant() {
        QFETCH(int, w);
        QFETCH(int, h);
        // With alpha at 180, colour that is weighted by alpha and divided out again must still
        // come back exactly.
        const Rgba colour{10, 200, 30, 180};
        const QImage out = lanczos_resize(filled(37, 23, colour), w, h);
        QCOMPARE(out.format(), QImage::Format_RGBA8888);
        QCOMPARE(out.size(), QSize(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) QCOMPARE(at(out, x, y), colour);
    }

    void checkerboard_shrinks_to_its_average() {
        QImage board(256, 256, QImage::Format_RGBA8888);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const int v = (x + y) % 2 ? 200 : 0;
                set(board, x, y, {v, v, v, 255});
            }
        const QImage out = lanczos_resize(board, 64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const Rgba p = at(out, x, y);
                // Shrinking by 4 stretches the kernel's reach of 3 to 12 source pixels, which is 3
                // output pixels. Output x = 3 is centred on 14 and reaches from 2 to 26, inside
                // the board; x = 2 is centred on 10 and is cut off at the edge, so its light and
                // dark weights may differ a little.
                const bool interior = x >= 3 && x < 61 && y >= 3 && y < 61;
                QVERIFY2(std::abs(p[0] - 100) <= (interior ? 0 : 3),
                         qPrintable(QString("(%1,%2) = %3").arg(x).arg(y).arg(p[0])));
                QCOMPARE(p[3], 255);
            }
    }

    void halving_an_impulse_gives_the_kernel_weights() {
        // One white column (x = 8) on black, 16 -> 8 wide. Output pixel o is centred on source
        // coordinate 2o + 1; the kernel is stretched by 2, so the white column weighs
        // L((8.5 - (2o + 1)) / 2) with L(t) = sinc(t) sinc(t / 3), divided by the sum of the
        // weights of the source columns in reach. For o = 4: L(-0.25) = 0.900316 * 0.988616 =
        // 0.890067 over a sum of 1.99392, times 255 gives 113.83. Negative lobes clamp to 0.
        QImage src = filled(16, 2, {0, 0, 0, 255});
        set(src, 8, 0, {255, 255, 255, 255});
        set(src, 8, 1, {255, 255, 255, 255});
        // Both source rows are equal, so going from 2 rows to 1 leaves the values to the
        // horizontal weights.
        const QImage out = lanczos_resize(src, 8, 1);
        // For o = 3, L(0.75) = 0.300105 * 0.900316 = 0.2702, which over the same sum gives 34.55,
        // stored as 35.
        const std::array<int, 8> expected{0, 1, 0, 35, 114, 0, 4, 0};
        for (int o = 0; o < 8; ++o) {
            QCOMPARE(at(out, o, 0)[0], expected[static_cast<size_t>(o)]);
            QCOMPARE(at(out, o, 0)[3], 255);
        }
    }

    void transparent_stays_transparent() {
        const QImage out = lanczos_resize(filled(50, 50, {255, 0, 0, 0}), 64, 64);
        // The red of invisible pixels must not survive; they come back as all zeros.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) QCOMPARE(at(out, x, y), (Rgba{0, 0, 0, 0}));
    }

    void transparent_neighbours_do_not_darken_edges() {
        QImage src = filled(64, 64, {0, 0, 0, 0});
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 32; ++x) set(src, x, y, {255, 0, 0, 255});
        // Output column 7 is centred on source 30, so its kernel reaches past the edge at 32 into
        // transparent black. Averaging the channels without regard to alpha would darken the red
        // there.
        const QImage out = lanczos_resize(src, 16, 16);
        int partial = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const Rgba p = at(out, x, y);
                // A fully transparent pixel carries no colour to check.
                if (p[3] == 0) continue;
                if (p[3] < 255) ++partial;
                QCOMPARE(p[0], 255);
                QCOMPARE(p[1], 0);
            }
        // Without a half-transparent pixel the colour checks would not have touched the edge at
        // all.
        QVERIFY(partial > 0);
    }

    void invalid_sizes_give_null() {
        QVERIFY(lanczos_resize(QImage(), 4, 4).isNull());
        QVERIFY(lanczos_resize(filled(4, 4, {1, 2, 3, 4}), 0, 4).isNull());
    }
};

QTEST_GUILESS_MAIN(TestLanczos)
#include "test_lanczos.moc"
