/*
 * Runs the keyring tool as separate processes on a private D-Bus session and compares the lines
 * they print. What a later process reads must have come from the keyring, as no memory is shared
 * between runs. One test has a keyring daemon; the other has a bus without one, or no bus. Both
 * then search the user's folders for the token in plain text.
 */
#include <QtDBus>
#include <QtTest>

#include "keyring_steps.h"
#include "private_session.h"
#include "temp_env.h"

namespace {

// Drops the first two space-separated fields of each log line and compares the rest as a whole, so
// a line that merely contains the message does not count.
int lines_saying(const QString& log, const QString& message) {
    int count = 0;
    for (const QString& line : log.split('\n')) count += line.section(' ', 2) == message;
    return count;
}

}  // namespace

// The sign-in kept in a real Secret Service, from one process to the next, and what happens
// without one.
class KeyringStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void kept_across_processes_then_forgotten() {
        TempEnv env;
        PrivateSession session(env, true);
        QVERIFY2(session.started(), "no private D-Bus session with gnome-keyring-daemon");
        const QProcessEnvironment penv = session.environment();
        // A random token means that a match in the files can only come from this run.
        const QString token = "tok-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

        // The second remember for alice must replace the first, as the read below expects the
        // random token.
        QCOMPARE(
            run_keyring_tool(penv, {"remember", "alice", "tok-first", "remember", "alice", token}),
            (QStringList{"remembered yes", "remembered yes"}));
        QCOMPARE(run_keyring_tool(penv, {"read"}), QStringList{"read alice " + token});
        // The keyring's own file is encrypted; nothing else under the user's folders holds it.
        QCOMPARE(files_holding(env.root(), token.toUtf8()), QStringList{});
        QCOMPARE(run_keyring_tool(penv, {"forget", "read"}),
                 (QStringList{"forgot", "read nothing"}));
        // Reading and forgetting must also answer when nothing is stored.
        QCOMPARE(run_keyring_tool(penv, {"read", "forget"}),
                 (QStringList{"read nothing", "forgot"}));
        QVERIFY(!read_file(env.work() + "/klro_debug.log").contains("No keyring"));
    }

    void without_keyring_nothing_is_remembered_data() {
        QTest::addColumn<bool>("bus");
        QTest::newRow("a session bus without a keyring") << true;
        QTest::newRow("no session bus") << false;
    }

    void without_keyring_nothing_is_remembered() {
        QFETCH(bool, bus);
        TempEnv env;
        PrivateSession session(env, false);
        QVERIFY(session.started());
        // The row without a bus still passes an address, but one with no bus behind it, so
        // connecting fails.
        const QString address =
            bus ? session.address() : "unix:path=" + session.runtime() + "/no-bus";
        const QString token = "tok-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

        QCOMPARE(
            run_keyring_tool(session.environment(address), {"remember", "alice", token, "read",
                                                            "remember", "bob", token, "forget"}),
            (QStringList{"remembered no", "read nothing", "remembered no", "forgot"}));
        const QString log = QString::fromUtf8(read_file(env.work() + "/klro_debug.log"));
        // All four steps ran in one process and each found no keyring, yet the notice may appear
        // only once.
        QCOMPARE(lines_saying(log, "No keyring: sign-in is not remembered"), 1);
        QVERIFY2(log.contains(" Keyring: "), qPrintable(log));
        QCOMPARE(files_holding(env.root(), token.toUtf8()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(KeyringStoreTest)
#include "test_keyring_store.moc"
