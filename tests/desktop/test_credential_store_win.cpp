#include <QtTest>

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include "keyring_steps.h"
#include "temp_env.h"

namespace {

// The targets of the generic credentials of this Windows user whose secret holds needle, read
// with the Credential Manager's own calls.
QStringList credentials_holding(const QByteArray& needle) {
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    QStringList targets;
    if (!CredEnumerateW(nullptr, 0, &count, &found)) return targets;
    for (DWORD i = 0; i < count; ++i) {
        const CREDENTIALW& credential = *found[i];
        const QByteArray secret(reinterpret_cast<const char*>(credential.CredentialBlob),
                                static_cast<qsizetype>(credential.CredentialBlobSize));
        if (credential.Type == CRED_TYPE_GENERIC && secret.contains(needle)) {
            targets << QString::fromWCharArray(credential.TargetName);
        }
    }
    CredFree(found);
    return targets;
}

}  // namespace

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
        // One entry of the Credential Manager holds it, and no file under the user's folders.
        QCOMPARE(credentials_holding(token.toUtf8()).size(), 1);
        QCOMPARE(credentials_holding("tok-first"), QStringList{});
        QCOMPARE(run_keyring_tool(penv, {"read"}), QStringList{"read bob " + token});
        QCOMPARE(files_holding(env.root(), token.toUtf8()), QStringList{});
        QCOMPARE(run_keyring_tool(penv, {"forget", "read"}),
                 (QStringList{"forgot", "read nothing"}));
        QCOMPARE(credentials_holding(token.toUtf8()), QStringList{});
        QCOMPARE(run_keyring_tool(penv, {"read"}), QStringList{"read nothing"});
        QVERIFY(!read_file(env.work() + "/klro_debug.log").contains("No keyring"));
    }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "test_credential_store_win.moc"
