#include "tunnel/install_system.h"

#include "support/fake_tool.h"
#include "support/temp_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

class InstallerRunTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString args_file() const { return dir_.filePath("args.txt"); }

    // A fake installer that records its call as "wireguard-installer.exe [arg] ...", then ends as
    // mode says: "exit:N", "hang" or "crash".
    QString fake_installer(const QString& mode) {
        const QString path = dir_.filePath("wireguard-installer.exe");
#ifdef _WIN32
        qputenv("FAKE_TOOL_RECORD", args_file().toLocal8Bit());
        qputenv("FAKE_TOOL_MODE", mode.toLocal8Bit());
        return install_fake_tool(path) ? path : QString();
#else
        QString end = "exit " + mode.mid(5);
        if (mode == "hang") end = "exec sleep 30";
        if (mode == "crash") end = "kill -9 $$";
        const QString script =
            "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' "
            "\"$a\"; done; echo; } >> '" +
            args_file() + "'\n" + end + "\n";
        if (!write_file(path, script.toUtf8())) return {};
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
#endif
    }

  private slots:
    void init() {
        QFile::remove(args_file());
    }

    void outcome_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("exit 0") << "exit:0"
                                << "";
        QTest::newRow("exit 3") << "exit:3"
                                << "installer exit code 3";
        QTest::newRow("past the time-out") << "hang"
                                           << "installer timed out";
        QTest::newRow("crashed") << "crash"
                                 << "installer crashed";
    }

    void outcome() {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        const QString installer = fake_installer(mode);
        QVERIFY(!installer.isEmpty());
        QString thrown;
        try {
            run_installer_file(installer.toStdString(), 1);
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        QCOMPARE(thrown, error);
        QCOMPARE(read_file(args_file()), QByteArray("wireguard-installer.exe [/S]\n"));
    }

    void missing_installer_throws() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 run_installer_file(dir_.filePath("absent.exe").toStdString(), 1));
    }
};

QTEST_GUILESS_MAIN(InstallerRunTest)
#include "test_installer_run.moc"
