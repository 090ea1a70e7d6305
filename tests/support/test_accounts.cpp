/*
 * Creates real system accounts with groupadd and useradd, prepares their directories, and builds
 * command lines that run a program under such an account. make_group() must come before
 * make_user() for a member or as_user() with the group, since both use the stored group name.
 * Names are stored once their account exists, and the destructor deletes exactly those.
 */
#include "test_accounts.h"

#include <QDir>
#include <QProcess>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString NO_GROUP = "nogroup";
const QFile::Permissions OWNER_ALL = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Runs argv and waits; true when it ended with status 0.
bool run(const QStringList& argv) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(argv.first(), argv.mid(1));
    // waitForFinished() is also false when the program could not start or is still running after
    // 30 s, so these count as failures too.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The account tools fail while another program holds the account files' lock.
bool run_with_retries(const QStringList& argv) {
    // Up to ten attempts with 300 ms after each failure, so a lasting error is reported after
    // about 3 s plus the time of the runs.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (run(argv)) return true;
        QThread::msleep(300);
    }
    return false;
}

}  // namespace

TestAccounts::~TestAccounts() {
    for (const QString& user : users_) run_with_retries({"userdel", user});
    if (!group_.isEmpty()) run_with_retries({"groupdel", group_});
}

QString TestAccounts::make_group(const QString& name) {
    if (!run_with_retries({"groupadd", name})) return "groupadd failed for " + name;
    // Stored only after success: if the name was already taken, groupadd fails and the destructor
    // leaves that older group alone.
    group_ = name;
    return {};
}

QString TestAccounts::make_user(const QString& name, bool member) {
    // -M makes no home directory, as the directories are made below, and -N makes no group named
    // after the user.
    QStringList add{"useradd",          "-M", "-N", "-g", NO_GROUP, "-d", home(name), "-s",
                    "/usr/sbin/nologin"};
    if (member) add << "-G" << group_;
    if (!run_with_retries(add << name)) return "useradd failed for " + name;
    // Noted before the directory steps, so that the account is removed even when one of them
    // fails.
    users_ << name;
    // Creates the home and its tmp on the way. They belong to the calling user until the loop
    // below hands them over one by one, because give() is not recursive.
    QDir().mkpath(tmp(name) + "/qovn");
    if (!open_to_all(base_dir_ + "/users")) return "cannot open " + base_dir_ + "/users";
    for (const QString& dir : {home(name), tmp(name), tmp(name) + "/qovn"}) {
        if (!give(dir, name, OWNER_ALL)) return "cannot give " + dir + " to " + name;
    }
    return {};
}

QStringList TestAccounts::as_user(const QString& user, bool with_group,
                                  const QStringList& environment,
                                  const QStringList& command) const {
    // setpriv switches the ids, then env -i starts from an empty environment. The caller's
    // environment entries follow the fixed ones, so a PATH=... among them replaces the default.
    // --clear-groups drops the supplementary groups the process would otherwise inherit from the
    // caller.
    QStringList argv{"setpriv",
                     "--reuid=" + user,
                     "--regid=" + NO_GROUP,
                     with_group ? "--groups=" + group_ : QString("--clear-groups"),
                     "--",
                     "env",
                     "-i",
                     "HOME=" + home(user),
                     "TMPDIR=" + tmp(user),
                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    return argv + environment + command;
}

bool TestAccounts::give(const QString& path, const QString& user, QFile::Permissions mode) {
    const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    const group* nobody = ::getgrnam(NO_GROUP.toLocal8Bit().constData());
    if (!account || !nobody) return false;
    // Changing the owner needs root; for another user chown() fails and the result is false.
    return ::chown(QFile::encodeName(path).constData(), account->pw_uid, nobody->gr_gid) == 0 &&
           QFile::setPermissions(path, mode);
}

namespace {

// True when every user may pass through path and each directory above it.
bool enterable_by_all(const QString& path) {
    // For /tmp/a this checks /tmp/a, /tmp and /. One directory without the execute bit for others
    // is enough to block the accounts, whatever the modes below it.
    for (QDir dir(QDir::cleanPath(path));; dir.cdUp()) {
        if (!(QFile::permissions(dir.path()) & QFile::ExeOther)) return false;
        if (dir.isRoot()) return true;
    }
}

}  // namespace

uid_t TestAccounts::uid(const QString& user) {
    const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    // -1 is no valid uid, so it cannot be mistaken for an account.
    return account ? account->pw_uid : static_cast<uid_t>(-1);
}

QString TestAccounts::enterable_temp_dir(QString& why) {
    for (const QString& candidate : {QDir::tempPath(), QString("/tmp")}) {
        if (enterable_by_all(candidate)) return candidate;
    }
    why = "neither the temporary directory " + QDir::tempPath() +
          " nor /tmp can be entered by other users, and the test accounts must enter a "
          "directory made for them";
    return {};
}

bool TestAccounts::open_to_all(const QString& path) {
    // Mode 0755: others may list and enter, but only the owner may write.
    return QFile::setPermissions(
        path, OWNER_ALL | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}
