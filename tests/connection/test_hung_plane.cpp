/*
 * Holds back the control plane's reply to a connect, a disconnect or a sign-out and asks the
 * client to quit meanwhile. Each test starts the action, waits until its request has reached the
 * plane, checks the window, quits, releases the reply and waits for the root window to go. The
 * fixture's timeline then shows what ran and in which order. Waiting for the request matters:
 * quitting earlier would not test a quit during a held reply.
 */
#include <QtTest>

#include <QPushButton>
#include <QRegularExpression>

#include "app/klro_client_testing.h"
#include "connection/session_controller.h"
#include "connection_fixture.h"
#include "ui/main_screen.h"

namespace {

// Whether the UI thread keeps turning: a short timer fires on time while a reply is held.
bool window_answers() {
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    while (!fired && clock.elapsed() < 1000) QCoreApplication::processEvents();
    // Both limits count: a timer that fires only after 700 ms of blocked event handling ends the
    // loop with fired set, yet the result is false.
    return fired && clock.elapsed() < 500;
}

// The first event that matches pattern as a whole.
int index_of(const QStringList& events, const QString& pattern) {
    // Gives -1 when nothing matches, which the order checks rely on.
    return events.indexOf(QRegularExpression(pattern));
}

}  // namespace

// A control plane that holds its replies: the window keeps answering, the controls that would
// start another action are disabled, and Quit still runs in its order.
class HungPlaneTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void quit_during_a_hung_connect_ends_the_late_session() {
        ConnectionFixture f(env_);
        HeldReply held;
        f.route("POST", "/api/sessions/request",
                held.handler({200, ConnectionFixture::session_reply("node-7").dump()}));
        f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        f.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        f.show_providers({{{"provider_id", "node-7"}, {"online", true}}}, 0);
        f.client->connect_selected();
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), size_t(1));

        QVERIFY(window_answers());
        QVERIFY(!f.client->main_screen()->act_btn->isEnabled());
        f.client->_quit_app();
        QVERIFY(window_answers());
        // Quit has been asked for, but the window stays until the held reply is in.
        QVERIFY(f.client->root());
        held.release();
        QTRY_VERIFY(!f.client->root());

        const QStringList events = f.timeline.events();
        // The first index must be at least 0 and each later one larger, so a missing event, at -1,
        // fails the check as well.
        QVERIFY2(index_of(events, "POST /api/sessions/s-1/disconnect") >= 0 &&
                     index_of(events, "POST /api/sessions/s-1/disconnect") <
                         index_of(events, "POST /api/sessions/disconnect-all") &&
                     index_of(events, "POST /api/sessions/disconnect-all") <
                         index_of(events, "tray stop"),
                 qPrintable(events.join(" | ")));
        // The session granted after the quit is ended on the plane without its tunnel ever being
        // brought up.
        QVERIFY(!f.commands().join('\n').contains(" up "));
        QVERIFY(!f.client->connected());
        QVERIFY(!f.client->current_session());
    }

    void quit_during_a_hung_disconnect_keeps_its_order() {
        ConnectionFixture f(env_);
        f.connect_manually("node-7");
        QVERIFY(f.client->connected());
        HeldReply held;
        // Routed only after the connect, so that just the disconnect is held.
        f.route("POST", "/api/sessions/s-1/disconnect", held.handler({200, "{}"}));
        f.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        // Drops the connect's events, so the order below starts at the disconnect.
        f.timeline.clear();
        f.client->disconnect();
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/s-1/disconnect").size(), size_t(1));

        QVERIFY(window_answers());
        QVERIFY(!f.client->main_screen()->act_btn->isEnabled());
        // A second disconnect during the first must not repeat the teardown; the single wg-quick
        // down counted at the end shows it.
        f.client->disconnect();
        f.client->_quit_app();
        QVERIFY(window_answers());
        held.release();
        QTRY_VERIFY(!f.client->root());

        const QStringList events = f.timeline.events();
        const QStringList expected{"POST /api/sessions/s-1/disconnect", "run wg-quick down .*",
                                   "notify VPN Disconnected.*",         "GET /api/providers",
                                   "POST /api/sessions/disconnect-all", "tray stop"};
        // Starting at -1 makes even a missing first step fail, since -1 is not greater than -1.
        // Other events may lie between the steps, but the steps must keep this order.
        int last = -1;
        for (const QString& step : expected) {
            const int at = index_of(events, step);
            QVERIFY2(at > last, qPrintable(step + " in " + events.join(" | ")));
            last = at;
        }
        QCOMPARE(events.filter("wg-quick down").size(), 1);
        QVERIFY(!f.client->connected());
    }

    void quit_during_a_hung_sign_out_keeps_the_controls_disabled() {
        ConnectionFixture f(env_);
        HeldReply held;
        f.route("POST", "/api/sessions/disconnect-all", held.handler({200, "{}"}));
        f.client->logout();
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/disconnect-all").size(), size_t(1));
        QVERIFY(window_answers());
        QVERIFY(!f.client->main_screen()->act_btn->isEnabled());

        f.client->_quit_app();
        // Remembers even a brief change to not busy between the sign-out's end and the quit's,
        // which a check at the end would miss.
        bool enabled_during_quit = false;
        QObject::connect(&session_of(*f.client), &SessionController::busyChanged,
                         [&](bool busy) { enabled_during_quit |= !busy; });
        held.release();
        QTRY_VERIFY(!f.client->root());

        QVERIFY(!enabled_during_quit);
        QVERIFY(!f.client->token().has_value());
        // The whole timeline is compared: sign-out and quit both end all sessions, yet the request
        // appears once, and with no tunnel up there is no wg-quick command.
        QCOMPARE(f.timeline.events(),
                 (QStringList{"POST /api/sessions/disconnect-all", "tray stop"}));
    }
};

QTEST_MAIN(HungPlaneTest)
#include "test_hung_plane.moc"
