#include <QtTest>

#include "keyring_steps.h"
#include "temp_env.h"

// The sign-in kept in the Windows Credential Manager, from one process to the next.
class CredentialStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void kept_across_processes_then_forgotten() {
        TempEnv env;
        const QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        const QString token = "tok-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

        QCOMPARE(run_keyring_tool(penv, {"forget", "remember", "alice", "tok-first"}),
                 (QStringList{"forgot", "remembered yes"}));
        QCOMPARE(run_keyring_tool(penv, {"remember", "bob", token}), QStringList{"remembered yes"});
        QCOMPARE(run_keyring_tool(penv, {"read"}), QStringList{"read bob " + token});
        QCOMPARE(files_holding(env.root(), token.toUtf8()), QStringList{});
        QCOMPARE(run_keyring_tool(penv, {"forget", "read"}),
                 (QStringList{"forgot", "read nothing"}));
        QCOMPARE(run_keyring_tool(penv, {"read"}), QStringList{"read nothing"});
        QVERIFY(!read_file(env.work() + "/klro_debug.log").contains("No keyring"));
    }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "test_credential_store_win.moc"
