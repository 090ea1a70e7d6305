/*
 * Builds a complete environment for the tunnel service, runs it and drives it through probe
 * processes. The constructor only chooses names; start() makes the accounts, probe copy, fake tool
 * and leftover configuration in that order, then launches the service and waits for it to listen.
 * Probes then reach it over the socket, while the fake tool and the service write to files in
 * work_ that recorded() and service_output() read. Failures come back as text, with an empty
 * string for success, and the other calls need a start() that succeeded.
 */
#include "tunneld_lab.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>

#include "support/temp_env.h"

namespace {

const QString SERVICE = QStringLiteral(KOLRA_BUILD_DIR "/kolra-tunneld");
const QString PROBE = QStringLiteral(TUNNELD_PROBE);
const QFile::Permissions OWNER_ALL = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The script records the run before it looks for the fail file, so failed runs appear in the
// record too. The two-argument arg() fills both places in one pass, so a percent sign in the first
// path is not taken for a place marker.
QString fake_tool(const QString& record, const QString& fail) {
    return QString(R"sh(#!/bin/sh
info=$(stat -c '%a %U' "$2" 2>/dev/null)
echo "wg-quick [$1] [$2] $info" >> '%1'
if [ -e '%2' ]; then echo "RTNETLINK answers: File exists" >&2; exit 1; fi
)sh")
        .arg(record, fail);
}

}  // namespace

// The process id keeps the names of simultaneous runs apart. The order of users_ must follow Who,
// whose values index it.
TunneldLab::TunneldLab() {
    const QString id = QString::number(::getpid());
    group_ = "kolrat" + id;
    users_ = {"kolrau" + id, "kolrav" + id, "kolrao" + id};
}

// The members, accounts_ among them, are destroyed only after this body, so the processes have
// been told to end before their accounts go. service_ is null when start() gave up early.
TunneldLab::~TunneldLab() {
    for (auto& probe : probes_) {
        probe->kill();
        probe->waitForFinished(5000);
    }
    if (service_) {
        service_->terminate();
        if (!service_->waitForFinished(30000)) service_->kill();
        service_->waitForFinished(5000);
    }
}

// Runs while work_ is being initialised and writes into no_place_, which therefore must be
// declared before work_. The fallback gives work_ a usable template; start() then reports the
// reason.
QString TunneldLab::place_for_accounts(QString& why) {
    const QString place = TestAccounts::enterable_temp_dir(why);
    return place.isEmpty() ? QDir::tempPath() : place;
}

QString TunneldLab::start(const QStringList& service_args) {
    if (!no_place_.isEmpty()) return no_place_;
    if (!work_.isValid()) return "no temporary directory in " + QDir::tempPath();
    // QTemporaryDir creates its directory for the owner alone, so without this the accounts could
    // not reach the probe or the socket.
    TestAccounts::open_to_all(work_.path());
    if (const QString error = make_accounts(); !error.isEmpty()) return error;
    // A copy, since the accounts may not be able to enter the build directory.
    const QString probe_copy = work_.filePath("probe/tunneld_probe");
    QDir().mkpath(work_.filePath("probe"));
    TestAccounts::open_to_all(work_.filePath("probe"));
    if (!QFile::copy(PROBE, probe_copy) || !TestAccounts::open_to_all(probe_copy)) {
        return "cannot copy the probe";
    }
    const QString tool = work_.filePath("bin/wg-quick");
    if (!write_file(tool, fake_tool(work_.filePath("record"), fail_flag()).toUtf8()) ||
        !QFile::setPermissions(tool, OWNER_ALL)) {
        return "cannot write the fake tool";
    }
    if (!QDir().mkpath(config_dir()) || !QFile::setPermissions(config_dir(), OWNER_ALL) ||
        !write_file(config_dir() + "/left.conf", "[Interface]\n") ||
        !QFile::setPermissions(config_dir() + "/left.conf", QFile::ReadOwner | QFile::WriteOwner)) {
        return "cannot leave a configuration behind";
    }
    service_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The fake tool's directory comes first so that it is found before an installed wg-quick.
    env.insert("PATH", work_.filePath("bin") + ":/usr/sbin:/usr/bin:/sbin:/bin");
    service_->setProcessEnvironment(env);
    service_->setStandardErrorFile(work_.filePath("service.log"));
    service_->start(SERVICE, QStringList{"--socket", socket(), "--group", group_, "--config-dir",
                                         config_dir()} +
                                 service_args);
    // Polls the log every 20 ms for up to 15 s; a probe started before the service listens would
    // find nothing to connect to.
    QDeadlineTimer deadline(15000);
    while (!service_output().contains("listening on ")) {
        if (deadline.hasExpired() || service_->state() == QProcess::NotRunning) {
            return "the service did not start: " + service_output();
        }
        QThread::msleep(20);
    }
    return {};
}

bool TunneldLab::stop() {
    service_->terminate();
    return service_->waitForFinished(30000);
}

QString TunneldLab::make_accounts() {
    if (const QString error = accounts_.make_group(group_); !error.isEmpty()) return error;
    for (int i = 0; i < users_.size(); ++i) {
        // The index doubles as a Who value: 0 and 1 join the group, 2 does not.
        const bool member = static_cast<Who>(i) != Who::Outsider;
        if (const QString error = accounts_.make_user(users_[i], member); !error.isEmpty()) {
            return error;
        }
    }
    return {};
}

QProcess* TunneldLab::probe(Who who, const QStringList& args, const QString& socket_path) {
    const QString socket_in_use = socket_path.isEmpty() ? socket() : socket_path;
    const QStringList argv =
        accounts_.as_user(account_name(who), true, {"KOLRA_TUNNEL_SOCKET=" + socket_in_use},
                          QStringList{work_.filePath("probe/tunneld_probe")} + args);
    auto process = std::make_unique<QProcess>();
    process->start(argv.first(), argv.mid(1));
    // The lab keeps ownership. The returned pointer stays valid when the vector grows, since only
    // the unique_ptr moves.
    probes_.push_back(std::move(process));
    return probes_.back().get();
}

QString TunneldLab::send_as(Who who, const QString& line) {
    QProcess* sender = probe(who, {"send"});
    sender->write(line.toUtf8() + "\n");
    // The end of input makes the probe exit after its one reply. The 40 s below exceed the 30 s
    // that the probe gives a read, so a silent service shows up as "closed".
    sender->closeWriteChannel();
    if (!sender->waitForFinished(40000)) return "probe did not end";
    return QString::fromUtf8(sender->readAllStandardOutput()).trimmed();
}

QString TunneldLab::write_config(Who who, const QString& name, const QByteArray& text) {
    const QString user = account_name(who);
    const QString path = accounts_.tmp(user) + "/qovn/" + name + ".conf";
    if (!write_file(path, text) ||
        !TestAccounts::give(path, user, QFile::ReadOwner | QFile::WriteOwner)) {
        return {};
    }
    return path;
}

QStringList TunneldLab::recorded() const {
    return QString::fromUtf8(read_file(work_.filePath("record"))).split('\n', Qt::SkipEmptyParts);
}

QString TunneldLab::service_output() const {
    return QString::fromUtf8(read_file(work_.filePath("service.log")));
}
