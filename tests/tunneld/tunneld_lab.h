#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "support/test_accounts.h"

// One run of kolra-tunneld as root, for tests that run as root: a group and three accounts made
// for the run (two members of the group and an outsider), each with its own home and temporary
// directory, a recording fake wg-quick on the service's search path, and the service on a
// socket in a temporary directory. The accounts and the group go when the object dies.
class TunneldLab {
  public:
    enum class Who { Member, OtherMember, Outsider };

    TunneldLab();
    ~TunneldLab();
    TunneldLab(const TunneldLab&) = delete;
    TunneldLab& operator=(const TunneldLab&) = delete;

    // Makes everything and starts the service with extra arguments; the failure, or empty. A
    // configuration file "left.conf" waits in the configuration directory, as a service that
    // was killed leaves it.
    QString start(const QStringList& service_args = {});
    // Stops the service with SIGTERM; false when it did not end in time.
    bool stop();

    // The probe started as who (see tunneld_probe.cpp), with KOLRA_TUNNEL_SOCKET set to socket
    // (the service's when empty). The outsider holds the group in its process but is not a
    // member in the account database. The lab kills the process at the end.
    QProcess* probe(Who who, const QStringList& args, const QString& socket = {});
    // Sends one line through a fresh send probe as who and returns what it printed.
    QString send_as(Who who, const QString& line);
    // A configuration file written in who's temporary directory, owned by who, mode 0600.
    QString write_config(Who who, const QString& name, const QByteArray& text);

    // The fake tool's record: one line per run, "wg-quick [ACTION] [PATH] MODE OWNER" where
    // MODE and OWNER are the file's when it existed.
    QStringList recorded() const;
    // While this file exists the fake tool prints an error and exits with status 1.
    QString fail_flag() const { return work_.filePath("fail"); }

    QString group() const { return group_; }
    QString socket() const { return work_.filePath("sock/tunnel.sock"); }
    QString config_dir() const { return work_.filePath("state/tunnels"); }
    QString service_output() const;

  private:
    static QString place_for_accounts(QString& why);
    QString account_name(Who who) const { return users_[static_cast<int>(who)]; }
    QString make_accounts();

    // Why no directory serves that the accounts may enter, or empty.
    QString no_place_;
    QTemporaryDir work_{place_for_accounts(no_place_) + "/kolra-lab-XXXXXX"};
    TestAccounts accounts_{work_.path()};
    QString group_;
    QStringList users_;  // member, other member, outsider
    std::unique_ptr<QProcess> service_;
    std::vector<std::unique_ptr<QProcess>> probes_;
};
