/*
 * Runs run_installer_file against a shell script that stands in for the installer, and compares
 * the error text for each way the script can end. The script writes down its arguments before its
 * body runs, so they can be checked even in the rows where the run then fails. Each row rewrites
 * the script at the same path.
 */
#include "tunnel/install_system.h"

#include "support/skip_on_windows.h"
#include "support/temp_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

class InstallerRunTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // A fake installer that records its arguments, one a line, then runs body.
    QString fake_installer(const QString& body) {
        const QString path = dir_.filePath("wireguard-installer.exe");
        const QString script = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                               dir_.filePath("args.txt") + "'\n" + body + "\n";
        if (!write_file(path, script.toUtf8())) return {};
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

  private slots:
    void initTestCase() { SKIP_SHELL_FAKES_ON_WINDOWS(); }
    // Without this, a script that never ran would pass on the arguments left by the row before.
    void init() { QFile::remove(dir_.filePath("args.txt")); }

    void outcome_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("exit 0") << "exit 0"
                                << "";
        QTest::newRow("exit 3") << "exit 3"
                                << "installer exit code 3";
        // With exec the shell becomes the sleep, so ending the started process leaves no child
        // sleeping on.
        QTest::newRow("past the time-out") << "exec sleep 30"
                                           << "installer timed out";
        QTest::newRow("killed by a signal") << "kill -9 $$"
                                            << "installer crashed";
    }

    void outcome() {
        QFETCH(QString, body);
        QFETCH(QString, error);
        const QString installer = fake_installer(body);
        QVERIFY(!installer.isEmpty());
        // Stays empty when nothing is thrown, which is what the "exit 0" row expects.
        QString thrown;
        try {
            run_installer_file(installer.toStdString(), 1);
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        QCOMPARE(thrown, error);
        QCOMPARE(read_file(dir_.filePath("args.txt")), QByteArray("/S\n"));
    }

    void missing_installer_throws() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 run_installer_file(dir_.filePath("absent.exe").toStdString(), 1));
    }
};

QTEST_GUILESS_MAIN(InstallerRunTest)
#include "test_installer_run.moc"
