/*
 * Runs the client's heartbeat loop against a fake control plane and a clock that the tests move by
 * hand. Apart from the last test, each one gives the heartbeat route a reply, connects by hand and
 * waits for beats to reach the plane. The loop runs on a background thread and its outcome is
 * handled on the UI thread, so the tests choose when time passes and when events run. A test must
 * see the loop asleep on the clock before advancing it to bring on the next beat.
 */
#include <QtTest>

#include <QLabel>

#include <chrono>
#include <functional>
#include <thread>

#include "app/klro_client_testing.h"
#include "connection/heartbeat.h"
#include "connection/session_controller.h"
#include "connection_fixture.h"
#include "ui/main_screen.h"

namespace {

// Counts beats by what reached the plane, not by what the client reports about itself.
size_t beats(const ConnectionFixture& f) {
    return f.plane.requests_to("POST", "/api/user/heartbeat").size();
}

// Polls done without running the event loop, so that what other threads schedule stays queued.
void wait_without_events(const std::function<bool()>& done) {
    // The limit is in real time, not on the fixture's clock. Running out of time is not reported
    // here, so callers check their condition again afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Runs the event loop until everything that other threads scheduled so far has run: a marker
// scheduled from another thread now comes after all of it.
void run_queued_reactions(KLROClient& client) {
    bool reached = false;
    // Joining first means the marker has been handed over before the event loop starts to turn.
    std::thread([&] { client.schedule_on_ui(0, [&] { reached = true; }); }).join();
    QTRY_VERIFY(reached);
}

}  // namespace

// The environment is shared by all the tests, while each test builds its own fixture, so its
// counts of beats start from zero.
class HeartbeatTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    // A failure here makes Qt Test skip the test functions of the class.
    void initTestCase() { QVERIFY(env_.log_open); }

    void first_beat_goes_out_at_once_with_the_token() {
        ConnectionFixture f(env_);  // 30 s between beats
        f.plane.route("POST", "/api/user/heartbeat", TestControlPlane::Reply{200, "{}"});
        f.connect_manually("node-7");
        QTRY_COMPARE(beats(f), size_t(1));
        QCOMPARE(bearers(f.plane, "POST", "/api/user/heartbeat"), QStringList{"Bearer tok-1"});
        // The reported thread is the generation of the current loop; after a stop it is empty.
        QCOMPARE(f.client->heartbeat_thread(),
                 std::optional<unsigned>(session_of(*f.client).heartbeat().generation()));
    }

    // 401 is not a row here because it ends the connection instead of leaving the loop running.
    void beats_repeat_whatever_the_reply_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("500") << 500;
        QTest::newRow("404") << 404;
    }
    void beats_repeat_whatever_the_reply() {
        QFETCH(int, status);
        ConnectionFixture f(env_);
        // Atomic because the plane calls the handler on another thread while the test reads the
        // count.
        std::atomic<int> calls{0};
        f.plane.route("POST", "/api/user/heartbeat", [&](const TestControlPlane::Request&) {
            ++calls;
            return TestControlPlane::Reply{status, "{}"};
        });
        f.connect_manually("node-7");
        for (int beat = 1; beat <= 3; ++beat) {
            QTRY_COMPARE(calls.load(), beat);
            // The next beat waits 30 s on the clock.
            QTRY_COMPARE(f.clock->sleepers(), 1);
            // One second short of the wait. In round 1 the count stays at 1 after 29 s, and the
            // last second brings call 2, which round 2 waits for; after three rounds, 90 s have
            // passed and call 4 is due.
            f.clock->advance(std::chrono::seconds(29));
            QTest::qWait(20);
            QCOMPARE(calls.load(), beat);
            f.clock->advance(std::chrono::seconds(1));
        }
        QTRY_COMPARE(calls.load(), 4);
        QVERIFY(f.client->heartbeat_running());
        f.client->stop_heartbeat();
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
    }

    void stop_ends_the_loop_during_its_wait() {
        ConnectionFixture f(env_);
        f.plane.route("POST", "/api/user/heartbeat", TestControlPlane::Reply{200, "{}"});
        f.connect_manually("node-7");
        QTRY_COMPARE(beats(f), size_t(1));
        // The plane can have the beat while the loop still awaits the reply; a sleeper shows that
        // the loop has entered its wait.
        QTRY_COMPARE(f.clock->sleepers(), 1);
        f.client->stop_heartbeat();
        QVERIFY(!f.client->heartbeat_thread());
        // The loop would next beat 30 s later; it ends at once instead.
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
        // Enough time for two more beats, so a count still at 1 shows that no loop is left to send
        // them.
        f.clock->advance(std::chrono::seconds(60));
        QTest::qWait(20);
        QCOMPARE(beats(f), size_t(1));
    }

    void restart_leaves_one_loop() {
        ConnectionFixture f(env_);
        f.plane.route("POST", "/api/user/heartbeat", TestControlPlane::Reply{200, "{}"});
        f.connect_manually("node-7");
        QTRY_COMPARE(beats(f), size_t(1));
        // No wait between stop and start: the old loop may still be ending when the new one sends
        // its first beat.
        f.client->stop_heartbeat();
        f.client->start_heartbeat();
        QTRY_COMPARE(beats(f), size_t(2));
        QTRY_COMPARE(session_of(*f.client).background_threads(), 1);
        QTRY_COMPARE(f.clock->sleepers(), 1);
        // With a single thread and a single sleeper left, 30 s bring one beat, from 2 to 3; a
        // surviving old loop would add its own.
        f.clock->advance(std::chrono::seconds(30));
        QTRY_COMPARE(beats(f), size_t(3));
        f.client->stop_heartbeat();
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
    }

    void unauthorized_beat_tears_the_connection_down() {
        ConnectionFixture f(env_);
        f.route("POST", "/api/user/heartbeat", {401, R"({"detail":"Session expired"})"});
        f.connect_manually("node-7");
        QTRY_COMPARE(f.status(), QString("Session ended by server"));
        QCOMPARE(f.status_colour(), QString("yellow"));
        // The session ends on the plane before the tunnel goes down, and the provider list is
        // fetched last. The config path is read after the teardown, so it must still be set then.
        QCOMPARE(
            f.timeline.events().mid(4),  // after the connect's request, up, tray and notice
            (QStringList{"POST /api/user/heartbeat", "POST /api/sessions/s-1/disconnect",
                         "run wg-quick down " + QString::fromStdString(*f.client->config_path()),
                         "tray update [Connected]", "notify VPN Disconnected / Kolra",
                         "GET /api/providers"}));
        QVERIFY(!f.client->connected());
        QVERIFY(!f.client->heartbeat_running());
        QCOMPARE(f.client->main_screen()->st_lbl->text(), QString("Disconnected"));
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
        QCOMPARE(beats(f), size_t(1));
    }

    // The UI thread reaches a 401 only after the user has disconnected and connected again.
    void session_end_of_an_earlier_connection_spares_the_next() {
        ConnectionFixture f(env_);
        std::atomic<int> calls{0};
        f.route("POST", "/api/user/heartbeat", [&](const TestControlPlane::Request&) {
            return TestControlPlane::Reply{++calls == 1 ? 401 : 200, "{}"};
        });
        f.connect_manually("node-7");
        // The loop ends by itself on the 401. Waiting without events keeps its message to the UI
        // thread from being handled before the disconnect below.
        wait_without_events([&] { return session_of(*f.client).background_threads() == 0; });
        QCOMPARE(calls.load(), 1);
        f.client->disconnect();
        f.settle();
        f.connect_manually("node-7");
        wait_without_events([&] { return calls.load() == 2; });
        QCOMPARE(calls.load(), 2);
        // Gives a late reaction to the first 401 its chance to act before the checks; without this
        // they could pass too early.
        run_queued_reactions(*f.client);
        QVERIFY(f.client->connected());
        QCOMPARE(f.status(), QString("VPN active"));
        f.client->stop_heartbeat();
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
    }

    void session_end_after_a_disconnect_changes_nothing() {
        ConnectionFixture f(env_);
        // Set by hand so that a handler writing its own status, as after a 401 while connected,
        // would be noticed.
        f.client->main_screen()->main_st->setText("Disconnected");
        f.client->handle_session_invalid();
        QCOMPARE(f.status(), QString("Disconnected"));
        QVERIFY(f.plane.requests().empty());
        QVERIFY(f.timeline.events().isEmpty());
    }
};

QTEST_MAIN(HeartbeatTest)
#include "test_heartbeat.moc"
