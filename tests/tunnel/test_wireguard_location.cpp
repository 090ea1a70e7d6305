/*
 * Checks that tool selection, the installed test and the cleanup sweeps all follow the path stored
 * in the environment's wireguard_exe, and on Windows how that path is looked up. The portable
 * tests build an environment where the executable exists either at the found path or only at the
 * default one, and then read the recorded programs. The Windows tests write real registry values,
 * call locate_wireguard_exe and remove the values again.
 */
#include <QtTest>

#include <memory>

#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/sweeps.h"
#include "tunnel/wg_tools.h"
#include "tunnel/wireguard_location.h"
#include "tunnel_test_util.h"

#ifdef _WIN32
#include <QSettings>
#endif

// The WireGuard service manager is the one found on the machine, not the default path: every
// Windows command starts it, and the lookup prefers the installer's record to Program Files.
class WireGuardLocationTest : public QObject {
    Q_OBJECT

    const std::string found_ = "D:\\Apps\\WireGuard\\wireguard.exe";
    TempEnv temp_env_;
    // Replaced by init() before each test, so recorded calls don't carry over; within one test,
    // repeated env() calls share it.
    std::shared_ptr<RecordingRunner> runner_;

    // Windows, with the service manager found at found_ and present only there or only at the
    // default path.
    TunnelEnv env(bool present_where_found) const {
        TunnelEnv env =
            fake_tunnel_env(runner_, true, {present_where_found ? found_ : WIREGUARD_EXE},
                            temp_env_.tmp().toStdString());
        // Set afterwards in both cases, so with env(false) the environment points at a file that
        // does not exist.
        env.wireguard_exe = found_;
        return env;
    }

    QStringList programs() const {
        QStringList out;
        for (const RecordedCall& call : runner_->calls())
            out << QString::fromStdString(call.program);
        // Keeps the first occurrence of each program, so the list shows the order of first use.
        out.removeDuplicates();
        return out;
    }

#ifdef _WIN32
    static QString record_key() {
        return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\"
               "UserData\\S-1-5-18\\Components\\32D8053C2633EC74290223B1BDA1A1CC";
    }
    static QString default_location() {
        // ProgramW6432 names the 64-bit Program Files even in a 32-bit process. If it is unset the
        // result starts with a backslash, which the first lookup test rules out.
        return qEnvironmentVariable("ProgramW6432") + "\\WireGuard\\wireguard.exe";
    }
#endif

  private slots:
    void initTestCase() {
        QVERIFY(open_debug_log());
    }
    void init() {
        runner_ = std::make_shared<RecordingRunner>();
    }

    void tool_and_presence_follow_the_found_path() {
        QCOMPARE(select_tunnel_tool(env(true)), std::optional<std::string>(found_));
        QVERIFY(wireguard_installed(env(true)));
        QVERIFY(!wireguard_installed(env(false)));
        QCOMPARE(select_tunnel_tool(env(false)), std::optional<std::string>());
    }

    void sweeps_start_the_found_service_manager() {
        force_cleanup_wireguard(env(true));
        cleanup_stale_wireguard(env(true));
        _emergency_wg_cleanup(env(true));
        QCOMPARE(programs(),
                 (QStringList{QString::fromStdString(found_), "net", "sc", "ipconfig"}));
        QCOMPARE(runner_->calls().back().program, found_);
    }

    // An executable at the default path alone must not trigger any command, not even net or
    // ipconfig.
    void sweeps_ignore_the_default_path() {
        force_cleanup_wireguard(env(false));
        cleanup_stale_wireguard(env(false));
        _emergency_wg_cleanup(env(false));
        QVERIFY(runner_->calls().empty());
    }

#ifdef _WIN32
    void without_a_record_program_files_holds_it() {
        QVERIFY(!default_location().startsWith("\\"));
        QCOMPARE(QString::fromStdString(locate_wireguard_exe()), default_location());
    }

    void a_record_whose_file_exists_is_preferred() {
        QTemporaryDir dir;
        const QString exe = QDir::toNativeSeparators(dir.filePath("WireGuard/wireguard.exe"));
        QVERIFY(write_file(dir.filePath("WireGuard/wireguard.exe"), "MZ"));
        QSettings record(record_key(), QSettings::Registry64Format);
        // A value naming a file that is gone must be passed over in favour of the next one that
        // exists.
        record.setValue("0000000000000000000000000000000A", "C:\\gone\\wireguard.exe");
        record.setValue("0000000000000000000000000000000B", exe);
        record.sync();
        const QString located = QString::fromStdString(locate_wireguard_exe());
        // The values are removed before comparing, because a failing QCOMPARE returns at once and
        // would leave them in the registry for later lookups.
        record.remove("");
        record.sync();
        QCOMPARE(located, exe);
    }

    // The file exists but is not called wireguard.exe, so the lookup falls back to Program Files.
    void a_record_of_another_file_is_ignored() {
        QTemporaryDir dir;
        QVERIFY(write_file(dir.filePath("other.exe"), "MZ"));
        QSettings record(record_key(), QSettings::Registry64Format);
        record.setValue("0000000000000000000000000000000C",
                        QDir::toNativeSeparators(dir.filePath("other.exe")));
        record.sync();
        const QString located = QString::fromStdString(locate_wireguard_exe());
        record.remove("");
        record.sync();
        QCOMPARE(located, default_location());
    }
#endif
};

QTEST_GUILESS_MAIN(WireGuardLocationTest)
#include "test_wireguard_location.moc"
