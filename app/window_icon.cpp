#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <iostream>
#include <stdexcept>

#include "app/klro_client.h"
#include "base/paths.h"
#include "ui/embedded_image.h"

namespace {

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

QString icon_file() {
    QString path = QString::fromStdString(resource_path("kolra.ico"));
    if (QFileInfo::exists(path)) return path;
    path = QString::fromStdString(temp_path("klro_icon.ico"));
    ensure_file(path, ":/assets/klro_icon.ico");
    return path;
}

}  // namespace

void KLROClient::set_window_icon() {
    Q_INIT_RESOURCE(assets);
    try {
        const QString ico = icon_file();
        QIcon icon;
        if (IS_WINDOWS) {
            icon = QIcon(ico);
        } else {
            const QString png = QString::fromStdString(temp_path("klro_icon.png"));
            ensure_file(png, ":/assets/klro_logo.png");
            const QImage image = png_file(png, ":/assets/klro_logo.png");
            if (image.isNull())
                throw std::runtime_error("cannot identify image file '" + png.toStdString() + "'");
            icon = QIcon(QPixmap::fromImage(image));
        }
        if (icon.isNull()) throw std::runtime_error("cannot load icon '" + ico.toStdString() + "'");
        root->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    } catch (const std::exception& error) {
        std::cout << "Icon error: " << error.what() << std::endl;
    }
}
