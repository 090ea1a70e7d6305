#include "base/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex planes_mutex;
bool planes_fixed = false;
std::vector<std::string> planes;
std::string ca_bundle;

std::vector<std::string> split_planes(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        QString item = QString::fromStdString(text.substr(start, end - start)).trimmed();
        while (item.endsWith('/')) item.chop(1);
        if (!item.isEmpty()) out.push_back(item.toStdString());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void fix_planes_locked() {
    if (planes_fixed) return;
    planes_fixed = true;
    if (const char* env = std::getenv("KOLRA_CONTROL_PLANES")) {
        planes = split_planes(env);
    } else {
        planes = {KOLRA_CONTROL_PLANE};
    }
    if (const char* bundle = std::getenv("KOLRA_CA_BUNDLE")) ca_bundle = bundle;
}

std::string executable_dir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    return QDir::currentPath().toStdString();
}

}  // namespace

std::string temp_dir() {
    return QDir::cleanPath(QDir::tempPath()).toStdString();
}

std::string temp_path(const std::string& name) {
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
    // Read wide on Windows, where the narrow environment loses names outside the code page.
    const QString base =
        qEnvironmentVariableIsSet("APPDATA") ? qEnvironmentVariable("APPDATA") : QDir::homePath();
    return QDir(base).filePath("Kolra").toStdString();
}

std::string settings_file() {
    return QDir(QString::fromStdString(settings_dir())).filePath("settings.json").toStdString();
}

bool create_settings_dir() {
    return QDir().mkpath(QString::fromStdString(settings_dir()));
}

std::vector<std::string> CONTROL_PLANES() {
    std::lock_guard lock(planes_mutex);
    fix_planes_locked();
    return planes;
}

void set_control_planes(std::vector<std::string> list) {
    std::lock_guard lock(planes_mutex);
    fix_planes_locked();
    planes = std::move(list);
}

std::string CA_BUNDLE() {
    std::lock_guard lock(planes_mutex);
    fix_planes_locked();
    return ca_bundle;
}

void set_ca_bundle(std::string path) {
    std::lock_guard lock(planes_mutex);
    fix_planes_locked();
    ca_bundle = std::move(path);
}
