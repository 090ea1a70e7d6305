#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct CommandResult {
    int exit_code = -1;  // -1: could not start, crashed or timed out
    QByteArray output;   // standard output
    QByteArray errors;   // standard error
};

// Runs argv[0] with the rest as arguments (no shell) and waits at most timeout_ms.
CommandResult run_command(const QStringList& argv, const QByteArray& input = {},
                          int timeout_ms = 30000);

// A fresh WireGuard key pair from wg: {private, public}.
std::pair<QString, QString> wg_key_pair();

// Two network namespaces of this test run, klro-c-<pid> (the client) and klro-x-<pid> (the exit
// node), joined by a veth pair on 10.203.<n>.0/30. Everything the lab made, and every process
// left in its namespaces, goes when the object dies, whatever happened before.
class NetLab {
  public:
    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Creates the namespaces and the link; the failing command's message, or empty.
    QString create();

    // argv run inside a namespace.
    CommandResult in_client(const QStringList& argv, int timeout_ms = 30000) const;
    CommandResult in_exit(const QStringList& argv, int timeout_ms = 30000) const;

    // Starts a long-running process that the lab kills at the end.
    QProcess* start_owned(const QStringList& argv);

    QString client_ns, exit_ns;
    QString client_veth, exit_veth;        // the two ends of the link
    QString client_veth_ip, exit_veth_ip;  // without prefix length
    QString exit_wg;                       // the exit node's WireGuard interface
    QString client_id;                     // provider id, so also the client's tunnel interface

  private:
    void remove_namespace(const QString& ns);

    std::vector<std::unique_ptr<QProcess>> owned_;
    bool created_ = false;
};
