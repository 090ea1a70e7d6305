#include "tunneld_lab.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_env.h"

namespace {

const QString SERVICE = QStringLiteral(KOLRA_BUILD_DIR "/kolra-tunneld");
const QString PROBE = QStringLiteral(TUNNELD_PROBE);
const QString NO_GROUP = "nogroup";

// Runs argv and waits; the exit status, -1 when it did not start or end in time.
int run(const QStringList& argv) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForFinished(30000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// useradd and groupadd fail while another program holds the account files' lock.
bool run_with_retries(const QStringList& argv) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (run(argv) == 0) return true;
        QThread::msleep(300);
    }
    return false;
}

bool own(const QString& path, const QString& user, QFile::Permissions mode) {
    const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    const group* nobody = ::getgrnam(NO_GROUP.toLocal8Bit().constData());
    if (!account || !nobody) return false;
    return ::chown(QFile::encodeName(path).constData(), account->pw_uid, nobody->gr_gid) == 0 &&
           QFile::setPermissions(path, mode);
}

const QFile::Permissions OWNER_ALL = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions ALL_ENTER =
    OWNER_ALL | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

QString fake_tool(const QString& record, const QString& fail) {
    return QString(R"sh(#!/bin/sh
info=$(stat -c '%a %U' "$2" 2>/dev/null)
echo "wg-quick [$1] [$2] $info" >> '%1'
if [ -e '%2' ]; then echo "RTNETLINK answers: File exists" >&2; exit 1; fi
)sh")
        .arg(record, fail);
}

}  // namespace

TunneldLab::TunneldLab() {
    const QString id = QString::number(::getpid());
    group_ = "kolrat" + id;
    users_ = {"kolrau" + id, "kolrav" + id, "kolrao" + id};
}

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
    remove_accounts();
}

QString TunneldLab::start(const QStringList& service_args) {
    if (!work_.isValid()) return "no temporary directory";
    QFile::setPermissions(work_.path(), ALL_ENTER);
    if (const QString error = make_accounts(); !error.isEmpty()) return error;
    const QString probe_copy = work_.filePath("probe/tunneld_probe");
    QDir().mkpath(work_.filePath("probe"));
    QFile::setPermissions(work_.filePath("probe"), ALL_ENTER);
    if (!QFile::copy(PROBE, probe_copy) || !QFile::setPermissions(probe_copy, ALL_ENTER)) {
        return "cannot copy the probe";
    }
    const QString tool = work_.filePath("bin/wg-quick");
    if (!write_file(tool, fake_tool(work_.filePath("record"), fail_flag()).toUtf8()) ||
        !QFile::setPermissions(tool, OWNER_ALL)) {
        return "cannot write the fake tool";
    }
    service_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", work_.filePath("bin") + ":/usr/sbin:/usr/bin:/sbin:/bin");
    service_->setProcessEnvironment(env);
    service_->setStandardErrorFile(work_.filePath("service.log"));
    service_->start(SERVICE, QStringList{"--socket", socket(), "--group", group_, "--config-dir",
                                         config_dir()} +
                                 service_args);
    QDeadlineTimer deadline(15000);
    while (!service_output().contains("listening on ")) {
        if (deadline.hasExpired() || service_->state() == QProcess::NotRunning) {
            return "the service did not start: " + service_output();
        }
        QThread::msleep(20);
    }
    return {};
}

QString TunneldLab::make_accounts() {
    if (!run_with_retries({"groupadd", group_})) return "groupadd failed";
    group_made_ = true;
    for (int i = 0; i < users_.size(); ++i) {
        const QString user = users_[i];
        const QString home = work_.filePath("users/" + user);
        QStringList add{"useradd",          "-M", "-N", "-g", NO_GROUP, "-d", home, "-s",
                        "/usr/sbin/nologin"};
        if (i < 2) add << "-G" << group_;
        if (!run_with_retries(add << user)) return "useradd failed for " + user;
        if (const QString error = make_home(user); !error.isEmpty()) return error;
    }
    return {};
}

QString TunneldLab::make_home(const QString& user) {
    const QString home = work_.filePath("users/" + user);
    QDir().mkpath(home + "/tmp/qovn");
    QFile::setPermissions(work_.filePath("users"), ALL_ENTER);
    for (const QString& dir : {home, home + "/tmp", home + "/tmp/qovn"}) {
        if (!own(dir, user, OWNER_ALL)) return "cannot give " + dir + " to " + user;
    }
    return {};
}

void TunneldLab::remove_accounts() {
    for (const QString& user : users_) {
        if (::getpwnam(user.toLocal8Bit().constData())) run_with_retries({"userdel", user});
    }
    if (group_made_) run_with_retries({"groupdel", group_});
}

QString TunneldLab::account_name(Who who) const {
    return users_[static_cast<int>(who)];
}

QProcess* TunneldLab::probe(Who who, const QStringList& args, const QString& socket_path) {
    const QString user = account_name(who);
    const QString home = work_.filePath("users/" + user);
    QStringList argv{"--reuid=" + user, "--regid=" + NO_GROUP};
    argv << (who == Who::Outsider ? "--groups=" + group_ : QString("--init-groups"));
    argv << "--"
         << "env"
         << "-i"
         << "HOME=" + home << "TMPDIR=" + home + "/tmp"
         << "PATH=/usr/bin:/bin"
         << "KOLRA_TUNNEL_SOCKET=" + (socket_path.isEmpty() ? socket() : socket_path)
         << work_.filePath("probe/tunneld_probe");
    auto process = std::make_unique<QProcess>();
    process->start("setpriv", argv + args);
    probes_.push_back(std::move(process));
    return probes_.back().get();
}

QString TunneldLab::send_as(Who who, const QString& line) {
    QProcess* sender = probe(who, {"send"});
    sender->write(line.toUtf8() + "\n");
    sender->closeWriteChannel();
    if (!sender->waitForFinished(40000)) return "probe did not end";
    return QString::fromUtf8(sender->readAllStandardOutput()).trimmed();
}

QString TunneldLab::write_config(Who who, const QString& name, const QByteArray& text) {
    const QString user = account_name(who);
    const QString path = work_.filePath("users/" + user + "/tmp/qovn/" + name + ".conf");
    if (!write_file(path, text) || !own(path, user, QFile::ReadOwner | QFile::WriteOwner)) {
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
