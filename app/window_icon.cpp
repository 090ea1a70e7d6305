/*
 * Finds or writes the icon file, builds a QIcon from it and sets it on one window and on the
 * application. Windows loads the .ico itself; other systems read a PNG and scale it down when it
 * is large. The helpers report failure by throwing, and the one catch in set_window_icon turns
 * that into a printed line.
 */
#include "app/window_icon.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <iostream>
#include <stdexcept>

#include "base/paths.h"
#include "base/work_dir.h"
#include "ui/png_image.h"

namespace {

// Limit for the longer side: a 1024 x 512 image becomes 256 x 128, while a 200 x 100 one is used
// as it is.
constexpr int MAX_ICON_PIXELS = 256;

// Copies an embedded image to path unless a file is already there; an existing file is used
// unchanged.
void ensure_file(const QString& path, const QString& resource) {
    if (QFileInfo::exists(path)) return;
    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing " + resource.toStdString());
    QFile target(path);
    if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0) {
        throw std::runtime_error(target.errorString().toStdString());
    }
}

// A kolra.ico found on disk wins over the embedded icon, which is written out only when it is
// needed.
QString icon_file() {
    QString path = QString::fromStdString(resource_path("kolra.ico"));
    if (QFileInfo::exists(path)) return path;
    path = QString::fromStdString(work_path("klro_icon.ico"));
    ensure_file(path, ":/assets/klro_icon.ico");
    return path;
}

}  // namespace

void set_window_icon(QWidget& window) {
    try {
        // Resolved on every system, so a failure to write the .ico also ends the attempt where the
        // PNG would be used.
        const QString ico = icon_file();
        QIcon icon;
        if (IS_WINDOWS) {
            icon = QIcon(ico);
        } else {
            const QString png = QString::fromStdString(work_path("klro_icon.png"));
            ensure_file(png, ":/assets/klro_logo.png");
            const QImage image = read_png(png);
            if (image.isNull())
                throw std::runtime_error("cannot identify image file '" + png.toStdString() + "'");
            // Desktops draw window icons at 256 px at the most; a copy of the whole image would
            // hold a mebibyte for the whole run.
            icon = QIcon(QPixmap::fromImage(
                image.width() > MAX_ICON_PIXELS || image.height() > MAX_ICON_PIXELS
                    ? image.scaled(MAX_ICON_PIXELS, MAX_ICON_PIXELS, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation)
                    : image));
        }
        // Qt's image classes give null objects instead of throwing, so the check stands here,
        // before either icon is replaced.
        if (icon.isNull()) throw std::runtime_error("cannot load icon '" + ico.toStdString() + "'");
        window.setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    } catch (const std::exception& error) {
        std::cout << "Icon error: " << error.what() << std::endl;
    }
}
