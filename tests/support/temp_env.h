#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

// Points TMPDIR, HOME, APPDATA, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and the D-Bus session bus (and
// any other variables set through it) at fresh folders under one temporary directory for the
// lifetime of the object, then restores them. appdata() is where the settings folder Kolra lies:
// APPDATA on Windows, XDG_CONFIG_HOME elsewhere. The runtime directory is private, as a user's is,
// so the client's work directory (its debug log, tunnel configurations and instance lock) lies
// inside too.
class TempEnv {
  public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    QString root() const { return dir_.path(); }
    QString tmp() const { return root() + "/tmp"; }
    QString home() const { return root() + "/home"; }
    QString appdata() const { return root() + "/appdata"; }
    QString runtime() const { return root() + "/run"; }
    // The client's work directory in this environment: "kolra" in the runtime directory; on
    // Windows the temporary directory.
    QString work() const;

    // Sets (or with nullopt unsets) a variable until the object dies.
    void set(const char* name, std::optional<QByteArray> value);

  private:
    QTemporaryDir dir_;
    std::map<std::string, std::optional<QByteArray>> saved_;
};

// Reads a whole file, or an empty array when it cannot be read.
QByteArray read_file(const QString& path);
// Writes a whole file, creating parent folders; returns false on failure.
bool write_file(const QString& path, const QByteArray& bytes);
