#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

// Compares two JSON values and shows both when they differ.
#define QCOMPARE_JSON(actual, expected)                                                       \
    do {                                                                                      \
        const nlohmann::json actual_ = (actual);                                              \
        const nlohmann::json expected_ = (expected);                                          \
        QVERIFY2(actual_ == expected_, (actual_.dump() + " != " + expected_.dump()).c_str()); \
    } while (false)

// One reply as a test sees it.
struct Reply {
    int status = 0;
    nlohmann::json body;
    std::string detail() const;
};

// A running kolra-devplane on a free port with its own data directory, reached over HTTPS
// with full verification against the CA it wrote.
class DevplaneProcess {
  public:
    explicit DevplaneProcess(QString data_dir);
    ~DevplaneProcess();

    // Starts the server with --port 0 and --data-dir plus extra; true once it printed its
    // listening line.
    bool start(const QStringList& extra = {});
    // The same, for a plane whose start makes many nodes (a WireGuard key each): on a busy
    // machine 100,000 of them take longer than the usual wait.
    bool start(const QStringList& extra, int timeout_ms);
    // Stops it with SIGTERM and returns its exit code (-1 when it did not end).
    int stop();

    int port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    QString ca_file() const { return ca_file_; }
    QString data_dir() const { return data_dir_; }
    // Makes later calls trust this CA file instead of the server's own.
    void trust_ca(const QString& path) { ca_file_ = path; }
    // Everything the server wrote to stderr so far.
    QByteArray stderr_text();

    // One request; status 0 when no reply arrived. An empty token sends no Authorization.
    Reply call(const std::string& method, const std::string& path, const std::string& token = "",
               const std::string& body = "", const std::string& host = "127.0.0.1");

    // Registers a user and returns the token from the reply (empty on failure).
    std::string register_user(const std::string& name, const std::string& password = "secret");

  private:
    QString data_dir_;
    QString ca_file_;
    QProcess process_;
    QByteArray stderr_;
    int port_ = 0;
};

// Runs kolra-devplane to its end with the given arguments; returns its exit code.
int run_devplane(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr);

// Path of the built kolra-devplane.
QString devplane_path();
