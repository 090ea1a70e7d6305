#include "temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempEnv::TempEnv() {
    for (const QString& sub : {tmp(), home(), appdata(), runtime()}) QDir().mkpath(sub);
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set("XDG_RUNTIME_DIR", runtime().toLocal8Bit());
    // The temporary directory: TMPDIR on POSIX systems, TMP and TEMP on Windows.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set(name, tmp().toLocal8Bit());
    set("HOME", home().toLocal8Bit());
    set("APPDATA", appdata().toLocal8Bit());
    set("XDG_CONFIG_HOME", appdata().toLocal8Bit());
    // The session bus: the runtime directory's, where nothing listens unless a test starts a
    // bus there, so no program started here reaches the user's desktop or keyring.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime().toLocal8Bit() + "/bus");
}

TempEnv::~TempEnv() {
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.c_str(), *value);
        else
            qunsetenv(name.c_str());
    }
}

QString TempEnv::work() const {
#ifdef _WIN32
    return tmp();
#else
    return runtime() + "/kolra";
#endif
}

void TempEnv::set(const char* name, std::optional<QByteArray> value) {
    if (!saved_.count(name)) {
        saved_[name] =
            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}
