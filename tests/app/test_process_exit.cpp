#include <QtTest>

#include <csignal>

#include "temp_env.h"
#include "test_control_plane.h"

// The real program: started on the offscreen platform, ended by SIGTERM.
class ProcessExitTest : public QObject {
    Q_OBJECT

private slots:
    void sigterm_runs_exit_cleanup_twice_and_ends_with_status_zero() {
        TempEnv env;
        TestControlPlane plane;
        const QString bin = env.root() + "/bin";
        const QString record = env.root() + "/wg-quick.calls";
        write_file(bin + "/wg-quick", "#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\n");
        QFile::setPermissions(bin + "/wg-quick", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(env.tmp() + "/klro_wg/a.conf", "[Interface]\n");
        write_file(env.tmp() + "/klro_wg/notes.txt", "keep");

        QProcess kolra;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        penv.insert("PATH", bin + ":" + penv.value("PATH"));
        penv.insert("KOLRA_CONTROL_PLANES", QString::fromStdString(plane.base_url()));
        penv.insert("KOLRA_CA_BUNDLE", QString::fromStdString(plane.ca_file()));
        kolra.setProcessEnvironment(penv);
        kolra.start(KOLRA_BUILD_DIR "/kolra", {});
        QVERIFY(kolra.waitForStarted());

        const QString log = env.tmp() + "/klro_debug.log";
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("=== KLRO CLIENT STARTED ==="), 10000);
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(kolra.processId()), SIGTERM);
        QVERIFY(kolra.waitForFinished(20000));
        QCOMPARE(kolra.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kolra.exitCode(), 0);

        const QString down = "down " + env.tmp() + "/klro_wg/a.conf\n";
        QCOMPARE(QString::fromUtf8(read_file(record)), down + down);
        QCOMPARE(plane.requests().size(), size_t(0));
        QVERIFY(QFileInfo::exists(env.tmp() + "/klro_wg/notes.txt"));
    }
};

QTEST_GUILESS_MAIN(ProcessExitTest)
#include "test_process_exit.moc"
