/*
 * Builds the program's file locations as UTF-8 strings, using Qt for the system's directories and
 * for joining names. settings_file and create_settings_dir both start from settings_dir, so a
 * change there moves them together.
 */
#include "base/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef _WIN32
#include "base/settings_move.h"
#endif

namespace {

std::string executable_dir() {
    // applicationDirPath needs an application object; before one exists, the current directory
    // stands in.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    return QDir::currentPath().toStdString();
}

}  // namespace

std::string temp_dir() {
    return QDir::cleanPath(QDir::tempPath()).toStdString();
}

std::string temp_path(const std::string& name) {
    // filePath returns an absolute name unchanged, so only a relative one lands in the temporary
    // directory.
    return QDir(QString::fromStdString(temp_dir()))
        .filePath(QString::fromStdString(name))
        .toStdString();
}

std::string resource_path(const std::string& relative_path) {
    return QDir(QString::fromStdString(executable_dir()))
        .filePath(QString::fromStdString(relative_path))
        .toStdString();
}

std::string settings_dir() {
#ifdef _WIN32
    // Read wide on Windows, where the narrow environment loses names outside the code page.
    const QString base =
        qEnvironmentVariableIsSet("APPDATA") ? qEnvironmentVariable("APPDATA") : QDir::homePath();
#else
    // $XDG_CONFIG_HOME, else ~/.config: the application's own AppConfigLocation for "Kolra".
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return QDir(base).filePath("Kolra").toStdString();
}

std::string settings_file() {
    return QDir(QString::fromStdString(settings_dir())).filePath("settings.json").toStdString();
}

bool create_settings_dir() {
    const bool made = QDir().mkpath(QString::fromStdString(settings_dir()));
#ifndef _WIN32
    // Comes after mkpath, so that the target directory exists by then. The return value tells only
    // whether mkpath succeeded.
    move_old_settings(QDir::home().filePath("Kolra/settings.json"),
                      QString::fromStdString(settings_file()));
#endif
    return made;
}
