/*
 * Checks the 64 by 64 tray image for both connection states, whether drawn as a shield or loaded
 * from an ICO file. Each test writes the icon it needs, or none, asks for images through image()
 * and compares single pixels read by at(). The image cache and the debug log outlast a single
 * test: init() empties the cache and removes the icon, while log lines are compared with a count
 * taken beforehand.
 */
#include <QTest>

#include <array>
#include <memory>

#include "base/debug_log.h"
#include "desktop/tray_image.h"
#include "desktop/tray_image_testing.h"
#include "ico_writer.h"
#include "support/temp_env.h"

namespace {

using Rgba = std::array<int, 4>;

// Reads the bytes directly, so the image must have four bytes per pixel in the order red, green,
// blue, alpha, as RGBA8888 has on every platform. Pixel x starts at byte 4 * x, so x = 10 starts
// at byte 40. Coordinates are not checked.
Rgba at(const QImage& img, int x, int y) {
    const uchar* p = img.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

QImage solid(int size, QColor colour) {
    QImage img(size, size, QImage::Format_RGBA8888);
    img.fill(colour);
    return img;
}

// The drawn shield has a body colour along its rim and a face colour inside it; On and Off are the
// connected and disconnected states.
const Rgba kClear{0, 0, 0, 0};
const Rgba kBodyOn{0, 212, 170, 255};
const Rgba kFaceOn{0, 230, 190, 255};
const Rgba kBodyOff{100, 100, 120, 255};
const Rgba kFaceOff{120, 120, 140, 255};

}  // namespace

// Lets Rgba be a test data column. The macro specialises a Qt template and so has to stand outside
// the anonymous namespace.
Q_DECLARE_METATYPE(Rgba)

class TestTrayImage : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> env_;

    QString ico_path() const { return env_->root() + "/kolra.ico"; }

    // No image becomes a null QImage, whose size of 0 by 0 fails the size checks.
    QImage image(bool connected) {
        const std::optional<QImage> img =
            create_tray_icon_image(connected, ico_path().toStdString());
        if (!img) return {};
        return *img;
    }

    // Counts over the whole log, which stays open across tests, so only the difference between two
    // calls tells anything.
    int load_error_lines() const {
        return static_cast<int>(
            read_file(QString::fromStdString(debug_log_path())).count("Tray icon load error: "));
    }

  private slots:
    void initTestCase() {
        env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
    }

    void init() {
        // Without this, an image built by an earlier test would be returned and the icon file of
        // the current one never read.
        reset_tray_icon_cache_for_testing();
        QFile::remove(ico_path());
    }

    void drawn_shield_without_icon_file_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<Rgba>("body");
        QTest::addColumn<Rgba>("face");
        QTest::newRow("connected") << true << kBodyOn << kFaceOn;
        QTest::newRow("disconnected") << false << kBodyOff << kFaceOff;
    }

    void drawn_shield_without_icon_file() {
        QFETCH(bool, connected);
        QFETCH(Rgba, body);
        QFETCH(Rgba, face);
        const int errors = load_error_lines();
        const QImage img = image(connected);
        QCOMPARE(img.size(), QSize(64, 64));
        QCOMPARE(img.format(), QImage::Format_RGBA8888);

        // Most of these lie one pixel outside the outline: (32,3) is above the top vertex (32,4),
        // and (46,9) is right of the edge point (45,9). They must be fully clear, so the edge is
        // not blended.
        for (const auto& [x, y] : {std::pair{0, 0},
                                   {63, 0},
                                   {0, 63},
                                   {63, 63},
                                   {32, 3},
                                   {32, 59},
                                   {5, 14},
                                   {59, 14},
                                   {46, 9}})
            QCOMPARE(at(img, x, y), kClear);
        // Outer vertices and a point on the edge (32,4)-(58,14).
        for (const auto& [x, y] : {std::pair{32, 4},
                                   {58, 14},
                                   {56, 40},
                                   {32, 58},
                                   {8, 40},
                                   {6, 14},
                                   {45, 9},
                                   {7, 27},
                                   {32, 9}})
            QCOMPARE(at(img, x, y), body);
        // The face starts directly below the body: (32,9) is still body and (32,10) is face.
        // (41,14) lies on the face's edge from (32,10) to (50,18), as 10 + 8 * 9 / 18 = 14.
        for (const auto& [x, y] : {std::pair{32, 10},
                                   {50, 18},
                                   {49, 38},
                                   {32, 52},
                                   {15, 38},
                                   {14, 18},
                                   {32, 32},
                                   {41, 14}})
            QCOMPARE(at(img, x, y), face);
        // Mirrors about column 32: d = 31 compares columns 1 and 63. Column 0 has no partner,
        // since 64 is outside the image.
        for (int y = 0; y < 64; ++y)
            for (int d = 1; d < 32; ++d) QCOMPARE(at(img, 32 - d, y), at(img, 32 + d, y));
        // A missing icon file is a normal case and must not be logged as an error.
        QCOMPARE(load_error_lines(), errors);
    }

    void largest_image_of_the_icon_is_used() {
        // The largest image stands in the middle, so taking the first or the last would show red
        // or green. ICO stores a width of 256 as 0, so comparing the raw bytes would rank it
        // smallest.
        QVERIFY(write_file(ico_path(), ico_with_png_images({solid(16, QColor(255, 0, 0)),
                                                            solid(256, QColor(0, 0, 255)),
                                                            solid(32, QColor(0, 255, 0))})));
        const QImage img = image(true);
        QCOMPARE(img.size(), QSize(64, 64));
        for (const auto& [x, y] : {std::pair{0, 0}, {32, 32}, {63, 63}})
            QCOMPARE(at(img, x, y), (Rgba{0, 0, 255, 255}));
    }

    void disconnected_is_grey_and_darkened() {
        // 0.6 * (0.299 * 200 + 0.587 * 100 + 0.114 * 50) = 74.52
        QVERIFY(write_file(ico_path(), ico_with_png_images({solid(64, QColor(200, 100, 50))})));
        // 74.52 becomes 75 only when rounding comes last: a grey rounded to 124 first would give
        // 74.4, and so 74.
        QCOMPARE(at(image(false), 10, 10), (Rgba{75, 75, 75, 255}));
        QCOMPARE(at(image(true), 10, 10), (Rgba{200, 100, 50, 255}));
    }

    void transparency_is_kept() {
        QImage half(128, 128, QImage::Format_RGBA8888);
        half.fill(Qt::transparent);
        for (int y = 64; y < 128; ++y)
            for (int x = 0; x < 128; ++x) half.setPixelColor(x, y, QColor(200, 100, 50, 128));
        QVERIFY(write_file(ico_path(), ico_with_png_images({half})));
        for (const bool connected : {false, true}) {
            const QImage img = image(connected);
            // Row 5 comes from the clear upper half of the source, row 60 from around source row
            // 120 in the lower half. Clear pixels must stay all zero in both states.
            QCOMPARE(at(img, 5, 5), kClear);
            QCOMPARE(at(img, 5, 60)[3], 128);
        }
        // Darkening changes the colour alone: the same grey as for an opaque icon, with alpha
        // still 128.
        QCOMPARE(at(image(false), 5, 60), (Rgba{75, 75, 75, 128}));
    }

    // The icon is scaled from 128 px with its colours premultiplied: the transparent half lends
    // no colour to the opaque half's edge.
    void transparent_pixels_lend_no_colour() {
        QImage half(128, 128, QImage::Format_RGBA8888);
        // The clear pixels carry green, which averaging without premultiplied alpha would mix into
        // the edge.
        half.fill(QColor(0, 255, 0, 0));
        // An odd number of red columns puts the border inside an output pixel: column 30 covers
        // source columns 60 (red) and 61 (clear).
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 61; ++x) half.setPixelColor(x, y, QColor(255, 0, 0));
        QVERIFY(write_file(ico_path(), ico_with_png_images({half})));
        const QImage img = image(true);
        int edge = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const Rgba p = at(img, x, y);
                // A fully clear pixel shows no colour, so its other channels do not matter.
                if (p[3] == 0) continue;
                if (p[3] < 255) ++edge;
                QVERIFY2(p[0] == 255 && p[1] == 0 && p[2] == 0,
                         qPrintable(QString("(%1,%2) = %3 %4 %5 %6")
                                        .arg(x)
                                        .arg(y)
                                        .arg(p[0])
                                        .arg(p[1])
                                        .arg(p[2])
                                        .arg(p[3])));
            }
        // Without a partly transparent pixel the loop would have passed without testing any
        // blending.
        QVERIFY(edge > 0);
    }

    void images_are_built_once() {
        const QImage first = image(false);
        QVERIFY(write_file(ico_path(), ico_with_png_images({solid(64, QColor(0, 0, 255))})));
        const QImage again = image(false);
        // Copies of a QImage that share their data have the same cacheKey, so equal keys mean the
        // image was not built again, although an icon file has appeared since.
        QCOMPARE(again.cacheKey(), first.cacheKey());
        QCOMPARE(at(again, 32, 32), kFaceOff);
        // The connected image was not asked for before the file was written, so it is built now
        // and does use the icon: each state is cached on its own.
        QCOMPARE(at(image(true), 32, 32), (Rgba{0, 0, 255, 255}));
    }

    void damaged_icon_logs_once_per_state() {
        QVERIFY(write_file(ico_path(), "this is not an icon file"));
        const int errors = load_error_lines();
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(at(image(false), 32, 32), kFaceOff);
            QCOMPARE(at(image(true), 32, 32), kFaceOn);
        }
        // Six requests log two lines, one per state: the fallback shield is cached too, so the
        // damaged file is not tried again.
        QCOMPARE(load_error_lines(), errors + 2);
    }

    void public_function_uses_the_shipped_icon_path() {
        const std::optional<QImage> img = create_tray_icon_image();
        QVERIFY(img);
        QCOMPARE(img->size(), QSize(64, 64));
        // The same key as for an explicit false shows that the default state is disconnected.
        QCOMPARE(create_tray_icon_image(false)->cacheKey(), img->cacheKey());
    }
};

QTEST_GUILESS_MAIN(TestTrayImage)
#include "test_tray_image.moc"
