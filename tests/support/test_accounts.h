#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A group and user accounts made for one test run with the system's account tools (so only as
// root), each user with a home and a temporary directory of its own under base_dir, which must
// be enterable by everyone. Everything made goes when the object dies.
class TestAccounts {
  public:
    explicit TestAccounts(QString base_dir) : base_dir_(std::move(base_dir)) {}
    ~TestAccounts();
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    // Each returns the failure, or empty.
    QString make_group(const QString& name);
    // A user whose primary group is nogroup; a member has the group as a supplementary group.
    QString make_user(const QString& name, bool member);

    QString home(const QString& user) const { return base_dir_ + "/users/" + user; }
    QString tmp(const QString& user) const { return home(user) + "/tmp"; }
    // The user's uid, or -1 for a name without an account.
    static uid_t uid(const QString& user);

    // The command line that runs command as user with only HOME, TMPDIR, PATH and environment
    // set. Its process holds the group when with_group, whether or not the user is a member.
    QStringList as_user(const QString& user, bool with_group, const QStringList& environment,
                        const QStringList& command) const;

    // Gives path to user (group nogroup) with mode; false when that fails.
    static bool give(const QString& path, const QString& user, QFile::Permissions mode);
    // Lets everyone enter and read path.
    static bool open_to_all(const QString& path);
    // A directory for what the accounts must enter: the temporary directory when every user may
    // pass through it and its parents, else /tmp when they may. Empty, with why set, when
    // neither serves (a private TMPDIR under a private /tmp).
    static QString enterable_temp_dir(QString& why);

  private:
    QString base_dir_;
    QString group_;
    QStringList users_;
};
