/*
 * Holds the start-up sweep open with a promise and checks what the client does in the meantime.
 * While the promise is unset, a test asks for a connect or a quit and sees that it is held back;
 * setting the value lets the sweep finish, and the test then waits for the outcome. The fixture's
 * timeline records requests and tool runs in one list, which shows their order. The tests that
 * hold the sweep are skipped in builds where it does not run on a worker.
 */
#include <QtTest>

#include <future>

#include "connection/connection_status.h"
#include "connection/session_controller.h"
#include "connection/startup_sweep.h"
#include "connection_fixture.h"

// The start-up sweep runs its tools on a worker: the window answers meanwhile, and a connect
// asked for before the sweep is over waits for it, so that the sweep never meets a tunnel being
// made.
class StartupSweepTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

    static void route_quick_connect(ConnectionFixture& f) {
        json reply = ConnectionFixture::session_reply("node-9");
        f.route("POST", "/api/session/smart-connect", {200, reply.dump()});
        f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
    }

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    // Both ways to connect are tried with is_windows on and off, whatever system the test itself
    // runs on, which makes four rows.
    void a_connect_waits_for_a_slow_sweep_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("is_windows");
        for (const bool is_windows : {false, true}) {
            const char* system = is_windows ? "Windows" : "Linux";
            QTest::addRow("manual, %s", system) << "manual"
                                                << "/api/sessions/request" << is_windows;
            QTest::addRow("quick, %s", system) << "quick"
                                               << "/api/session/smart-connect" << is_windows;
        }
    }
    void a_connect_waits_for_a_slow_sweep() {
        QFETCH(QString, route);
        QFETCH(QString, path);
        QFETCH(bool, is_windows);
        if (!StartupSweep::runs_on_a_worker()) QSKIP("this build sweeps before the window shows");
        std::promise<void> sweep_over;
        // The sweep stays under way until set_value is called on the promise below.
        ConnectionFixture f(
            env_, {.is_windows = is_windows, .sweep_held = sweep_over.get_future().share()});
        if (route == "manual") {
            f.show_providers({{{"provider_id", "node-7"}, {"city", "Berlin"}}}, 0);
            f.route("POST", "/api/sessions/request",
                    {200, ConnectionFixture::session_reply("node-7").dump()});
            f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        } else {
            route_quick_connect(f);
        }
        // Drops what was recorded during set-up, so that the searches below find only events from
        // the connect onwards.
        f.timeline.clear();
        QVERIFY(f.session().sweeping());

        if (route == "manual") {
            f.client->connect_selected();
        } else {
            f.client->_tray_smart_connect();
        }
        // The window answers while the sweep's tool runs; the connect holds the controls and
        // has asked for nothing yet.
        bool answered = false;
        // A zero timer fires only when this thread's event loop turns, so it shows that the
        // waiting connect does not block the window.
        QTimer::singleShot(0, [&answered] { answered = true; });
        QTRY_VERIFY(answered);
        // A request sent too early needs a moment to reach the plane; without this pause the check
        // for none could pass too soon.
        QTest::qWait(100);
        QVERIFY(f.session().sweeping());
        QVERIFY(f.session().busy());
        QCOMPARE(f.session().connection().state(), ConnectionState::Disconnected);
        QVERIFY2(f.plane.requests_to("POST", path.toStdString()).empty(),
                 "the connect did not wait for the sweep");

        sweep_over.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(f.client->connected(), 30000);
        f.settle();
        const QStringList events = f.timeline.events();
        const int asked = events.indexOf("POST " + path);
        // With a regular expression, indexOf wants the whole entry to match, hence the .* at the
        // end. Either system's command to bring a tunnel up is accepted.
        const int up =
            events.indexOf(QRegularExpression("^run .*(wg-quick up|/installtunnelservice) .*"));
        // A missing event has index -1. With asked at 2 and up at 5 this passes; with up at -1 it
        // fails, as 2 is not below -1.
        QVERIFY2(asked >= 0 && asked < up, qPrintable(events.join(" | ")));
    }

    void a_connect_after_the_sweep_begins_at_once() {
        ConnectionFixture f(env_);
        QVERIFY(!f.session().sweeping());
        route_quick_connect(f);
        f.client->_tray_smart_connect();
        // Read before the event loop has run again, so the connect must have begun within the call
        // itself.
        QCOMPARE(f.session().connection().state(), ConnectionState::Connecting);
        QTRY_VERIFY_WITH_TIMEOUT(f.client->connected(), 30000);
    }

    void quit_waits_for_the_sweep_and_no_connect_follows() {
        if (!StartupSweep::runs_on_a_worker()) QSKIP("this build sweeps before the window shows");
        std::promise<void> sweep_over;
        // Windows' sweep, which every build runs on the recording runner.
        ConnectionFixture f(env_,
                            {.is_windows = true, .sweep_held = sweep_over.get_future().share()});
        route_quick_connect(f);
        // The connect is already waiting for the sweep when quit arrives; quit has to cancel it as
        // well as wait.
        f.client->_tray_smart_connect();
        f.client->_quit_app();
        QTest::qWait(100);
        // The root is still there while the client has not finished quitting.
        QVERIFY2(f.client->root(), "quit did not wait for the sweep");

        sweep_over.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(!f.client->root(), 30000);
        QVERIFY(f.plane.requests_to("POST", "/api/session/smart-connect").empty());
        // Shows that the sweep did run its tools; with no command lines the loop below would pass
        // without checking anything.
        QVERIFY(!f.runner->command_lines().empty());
        for (const std::string& line : f.runner->command_lines())
            QVERIFY2(line.find("/installtunnelservice") == std::string::npos, line.c_str());
    }
};

// The client has a window and a tray, so this test needs a GUI application object.
QTEST_MAIN(StartupSweepTest)
#include "test_startup_sweep.moc"
