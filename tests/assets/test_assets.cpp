/*
 * Checks the icon and logo files as stored in the source tree, as compiled into the resources and
 * as copied to the build directory, then runs the artwork tool and compares its output with them
 * byte for byte. Two small parsers, for icon directories and PNG headers, look at the raw bytes
 * apart from Qt's image decoders, so the stored format is tested and not just what Qt accepts. A
 * parser that rejects its input returns an empty or zeroed result, and the count and size
 * comparisons turn that into a failure.
 */
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "support/temp_env.h"

namespace {

const QString kAssets = QStringLiteral(KOLRA_SOURCE_DIR "/assets/");
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Stays all zero when the bytes are not a PNG, so it matches none of the expected sizes.
struct PngHeader {
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = 0;
};

// Reads the IHDR chunk that follows the signature of a PNG stream.
PngHeader png_header(const QByteArray& png) {
    PngHeader h;
    // 29 bytes are the signature (8), the chunk's length (4) and type (4) and the 13 bytes of IHDR
    // data, which keeps the reads up to d[25] in range.
    if (png.size() < 29 || !png.startsWith(kPngSignature) || png.mid(12, 4) != "IHDR") return h;
    const auto* d = reinterpret_cast<const uchar*>(png.constData());
    h.width = static_cast<int>(qFromBigEndian<quint32>(d + 16));
    h.height = static_cast<int>(qFromBigEndian<quint32>(d + 20));
    h.bit_depth = d[24];
    h.colour_type = d[25];
    return h;
}

// Width and height are real pixel sizes here, with the directory's 0 already turned into 256.
struct IcoEntry {
    int width;
    int height;
    int planes;
    int bit_count;
    QByteArray data;
};

// Parses an icon file's directory; a malformed file gives no entries.
std::vector<IcoEntry> ico_entries(const QByteArray& ico) {
    std::vector<IcoEntry> entries;
    const auto* d = reinterpret_cast<const uchar*>(ico.constData());
    // The length is tested first because the two reads after it need the header's bytes.
    if (ico.size() < 6 || qFromLittleEndian<quint16>(d) != 0 ||
        qFromLittleEndian<quint16>(d + 2) != 1)
        return entries;
    const int count = qFromLittleEndian<quint16>(d + 4);
    // Six images need 6 + 16 * 6 = 102 bytes of header and directory before image data can start.
    if (ico.size() < 6 + 16 * count) return entries;
    for (int i = 0; i < count; ++i) {
        const uchar* e = d + 6 + 16 * i;
        const quint32 bytes = qFromLittleEndian<quint32>(e + 8);
        const quint32 offset = qFromLittleEndian<quint32>(e + 12);
        // An image may not start inside the directory. The end is summed in 64 bits, since an
        // offset near the 32-bit limit plus a length would wrap and pass. One bad entry discards
        // those already gathered.
        if (offset < quint32(6 + 16 * count) || offset + quint64(bytes) > quint64(ico.size()))
            return {};
        // A single byte cannot hold 256, so the format writes that size as 0.
        entries.push_back({e[0] == 0 ? 256 : e[0], e[1] == 0 ? 256 : e[1],
                           qFromLittleEndian<quint16>(e + 4), qFromLittleEndian<quint16>(e + 6),
                           ico.mid(offset, bytes)});
    }
    return entries;
}

// The order counts: entry i of an icon is compared with size i, so the files must hold their
// images from small to large.
const QList<int> kIcoSizes{16, 32, 48, 64, 128, 256};

}  // namespace

class TestAssets : public QObject {
    Q_OBJECT

  private slots:
    void icoHoldsSixPngImages_data();
    void icoHoldsSixPngImages();
    void qtReadsEveryIcoImage();
    void logosAreRgbaPngsOfTheirSize_data();
    void logosAreRgbaPngsOfTheirSize();
    void embeddedImagesMatchFiles();
    void productIconShipsBesideExecutable();
    void generatorReproducesCommittedFiles();
};

void TestAssets::icoHoldsSixPngImages_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("embedded") << "klro_icon.ico";
    QTest::newRow("shipped") << "kolra.ico";
}

void TestAssets::icoHoldsSixPngImages() {
    QFETCH(QString, name);
    const std::vector<IcoEntry> entries = ico_entries(read_file(kAssets + name));
    // This must precede the loop: a failed comparison leaves the test, so entries[i] is not read
    // past the end.
    QCOMPARE(int(entries.size()), kIcoSizes.size());
    for (int i = 0; i < kIcoSizes.size(); ++i) {
        const IcoEntry& e = entries[i];
        const int size = kIcoSizes[i];
        QCOMPARE(e.width, size);
        QCOMPARE(e.height, size);
        QCOMPARE(e.planes, 1);
        QCOMPARE(e.bit_count, 32);
        const PngHeader h = png_header(e.data);
        QCOMPARE(h.width, size);
        QCOMPARE(h.height, size);
        QCOMPARE(h.bit_depth, 8);
        QCOMPARE(h.colour_type, 6);  // truecolour with alpha
    }
}

void TestAssets::qtReadsEveryIcoImage() {
    QVERIFY(QImageReader::supportedImageFormats().contains("ico"));
    const QByteArray ico = read_file(kAssets + "kolra.ico");
    const std::vector<IcoEntry> entries = ico_entries(ico);
    QCOMPARE(int(entries.size()), kIcoSizes.size());

    QFile file(kAssets + "kolra.ico");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QImageReader reader(&file, "ico");
    QCOMPARE(reader.imageCount(), kIcoSizes.size());
    for (int i = 0; i < kIcoSizes.size(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), QSize(kIcoSizes[i], kIcoSizes[i]));
        QVERIFY(image.hasAlphaChannel());
        // The same bytes decoded directly as PNG give the pixels that the icon reader should have
        // produced.
        const QImage expected = QImage::fromData(entries[i].data, "png");
        // One common format makes the comparison depend on the pixels and not on the format each
        // decoder picks.
        QCOMPARE(image.convertToFormat(QImage::Format_ARGB32),
                 expected.convertToFormat(QImage::Format_ARGB32));
    }
}

void TestAssets::logosAreRgbaPngsOfTheirSize_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("logo") << "klro_logo.png" << QSize(512, 505);
    QTest::newRow("logo 64") << "klro_logo_64.png" << QSize(64, 64);
    QTest::newRow("logo 32") << "klro_logo_32.png" << QSize(32, 32);
}

void TestAssets::logosAreRgbaPngsOfTheirSize() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QByteArray png = read_file(kAssets + name);
    const PngHeader h = png_header(png);
    QCOMPARE(QSize(h.width, h.height), size);
    QCOMPARE(h.bit_depth, 8);
    QCOMPARE(h.colour_type, 6);

    const QImage image = QImage::fromData(png, "png");
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);                                // transparent ground
    // For the 512 by 505 logo this is the point (128, 252). Colour bounds instead of an exact
    // value let one check serve all three sizes.
    const QRgb middle = image.pixel(size.width() / 4, size.height() / 2);  // the shield's face
    QCOMPARE(qAlpha(middle), 255);
    QVERIFY(qGreen(middle) > 200 && qRed(middle) < 40);
}

void TestAssets::embeddedImagesMatchFiles() {
    // Registers the resources explicitly, because those in a static library can be dropped at link
    // time and the ":/assets/" paths would then not open.
    Q_INIT_RESOURCE(assets);
    for (const char* name :
         {"klro_icon.ico", "klro_logo.png", "klro_logo_64.png", "klro_logo_32.png"}) {
        const QByteArray embedded = read_file(QStringLiteral(":/assets/") + name);
        // Two empty results would compare equal, so emptiness is ruled out first.
        QVERIFY2(!embedded.isEmpty(), name);
        QVERIFY2(embedded == read_file(kAssets + name), name);
    }
}

void TestAssets::productIconShipsBesideExecutable() {
    const QByteArray shipped = read_file(QStringLiteral(KOLRA_BUILD_DIR "/kolra.ico"));
    QVERIFY(!shipped.isEmpty());
    QVERIFY(shipped == read_file(kAssets + "kolra.ico"));
}

void TestAssets::generatorReproducesCommittedFiles() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess tool;
    tool.start(QStringLiteral(KOLRA_ARTWORK_TOOL), {out.path()});
    // False both when the minute runs out and when the tool could not be started, so the start
    // needs no check of its own.
    QVERIFY(tool.waitForFinished(60000));
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    for (const char* name :
         {"klro_icon.ico", "kolra.ico", "klro_logo.png", "klro_logo_64.png", "klro_logo_32.png"}) {
        const QByteArray fresh = read_file(out.path() + "/" + name);
        QVERIFY2(!fresh.isEmpty(), name);
        // Holds only while the tool's output is the same on each run: a time stamp or a changed
        // PNG encoder would fail here even with equal pixels.
        QVERIFY2(fresh == read_file(kAssets + name), name);
    }
}

QTEST_GUILESS_MAIN(TestAssets)
#include "test_assets.moc"
