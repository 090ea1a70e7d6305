#include <QtTest>

#include "temp_env.h"
#include "test_control_plane.h"

namespace {

// Starts the real program on the offscreen platform in env, pointed at plane.
void start_kolra(QProcess& kolra, const TempEnv& env, const TestControlPlane& plane,
                 const QString& extra_path = {}) {
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    if (!extra_path.isEmpty()) penv.insert("PATH", extra_path + ":" + penv.value("PATH"));
    penv.insert("KOLRA_CONTROL_PLANES", QString::fromStdString(plane.base_url()));
    penv.insert("KOLRA_CA_BUNDLE", QString::fromStdString(plane.ca_file()));
    penv.insert("TMPDIR", env.tmp());
    penv.insert("HOME", env.home());
    penv.insert("APPDATA", env.appdata());
    kolra.setProcessEnvironment(penv);
    kolra.start(KOLRA_BUILD_DIR "/kolra", {});
}

// terminate() sends SIGTERM on POSIX and posts WM_CLOSE to the program's windows on Windows.
bool ends_with_status_zero_after_sigterm(QProcess& kolra) {
    kolra.terminate();
    return kolra.waitForFinished(20000) && kolra.exitStatus() == QProcess::NormalExit &&
           kolra.exitCode() == 0;
}

}  // namespace

// The real program: started on the offscreen platform, ended by SIGTERM.
class ProcessExitTest : public QObject {
    Q_OBJECT

  private slots:
    // Windows has no SIGTERM for a window program: it is ended by WM_CLOSE or WM_ENDSESSION.
    void initTestCase() {
#ifdef _WIN32
        QSKIP("POSIX signals: a Windows window program is ended by messages, not by SIGTERM");
#endif
    }
    void icon_copies_in_the_temporary_directory() {
        TempEnv env;
        TestControlPlane plane;
        write_file(env.work() + "/klro_icon.png", "not an image");
        QProcess kolra;
        start_kolra(kolra, env, plane);
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += kolra.readAllStandardOutput()).contains("Icon error: "),
                                 10000);
        QVERIFY(ends_with_status_zero_after_sigterm(kolra));
        // A file left by an earlier run is used unchanged; kolra.ico ships beside the program,
        // so no icon file is copied out.
        QCOMPARE(read_file(env.work() + "/klro_icon.png"), QByteArray("not an image"));
        QVERIFY(!QFileInfo::exists(env.work() + "/klro_icon.ico"));
        QVERIFY(QFileInfo(env.appdata() + "/Kolra").isDir());
    }

    void sigterm_runs_exit_cleanup_twice_and_ends_with_status_zero() {
        TempEnv env;
        TestControlPlane plane;
        const QString bin = env.root() + "/bin";
        const QString record = env.root() + "/wg-quick.calls";
        write_file(bin + "/wg-quick", "#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\n");
        QFile::setPermissions(bin + "/wg-quick",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(env.tmp() + "/klro_wg/a.conf", "[Interface]\n");
        write_file(env.tmp() + "/klro_wg/notes.txt", "keep");

        QProcess kolra;
        start_kolra(kolra, env, plane, bin);
        QVERIFY(kolra.waitForStarted());

        const QString log = env.work() + "/klro_debug.log";
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("=== KLRO CLIENT STARTED ==="), 10000);
        QTest::qWait(300);
        QVERIFY(ends_with_status_zero_after_sigterm(kolra));
        QVERIFY(QFileInfo::exists(env.work() + "/klro_icon.png"));

        const QString down = "down " + env.tmp() + "/klro_wg/a.conf\n";
        QCOMPARE(QString::fromUtf8(read_file(record)), down + down);
        QCOMPARE(plane.requests().size(), size_t(0));
        QVERIFY(QFileInfo::exists(env.tmp() + "/klro_wg/notes.txt"));
    }
};

QTEST_GUILESS_MAIN(ProcessExitTest)
#include "test_process_exit.moc"
