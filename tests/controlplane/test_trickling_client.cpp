#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "controlplane/api_request.h"
#include "keyring_steps.h"
#include "private_session.h"
#include "temp_env.h"
#include "test_control_plane.h"
#include "trickle.h"

// The real program held by a control plane that keeps its quick connect alive a byte at a time:
// SIGTERM meanwhile ends it in time.
class TricklingClientTest : public QObject {
    Q_OBJECT

  private slots:
    // Quit waits for the quick connect in flight; the deadline ends it, then the sessions are
    // ended and the program exits with status 0.
    void sigterm_ends_the_client_in_time() {
        TempEnv env;
        TestControlPlane plane;
        plane.route("POST", "/api/session/smart-connect", trickle());
        plane.route("GET", "/api/providers", {200, "[]"});
        plane.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        // Signed in from its keyring, the program connects by itself at start.
        PrivateSession session(env, true);
        QVERIFY(session.started());
        QCOMPARE(run_keyring_tool(session.environment(), {"remember", "alice", "t"}),
                 QStringList{"remembered yes"});
        write_file(env.appdata() + "/Kolra/settings.json", R"({"auto_connect": true})");
        QProcess kolra;
        QProcessEnvironment penv = session.environment();
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        penv.insert("KOLRA_CONTROL_PLANES", QString::fromStdString(plane.base_url()));
        penv.insert("KOLRA_CA_BUNDLE", QString::fromStdString(plane.ca_file()));
        kolra.setProcessEnvironment(penv);
        kolra.start(KOLRA_BUILD_DIR "/kolra", QStringList{});
        QTRY_VERIFY_WITH_TIMEOUT(!plane.requests_to("POST", "/api/session/smart-connect").empty(),
                                 15000);
        QElapsedTimer clock;
        clock.start();
        kolra.terminate();
        QVERIFY(kolra.waitForFinished((API_DEADLINE_S + 15) * 1000));
        QCOMPARE(kolra.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kolra.exitCode(), 0);
        QVERIFY2(clock.elapsed() < (API_DEADLINE_S + 5) * 1000,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(plane.requests_to("POST", "/api/sessions/disconnect-all").size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TricklingClientTest)
#include "test_trickling_client.moc"
