/*
 * Runs the client through quitting, closing and link handling against a test control plane, then
 * checks the requests, commands and tray events that result. Most tests build a ConnectionFixture,
 * act on its client and read the outcome from the plane's requests or the shared timeline. Work
 * that finishes later is awaited with the QTRY macros, and the delay before a quick connect is
 * stepped through on the fixture's clock.
 */
#include <QtTest>

#include "app/klro_client.h"
#include "base/debug_log.h"
#include "connection_fixture.h"
#include "link_answer.h"
#include "temp_env.h"

namespace {

// The timeline mixes HTTP requests with commands and tray events, such as "run wg-quick down" and
// "tray stop". Only the requests are kept, in their order.
QStringList requests_only(const QStringList& events) {
    QStringList out;
    for (const QString& event : events) {
        if (event.startsWith("POST ") || event.startsWith("GET ")) out << event;
    }
    return out;
}

}  // namespace

// Close, quit and kolra:// links of the client window.
class ClientLifecycleTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

    // The log is a text file; its CR LF line ends on Windows are read as one line break.
    QString log_text() {
        return QString::fromLocal8Bit(read_file(env_.temp.work() + "/klro_debug.log"))
            .replace("\r\n", "\n");
    }

  private slots:
    // When this fails, Qt Test skips the test functions, so log_text() is not read without an open
    // log.
    void initTestCase() { QVERIFY(env_.log_open); }

    void quit_while_connected_runs_in_order() {
        ConnectionFixture f(env_);
        f.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        f.connect_manually();
        QVERIFY(f.client->connected());
        // Drops what connecting recorded, so the positions found below belong to the quit alone.
        f.timeline.clear();

        f.client->_quit_app();
        // The root window goes away at the end of the quit, so the events are read only after
        // that.
        QTRY_VERIFY(!f.client->root());

        const QStringList events = f.timeline.events();
        const int end_session = events.indexOf("POST /api/sessions/s-1/disconnect");
        const int down = events.indexOf(QRegularExpression("^run wg-quick down .*node-7\\.conf$"));
        const int all = events.indexOf("POST /api/sessions/disconnect-all");
        const int stop = events.indexOf("tray stop");
        // indexOf gives -1 for a missing event, yet only the first index needs its own check.
        // Positions 0, 1, 2, 3 pass; if the tunnel command were missing, 0 < -1 would fail the
        // chain.
        QVERIFY2(end_session >= 0 && end_session < down && down < all && all < stop,
                 qPrintable(events.join(" | ")));
        QVERIFY(!f.client->connected());
        QTRY_VERIFY(!f.client->root());
    }

    void quit_while_signed_out_calls_nothing() {
        ConnectionFixture f(env_, {.signed_in = false});
        f.client->_quit_app();
        QTRY_VERIFY(!f.client->root());
        // Zero requests also rules out the disconnect-all call that a quit while connected makes.
        QCOMPARE(f.plane.requests().size(), size_t(0));
    }

    void close_with_tray_only_hides() {
        ConnectionFixture f(env_);
        f.connect_manually();
        // The connection's first heartbeat and its usage fetch go out on threads of their own;
        // the next ones wait 30 s and a minute on the clock.
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/user/heartbeat").size(), size_t(1));
        QTRY_VERIFY(!f.plane.requests_to("GET", "/api/user/stats").empty() && f.session().idle());
        // Cleared only once the start-up requests are in and the session is idle; a late one would
        // otherwise be counted against the close.
        f.plane.clear_requests();
        // Shown first, so that the invisible window checked below is the work of close().
        f.client->root()->show();
        f.client->root()->close();
        QVERIFY(f.client->root());
        QVERIFY(!f.client->root()->isVisible());
        QVERIFY(f.client->connected());
        QCOMPARE(f.plane.requests().size(), size_t(0));
    }

    // With no tray to bring the window back from, closing it ends the client as a quit does.
    void close_without_tray_quits() {
        ConnectionFixture f(env_, {.signed_in = false, .tray = false});
        f.client->root()->close();
        QTRY_VERIFY(!f.client->root());
    }

    void connect_link_with_token_signs_in_and_quick_connects() {
        ConnectionFixture f(env_, {.signed_in = false});
        f.route("GET", "/api/providers", {200, "[]"});
        f.route("GET", "/api/user/stats", {200, "{}"});
        // A failing answer is enough, since the test looks only at when the request is sent and
        // with which token.
        f.route("POST", "/api/session/smart-connect", {503, R"({"detail":"No nodes"})"});
        f.client->_handle_protocol_uri("kolra://connect?token=link%20tok");
        QCOMPARE(answer_link_question(LinkAnswer::Yes), QString("Sign in from a link?"));
        // The token is percent-decoded on the way in: link%20tok is held as "link tok".
        QCOMPARE(QString::fromStdString(f.client->token().value_or("")), QString("link tok"));
        QCOMPARE(QString::fromStdString(f.client->username().value_or("")), QString("user"));
        QVERIFY(f.client->main_screen());
        // Quick connect follows one second later.
        f.clock->advance(std::chrono::milliseconds(999));
        // The clock stands at 999 ms, one short of the delay. The real wait gives a request sent
        // too early time to arrive and be noticed.
        QTest::qWait(50);
        QVERIFY(f.plane.requests_to("POST", "/api/session/smart-connect").empty());
        f.clock->advance(std::chrono::milliseconds(1));
        // Comparing the whole list also proves that just one request was sent.
        QTRY_COMPARE(bearers(f.plane, "POST", "/api/session/smart-connect"),
                     QStringList{"Bearer link tok"});
        // The line break right after "connect" shows that the query, and the token with it, was
        // left out of the log.
        QVERIFY(log_text().contains(" Protocol URI: kolra://connect\n"));
        QVERIFY(!log_text().contains("link%20tok"));
        // An index below zero means absent: signing in from the link must not end the user's other
        // sessions.
        QVERIFY(requests_only(f.timeline.events()).indexOf("POST /api/sessions/disconnect-all") <
                0);
    }

    void connect_link_without_token_and_none_held_does_nothing() {
        ConnectionFixture f(env_, {.signed_in = false});
        f.client->_handle_protocol_uri("kolra://connect?token=");
        QVERIFY(!open_link_question());
        // Two seconds is past the one-second delay of a quick connect, so a wrongly scheduled one
        // would show up.
        f.clock->advance(std::chrono::seconds(2));
        QTest::qWait(50);
        QVERIFY(!f.client->token().has_value());
        QVERIFY(!f.client->main_screen());
        QCOMPARE(f.plane.requests().size(), size_t(0));
    }

    void disconnect_link_when_not_connected_does_nothing() {
        ConnectionFixture f(env_);
        f.client->_handle_protocol_uri("kolra://disconnect");
        QVERIFY(!open_link_question());
        QCOMPARE(f.plane.requests().size(), size_t(0));
        // No command may run either, as there is no tunnel to take down.
        QVERIFY(f.commands().isEmpty());
    }

    // The environment is built by hand here because the client receives its command line at
    // construction.
    void only_the_first_link_and_minimized_are_read_from_the_command_line() {
        TestControlPlane plane;
        plane.route("POST", "/api/session/smart-connect", {503, "{}"});
        ClientEnv env;
        env.planes = plane.config();
        env.tunnel.runner = std::make_shared<RecordingRunner>();
        // Every file lookup answers no, so the result does not depend on what the machine has
        // installed.
        env.tunnel.file_exists = [](const std::string&) { return false; };
        // The POSIX flow on every build: on Windows a missing WireGuard opens the modal install
        // offer, which is not what this test reads.
        env.tunnel.is_windows = false;
        env.tray_support = false;
        env.arguments = {"kolra", "--minimized", "kolra://connect?token=first",
                         "kolra://connect?token=second"};
        KLROClient client(env);
        QVERIFY(client._start_minimized());
        // The window is visible right after construction and hides only once events are processed,
        // hence the plain check followed by a waiting one.
        QVERIFY(client.root()->isVisible());
        QTRY_VERIFY(!client.root()->isVisible());
        // The window comes back to ask about the link.
        QCOMPARE(answer_link_question(LinkAnswer::Yes), QString("Sign in from a link?"));
        QVERIFY(client.root()->isVisible());
        QTRY_COMPARE(QString::fromStdString(client.token().value_or("")), QString("first"));
        // A single entry with the first token shows that the second link started no connect of its
        // own.
        QTRY_COMPARE(bearers(plane, "POST", "/api/session/smart-connect"),
                     QStringList{"Bearer first"});
    }
};

QTEST_MAIN(ClientLifecycleTest)
#include "test_client_lifecycle.moc"
