// Regenerates the client's artwork: kolra-artwork <assets-dir>
// Writes klro_icon.ico, kolra.ico, klro_logo.png, klro_logo_64.png and klro_logo_32.png.
// kolra-artwork --icons <dir> writes the desktop icons: <dir>/<n>x<n>/apps/kolra.png.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QString>

#include <cstdio>
#include <vector>

#include "ico_file.h"
#include "shield_art.h"

namespace {

// The buffer writes straight into bytes, so the encoded image can go into a file of its own or
// into an icon entry.
QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

QByteArray shield_png(int width, int height) {
    return png_bytes(draw_shield(width, height));
}

// Draws each size afresh instead of shrinking one image. 256 is the largest size an icon entry can
// express.
QByteArray shield_ico() {
    std::vector<IcoImage> images;
    for (int size : {16, 32, 48, 64, 128, 256}) images.push_back({size, shield_png(size, size)});
    return ico_file(images);
}

// Replaces the file's old content. A short write counts as a failure just as a failed open does.
bool write_whole(const QDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(file.fileName()),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// mkpath(".") creates the directory itself with its missing parents, and succeeds if it is already
// there.
bool make_dir(const QDir& dir) {
    if (dir.mkpath(".")) return true;
    std::fprintf(stderr, "cannot create %s\n", qPrintable(dir.path()));
    return false;
}

// The icon theme's sizes, from the smallest menu icon to the largest application icon.
int write_theme_icons(const QDir& theme) {
    // Both %1 markers take the same number, so 48 gives 48x48/apps. The first failure ends the run
    // and leaves the smaller sizes written.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QDir dir(theme.filePath(QString("%1x%1/apps").arg(size)));
        if (!make_dir(dir) || !write_whole(dir, "kolra.png", shield_png(size, size))) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--icons") {
        return write_theme_icons(QDir(QString::fromLocal8Bit(argv[2])));
    }
    // Status 2 means wrong arguments; 1 means that a directory or file could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kolra-artwork <assets-dir> | --icons <dir>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!make_dir(dir)) return 1;
    const QByteArray ico = shield_ico();
    // Both icon files get the same bytes. The 512 × 505 logo is scaled to its shorter side, which
    // leaves 3.5 pixels free at the left and right of the drawing grid.
    const bool ok = write_whole(dir, "klro_icon.ico", ico) && write_whole(dir, "kolra.ico", ico) &&
                    write_whole(dir, "klro_logo.png", shield_png(512, 505)) &&
                    write_whole(dir, "klro_logo_64.png", shield_png(64, 64)) &&
                    write_whole(dir, "klro_logo_32.png", shield_png(32, 32));
    return ok ? 0 : 1;
}
