/*
 * Checks the sweeps that clear away WireGuard tunnels and configurations left from before: at
 * start-up, after sign-in, at exit, and over a directory of stale configurations. Most are driven
 * by tables, where a row picks the platform, the tools present and one scripted command outcome,
 * and the test compares the recorded command lines, the files left and the log with the row. The
 * sweeps differ in what a failure stops and in whether files are deleted, so each has its own
 * table. A fresh directory and runner are made for each row, and after each the live configuration
 * must still exist.
 */
#include <QtTest>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <memory>

#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/sweeps.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"
#include "tunnel_test_util.h"

namespace {

const QString EXE = QString::fromStdString(WIREGUARD_EXE);

// This and stop() spell a command line the way the runner reports it. They serve both as the
// expected output and as the key by which script() picks the command that goes wrong.
QString uninstall(const QString& name) {
    return EXE + " /uninstalltunnelservice " + name;
}
// WireGuard for Windows names a tunnel's service WireGuardTunnel$ plus the tunnel's name, so
// "klro" gives WireGuardTunnel$klro.
QString stop(const QString& name) {
    return "net stop WireGuardTunnel$" + name;
}

#ifndef _WIN32
// An owner other than the root user who runs these tests; only that difference matters.
constexpr uid_t NOBODY = 65534;
#endif

// Two configurations at the top, a file with another suffix, and a .conf one level down. The sweep
// after sign-in deletes only the first two, and the exit cleanup passes only those to wg-quick.
const QStringList LEGACY_FILES{"a.conf", "c.conf", "notes.txt", "sub/inner.conf"};

// A tunnel service that is never reached: the sweeps must not ask it anything.
class NoService : public TunnelService {
  public:
    // Each member throws instead of giving a plain answer, so a sweep that asks cannot carry on as
    // if it had been served.
    ToolResult run_tunnel(const std::string&, const std::string&) override { throw unasked(); }
    TunnelStateRead read_state(const std::string&) override { throw unasked(); }
    std::optional<std::string> block(const std::vector<std::string>&) override { throw unasked(); }
    std::optional<std::string> unblock() override { throw unasked(); }
    std::optional<std::string> install_wireguard() override { throw unasked(); }

  private:
    // Returns the error instead of throwing it, so each override is a single throw and needs no
    // return value.
    static ToolError unasked() { return ToolError("the sweep asked the tunnel service"); }
};

}  // namespace

// Each test gets its own temporary directory holding the legacy directory klro_wg (with
// LEGACY_FILES) and the live configuration directory qovn (with node-7.conf).
class TunnelSweepsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;
    // Replaced in init(), which deletes the directory of the test before; temp_env_ stays for the
    // whole run.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::shared_ptr<RecordingRunner> runner_;

    QString legacy() const { return tmp_->filePath("klro_wg"); }
    QString live_config() const { return tmp_->filePath("qovn/node-7.conf"); }
    // The last argument makes tmp_ the temporary directory that the sweeps see, which puts their
    // legacy directory inside it. exe_exists only decides whether WIREGUARD_EXE counts as present;
    // nothing is put on disk for it.
    TunnelEnv env(bool is_windows, bool exe_exists) const {
        std::set<std::string> files;
        if (exe_exists) files.insert(WIREGUARD_EXE);
        return fake_tunnel_env(runner_, is_windows, files, tmp_->path().toStdString());
    }
    // Paths at every depth, relative to the legacy directory. Sorted, because the iterator
    // promises no order; directories are included, so one that was removed or wrongly kept shows
    // up too.
    QStringList legacy_left() const {
        QStringList left;
        QDirIterator it(legacy(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) left << QDir(legacy()).relativeFilePath(it.next());
        left.sort();
        return left;
    }

  private slots:
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
    }

    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        runner_ = std::make_shared<RecordingRunner>();
        for (const QString& file : LEGACY_FILES) {
            // Also creates the legacy directory and sub in it, since no other step here makes
            // them.
            QVERIFY(write_file(QDir(legacy()).filePath(file), "old"));
        }
        QVERIFY(write_file(live_config(), "live"));
    }

    // Runs after each test and each row, so no sweep may remove the live configuration, whatever
    // else it deletes.
    void cleanup() { QVERIFY(QFile::exists(live_config())); }

    void legacy_dir_is_in_temp_dir() {
        QCOMPARE(QString::fromStdString(legacy_config_dir(env(true, true))), legacy());
    }

    // The start-up sweep removes the legacy tunnels by name and leaves every other tunnel
    // service alone, logging it, but for those of this user's record (node-7, whose
    // configuration waits in qovn), which the sweep of stale tunnels takes down after it.
    void startup_sweep_data() {
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<bool>("exe_exists");
        QTest::addColumn<bool>("through_service");
        // Names the command that goes wrong, either by program ("sc") or by its full command line;
        // outcome says in which way.
        QTest::addColumn<QString>("scripted");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("dir_removed");
        QTest::addColumn<QStringList>("log");

        // The order is part of the check: for each legacy name the uninstall comes before the
        // stop, and the services are listed only after both names are done.
        const QStringList named{uninstall("klro"), stop("klro"), uninstall("wg_klro"),
                                stop("wg_klro"), "sc query state= all"};
        const QString flush = "ipconfig /flushdns";
        const QStringList full = named + QStringList{flush};
        // In the order of the scripted listing. That listing also holds klro and node-7, which get
        // no line: the first is a legacy name, the second has its configuration in qovn.
        const QStringList left_alone{
            "Tunnel service WireGuardTunnel$office left alone: not one of this user's Kolra "
            "tunnels",
            "Tunnel service WireGuardTunnel$wg0 left alone: not one of this user's Kolra tunnels",
            "Tunnel service WireGuardTunnel$kt0a1b2c3d4e5f6 left alone: not one of this user's "
            "Kolra tunnels"};

        QTest::newRow("other system") << false << true << false << ""
                                      << "" << QStringList{} << false << QStringList{};
        // Without the executable the sweep does nothing at all, so even the legacy directory
        // stays.
        QTest::newRow("windows without service manager")
            << true << false << false << ""
            << "" << QStringList{} << false << QStringList{};
        QTest::newRow("full sweep") << true << true << false << ""
                                    << "" << full << true << left_alone;
        // The client still flushes DNS and removes the directory. It neither removes nor lists
        // services, so nothing is logged about those left alone.
        QTest::newRow("through the tunnel service")
            << true << true << true << ""
            << "" << QStringList{flush} << true << QStringList{};
        // From here to the flush row, one command fails and the sweep goes on: the commands that
        // follow still run and the directory is still removed.
        QTest::newRow("uninstall klro cannot start")
            << true << true << false << uninstall("klro") << "fail" << full << true << left_alone;
        QTest::newRow("uninstall klro times out") << true << true << false << uninstall("klro")
                                                  << "timeout" << full << true << left_alone;
        QTest::newRow("stop wg_klro fails")
            << true << true << false << stop("wg_klro") << "fail" << full << true << left_alone;
        // With no listing there are no names to report, so the log stays empty while the flush and
        // the removal still happen.
        QTest::newRow("listing fails") << true << true << false << "sc"
                                       << "timeout" << full << true << QStringList{};
        QTest::newRow("flush fails") << true << true << false << "ipconfig"
                                     << "fail" << full << true << left_alone;
        // An unexpected exception, unlike a failed command, ends the sweep on the spot. The fourth
        // command is the last, so there is no listing and no flush, and the directory stays.
        QTest::newRow("unexpected failure is logged")
            << true << true << false << stop("wg_klro") << "unexpected"
            << QStringList{uninstall("klro"), stop("klro"), uninstall("wg_klro"), stop("wg_klro")}
            << false << QStringList{"Startup WG cleanup error: boom"};
    }
    void startup_sweep() {
        QFETCH(bool, is_windows);
        QFETCH(bool, exe_exists);
        QFETCH(bool, through_service);
        QFETCH(QString, scripted);
        QFETCH(QString, outcome);
        QFETCH(QStringList, commands);
        QFETCH(bool, dir_removed);
        QFETCH(QStringList, log);
        // Lines end in CRLF, so a name must be read without the CR to match the expected log. The
        // DISPLAY_NAME line mentions office again, yet office is expected in the log just once.
        runner_->respond("sc", {0,
                                "SERVICE_NAME: WireGuardTunnel$office\r\n"
                                "DISPLAY_NAME: WireGuard Tunnel: office\r\n"
                                "SERVICE_NAME: WireGuardTunnel$klro\r\n"
                                "SERVICE_NAME: WireGuardTunnel$wg0\r\n"
                                "SERVICE_NAME: WireGuardTunnel$kt0a1b2c3d4e5f6\r\n"
                                "SERVICE_NAME: WireGuardTunnel$node-7\r\n"});
        // Comes after the answer for "sc" above, so that the row whose listing times out replaces
        // that answer.
        script(*runner_, scripted, outcome);
        TunnelEnv swept = env(is_windows, exe_exists);
        if (through_service) swept.tunnel_service = std::make_shared<NoService>();
        // Made after the set-up and right before the sweep, because the messages are compared as a
        // whole.
        const LogTail tail;

        force_cleanup_wireguard(swept);

        QCOMPARE(to_qt(runner_->command_lines()), commands);
        QCOMPARE(QFileInfo::exists(legacy()), !dir_removed);
        QCOMPARE(tail.messages(), log);
    }

    void startup_sweep_time_outs() {
        runner_->respond("sc", {0, "SERVICE_NAME: WireGuardTunnel$office\n"});
        force_cleanup_wireguard(env(true, true));
        // In command order: uninstall 15 and stop 10 for klro, the same pair for wg_klro, then 10
        // for the listing and 10 for the flush.
        QCOMPARE(timeouts(*runner_), (QList<int>{15, 10, 15, 10, 10, 10}));
    }

    void post_sign_in_cleanup_data() {
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<bool>("exe_exists");
        QTest::addColumn<QString>("scripted");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("log");

        const QStringList all_files{"a.conf", "c.conf", "notes.txt", "sub", "sub/inner.conf"};
        // What stays once a.conf and c.conf are gone. sub/inner.conf is a configuration too, but
        // the sweep does not go into subdirectories.
        const QStringList swept{"notes.txt", "sub", "sub/inner.conf"};
        // This sweep only uninstalls; the "net stop" that follows at start-up is not sent here.
        const QStringList both{uninstall("klro"), uninstall("wg_klro")};
        const QStringList cleaned{"Cleaned up stale tunnel: klro",
                                  "Cleaned up stale tunnel: wg_klro"};

        QTest::newRow("other system") << false << true << ""
                                      << "" << QStringList{} << all_files << QStringList{};
        QTest::newRow("windows") << true << true << ""
                                 << "" << both << swept << cleaned;
        // Only the commands depend on the executable. The files are deleted without it, where the
        // start-up sweep would leave them.
        QTest::newRow("windows without service manager")
            << true << false << ""
            << "" << QStringList{} << swept << QStringList{};
        // A non-zero exit gives the same log as success; only a command that cannot start or runs
        // out of time counts as failed.
        QTest::newRow("uninstall exits non-zero")
            << true << true << uninstall("klro") << "exit 1" << both << swept << cleaned;
        // The first failure ends the uninstalls, so wg_klro is not tried, but the files are swept
        // all the same.
        QTest::newRow("klro times out")
            << true << true << uninstall("klro") << "timeout" << QStringList{uninstall("klro")}
            << swept << QStringList{"Stale tunnel cleanup: " + EXE + " timed out"};
        // The failed command is in the expected list too, as the runner records attempts and not
        // successes.
        QTest::newRow("wg_klro cannot start")
            << true << true << uninstall("wg_klro") << "fail" << both << swept
            << QStringList{"Cleaned up stale tunnel: klro",
                           "Stale tunnel cleanup: " + EXE + " could not start"};
    }
    void post_sign_in_cleanup() {
        QFETCH(bool, is_windows);
        QFETCH(bool, exe_exists);
        QFETCH(QString, scripted);
        QFETCH(QString, outcome);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, left);
        QFETCH(QStringList, log);
        script(*runner_, scripted, outcome);
        const LogTail tail;

        cleanup_stale_wireguard(env(is_windows, exe_exists));

        QCOMPARE(to_qt(runner_->command_lines()), commands);
        // One 15 for each expected command, which makes an empty list for the rows that run
        // nothing.
        QCOMPARE(timeouts(*runner_), QList<int>(commands.size(), 15));
        QCOMPARE(legacy_left(), left);
        QCOMPARE(tail.messages(), log);
    }

    void post_sign_in_cleanup_stops_at_first_undeletable_entry() {
        // Makes b.conf a directory with a file in it, which cannot be deleted like a file. The
        // entries are taken in name order: a.conf goes, b.conf fails and ends the sweep, and
        // c.conf is left.
        QVERIFY(write_file(QDir(legacy()).filePath("b.conf/held"), "x"));
        cleanup_stale_wireguard(env(true, false));
        QCOMPARE(legacy_left(), (QStringList{"b.conf", "b.conf/held", "c.conf", "notes.txt", "sub",
                                             "sub/inner.conf"}));
    }

    void post_sign_in_cleanup_without_legacy_dir() {
        QVERIFY(QDir(legacy()).removeRecursively());
        cleanup_stale_wireguard(env(true, true));
        // The two uninstalls do not depend on the directory, and a missing one is neither an error
        // nor made again.
        QCOMPARE(runner_->command_lines().size(), size_t(2));
        QVERIFY(!QFileInfo::exists(legacy()));
    }

    // Through the tunnel service the client has no rights over tunnel services: the service
    // removes the legacy tunnels at its start, and only the legacy files go here.
    void through_the_service_only_the_legacy_files_go() {
        // Windows with the executable present, so that the service alone is what keeps the
        // commands from running.
        TunnelEnv swept = env(true, true);
        swept.tunnel_service = std::make_shared<NoService>();
        const LogTail tail;
        cleanup_stale_wireguard(swept);
        _emergency_wg_cleanup(swept);
        QVERIFY(runner_->calls().empty());
        QCOMPARE(legacy_left(), (QStringList{"notes.txt", "sub", "sub/inner.conf"}));
        QCOMPARE(tail.messages(), QStringList{});
    }

    void exit_cleanup_data() {
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<bool>("exe_exists");
        QTest::addColumn<QString>("scripted");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("commands");

        // Like the cleanup after sign-in this sends only uninstalls, but each with a limit of 10
        // instead of 15.
        QTest::newRow("windows") << true << true << ""
                                 << "" << QStringList{uninstall("klro"), uninstall("wg_klro")};
        // At exit the first failure ends the cleanup: wg_klro is not tried, and nothing is logged.
        QTest::newRow("windows: failure ends it")
            << true << true << uninstall("klro") << "fail" << QStringList{uninstall("klro")};
        QTest::newRow("windows: unexpected failure ends it")
            << true << true << uninstall("klro") << "unexpected" << QStringList{uninstall("klro")};
        QTest::newRow("windows without service manager") << true << false << ""
                                                         << "" << QStringList{};
        // Here the commands come from the files: one wg-quick call for each .conf at the top of
        // the legacy directory, in name order.
        QTest::newRow("other system")
            << false << false << ""
            << "" << QStringList{"wg-quick down LEGACY/a.conf", "wg-quick down LEGACY/c.conf"};
        QTest::newRow("other system: failure ends it")
            << false << false << "wg-quick"
            << "timeout" << QStringList{"wg-quick down LEGACY/a.conf"};
    }
    void exit_cleanup() {
        QFETCH(bool, is_windows);
        QFETCH(bool, exe_exists);
        QFETCH(QString, scripted);
        QFETCH(QString, outcome);
        QFETCH(QStringList, commands);
        // The rows are built once, before init() makes the directory for each of them, so they
        // hold LEGACY in place of a path that is known only now.
        commands.replaceInStrings("LEGACY", legacy());
        script(*runner_, scripted, outcome);
        const LogTail tail;

        _emergency_wg_cleanup(env(is_windows, exe_exists));

        QCOMPARE(to_qt(runner_->command_lines()), commands);
        QCOMPARE(timeouts(*runner_), QList<int>(commands.size(), 10));
        // The exit cleanup takes tunnels down but deletes no file, whether its commands succeed or
        // fail.
        QCOMPARE(legacy_left(),
                 (QStringList{"a.conf", "c.conf", "notes.txt", "sub", "sub/inner.conf"}));
        QCOMPARE(tail.messages(), QStringList{});
    }

    void exit_cleanup_without_legacy_dir_runs_nothing() {
        QVERIFY(QDir(legacy()).removeRecursively());
        // Off Windows the commands are derived from the files, so no directory means no command.
        _emergency_wg_cleanup(env(false, false));
        QVERIFY(runner_->calls().empty());
    }

#ifndef _WIN32  // files of another user: POSIX owners
    void exit_cleanup_skips_files_of_another_user() {
        // Only root may give a file to another user, so the test cannot be set up without it.
        if (::geteuid() != 0) QSKIP("needs root to plant files as another user");
        QVERIFY(::chown(QDir(legacy()).filePath("a.conf").toLocal8Bit().constData(), NOBODY,
                        NOBODY) == 0);
        _emergency_wg_cleanup(env(false, false));
        // Ownership is checked file by file: a.conf is passed over while c.conf, still the
        // tester's own, is taken down. It matters because wg-quick runs the hook commands that a
        // configuration holds.
        QCOMPARE(to_qt(runner_->command_lines()),
                 QStringList{"wg-quick down " + QDir(legacy()).filePath("c.conf")});
    }
#endif

#ifndef _WIN32  // files of another user: POSIX owners
    void exit_cleanup_skips_a_legacy_dir_of_another_user() {
        if (::geteuid() != 0) QSKIP("needs root to plant files as another user");
        // Only the directory changes hands; the files in it still belong to the tester. The owner
        // of a directory can replace what is in it, so nothing inside is used.
        QVERIFY(::chown(legacy().toLocal8Bit().constData(), NOBODY, NOBODY) == 0);
        _emergency_wg_cleanup(env(false, false));
        QVERIFY(runner_->calls().empty());
    }
#endif

    void stale_tunnel_sweep_data() {
        // Linux builds look for the nftables tables that the client left; Windows has none.
#ifdef _WIN32
        const QStringList LEFT_TABLES_LISTED;
#else
        // Chosen when the test is built, not by a row's is_windows. On a Linux build the wg-quick
        // row expects this listing, while the service manager row does not.
        const QStringList LEFT_TABLES_LISTED{"nft list tables"};
#endif
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<QString>("wg_path");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("log");
        const QStringList stale_log{"Stale tunnel k-abc removed", "Stale tunnel node-7 removed"};
        // The tunnels go in name order, k-abc before node-7, although the files are written the
        // other way round. Each logs two lines, one for the tunnel taken down and one for the
        // stale entry, and the tables are listed after the last tunnel.
        QTest::newRow("wg-quick") << false << "/usr/bin/wg-quick"
                                  << QStringList{"wg-quick down DIR/k-abc.conf",
                                                 "wg-quick down DIR/node-7.conf"} +
                                         LEFT_TABLES_LISTED
                                  << QStringList{"WireGuard tunnel k-abc removed", stale_log[0],
                                                 "WireGuard tunnel node-7 removed", stale_log[1]};
        QTest::newRow("service manager")
            << true << EXE
            << QStringList{uninstall("k-abc"), stop("k-abc"), uninstall("node-7"), stop("node-7")}
            << QStringList{"WireGuard tunnel k-abc removed", stale_log[0],
                           "WireGuard tunnel node-7 removed", stale_log[1]};
        // With no tool there is no command, not even the table listing. The files are still
        // deleted and logged as stale, but no line says that a tunnel was taken down.
        QTest::newRow("no tool") << false << QString() << QStringList{} << stale_log;
    }
    void stale_tunnel_sweep() {
        QFETCH(bool, is_windows);
        QFETCH(QString, wg_path);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, log);
        // Apart from qovn, so that the sweep does not meet the live node-7.conf which cleanup()
        // looks for.
        const QString dir = tmp_->filePath("stale");
        // sub.conf is a directory despite its suffix and has to stay, as does notes.txt. The
        // .conf.tmp- file has to go, but no tunnel is taken down for it and no line logged.
        for (const char* file : {"node-7.conf", "k-abc.conf", "notes.txt", "sub.conf/x",
                                 "node-7.conf.tmp-2k9x0a7q1z3c"}) {
            QVERIFY(write_file(dir + "/" + QString(file), "old"));
        }
#ifdef _WIN32
        // QFile::link makes a shortcut file on Windows, not a symbolic link.
        const QStringList left{"notes.txt", "sub.conf"};
#else
        // A link with the name of a configuration must be neither followed nor deleted; its target
        // is the live file.
        QVERIFY(QFile::link(live_config(), dir + "/link.conf"));
        const QStringList left{"link.conf", "notes.txt", "sub.conf"};
#endif
        // As with LEGACY, the rows hold DIR because this row's directory did not exist when they
        // were made.
        commands.replaceInStrings("DIR", dir);
        const LogTail tail;

        sweep_stale_tunnels(env(is_windows, true), optional_text(wg_path), dir.toStdString());

        QCOMPARE(to_qt(runner_->command_lines()), commands);
        QCOMPARE(tail.messages(), log);
        // With QDir::System in the filter a link whose target is gone is listed as well, so
        // link.conf shows in either case.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), left);
    }

#ifndef _WIN32  // files of another user: POSIX owners
    void stale_tunnel_sweep_skips_a_directory_of_another_user() {
        if (::geteuid() != 0) QSKIP("needs root to plant files as another user");
        const QString dir = tmp_->filePath("stale");
        QVERIFY(write_file(dir + "/node-7.conf", "old"));
        QVERIFY(::chown(dir.toLocal8Bit().constData(), NOBODY, NOBODY) == 0);
        sweep_stale_tunnels(env(false, true), WG_QUICK_PATH, dir.toStdString());
        // Not even the table listing runs, and the file stays: a directory of another owner ends
        // the sweep before its first step.
        QVERIFY(runner_->calls().empty());
        QVERIFY(QFile::exists(dir + "/node-7.conf"));
    }
#endif

    void process_wide_sweeps_use_the_process_env() {
        // The overloads without an argument read this shared environment. It is put back before
        // the comparisons, since a failed QCOMPARE returns at once and would leave the changed one
        // in place for later tests.
        const TunnelEnv saved = process_tunnel_env();
        process_tunnel_env() = env(true, true);
        _emergency_wg_cleanup();
        cleanup_stale_wireguard();
        process_tunnel_env() = saved;
        QCOMPARE(to_qt(runner_->command_lines()),
                 (QStringList{uninstall("klro"), uninstall("wg_klro"), uninstall("klro"),
                              uninstall("wg_klro")}));
        // The exit cleanup ran first with its limit of 10, then the cleanup after sign-in with 15.
        QCOMPARE(timeouts(*runner_), (QList<int>{10, 10, 15, 15}));
    }
};

QTEST_GUILESS_MAIN(TunnelSweepsTest)
#include "test_tunnel_sweeps.moc"
