#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "controlplane/api_request.h"
#include "temp_env.h"
#include "test_control_plane.h"

namespace {

// A reply that sends one byte every 2 s: never silent for the 10 s time-out, and 40 s long.
TestControlPlane::Reply trickle() {
    TestControlPlane::Reply reply{200, "{\"wg_config\":\"" + std::string(24, 'x') + "\"}"};
    reply.byte_gap_ms = 2000;
    return reply;
}

}  // namespace

// A control plane that keeps every request alive by sending a byte every 2 s: the request ends
// by its deadline, and so a client given SIGTERM meanwhile ends in time.
class TricklingPlaneTest : public QObject {
    Q_OBJECT

  private slots:
    void request_ends_by_its_deadline() {
        TestControlPlane plane;
        plane.route("GET", "/api/user/stats", trickle());
        QElapsedTimer clock;
        clock.start();
        try {
            api_request(plane.config(), "GET", "/api/user/stats", bearer_options("t", 10));
            QFAIL("expected a failure");
        } catch (const ApiError& e) {
            QVERIFY2(e.kind == ApiFailure::TimedOut, e.what());
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= API_DEADLINE_S * 1000 - 100 && took < (API_DEADLINE_S + 4) * 1000,
                 qPrintable(QString::number(took)));
    }

    // Quit waits for the quick connect in flight; the deadline ends it, then the sessions are
    // ended and the program exits with status 0.
    void sigterm_ends_the_client_in_time() {
#ifdef _WIN32
        QSKIP("POSIX signals: a Windows window program is ended by messages, not by SIGTERM");
#endif
        TempEnv env;
        TestControlPlane plane;
        plane.route("POST", "/api/session/smart-connect", trickle());
        plane.route("GET", "/api/providers", {200, "[]"});
        plane.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        QProcess kolra;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        penv.insert("KOLRA_CONTROL_PLANES", QString::fromStdString(plane.base_url()));
        penv.insert("KOLRA_CA_BUNDLE", QString::fromStdString(plane.ca_file()));
        penv.insert("TMPDIR", env.tmp());
        penv.insert("HOME", env.home());
        penv.insert("APPDATA", env.appdata());
        kolra.setProcessEnvironment(penv);
        kolra.start(KOLRA_BUILD_DIR "/kolra", {"kolra://connect?token=t"});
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

QTEST_GUILESS_MAIN(TricklingPlaneTest)
#include "test_trickling_plane.moc"
