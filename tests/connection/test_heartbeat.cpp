#include <QtTest>

#include <QLabel>

#include "app/debug_log.h"
#include "connection_fixture.h"
#include "support/temp_env.h"

namespace {

size_t beats(const ConnectionFixture& f) {
    return f.plane.requests_to("POST", "/api/user/heartbeat").size();
}

}  // namespace

class HeartbeatTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;

  private slots:
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
    }

    void first_beat_goes_out_at_once_with_the_token() {
        ConnectionFixture f;  // 30 s between beats
        f.plane.route("POST", "/api/user/heartbeat", TestControlPlane::Reply{200, "{}"});
        f.connect_manually("node-7");
        QTRY_COMPARE(beats(f), size_t(1));
        QCOMPARE(bearers(f.plane, "POST", "/api/user/heartbeat"), QStringList{"Bearer tok-1"});
        QCOMPARE(f.client->heartbeat_thread,
                 std::optional<unsigned>(f.client->heartbeat_generation));
    }

    void beats_repeat_whatever_the_reply_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("500") << 500;
        QTest::newRow("404") << 404;
    }
    void beats_repeat_whatever_the_reply() {
        QFETCH(int, status);
        ConnectionFixture f;
        f.client->heartbeat_step_ms = 5;
        f.client->heartbeat_steps = 2;
        std::atomic<int> calls{0};
        f.plane.route("POST", "/api/user/heartbeat", [&](const TestControlPlane::Request&) {
            ++calls;
            return TestControlPlane::Reply{status, "{}"};
        });
        f.client->connected = true;
        f.client->start_heartbeat();
        QTRY_VERIFY(calls >= 3);
        QVERIFY(f.client->heartbeat_running);
        f.client->stop_heartbeat();
        f.client->connected = false;
        QTRY_COMPARE(f.client->background_threads.load(), 0);
    }

    void stop_ends_the_loop_during_its_wait() {
        ConnectionFixture f;
        f.plane.route("POST", "/api/user/heartbeat", TestControlPlane::Reply{200, "{}"});
        f.client->connected = true;
        f.client->start_heartbeat();
        QTRY_COMPARE(beats(f), size_t(1));
        f.client->stop_heartbeat();
        QVERIFY(!f.client->heartbeat_thread);
        // The loop would next beat 30 s later; it ends within a step of 20 ms instead.
        QTRY_COMPARE(f.client->background_threads.load(), 0);
        QCOMPARE(beats(f), size_t(1));
        f.client->connected = false;
    }

    void restart_leaves_one_loop() {
        ConnectionFixture f;
        f.plane.route("POST", "/api/user/heartbeat", TestControlPlane::Reply{200, "{}"});
        f.client->connected = true;
        f.client->start_heartbeat();
        QTRY_COMPARE(beats(f), size_t(1));
        f.client->stop_heartbeat();
        f.client->start_heartbeat();
        QTRY_COMPARE(beats(f), size_t(2));
        QTRY_COMPARE(f.client->background_threads.load(), 1);
        f.client->stop_heartbeat();
        QTRY_COMPARE(f.client->background_threads.load(), 0);
        f.client->connected = false;
    }

    void unauthorized_beat_tears_the_connection_down() {
        ConnectionFixture f;
        f.route("POST", "/api/user/heartbeat", {401, R"({"detail":"Session expired"})"});
        f.connect_manually("node-7");
        QTRY_COMPARE(f.status(), QString("Session ended by server"));
        QCOMPARE(f.status_colour(), QString("yellow"));
        QCOMPARE(f.timeline.events().mid(3),
                 (QStringList{"POST /api/user/heartbeat", "POST /api/sessions/s-1/disconnect",
                              "run wg-quick down " + QString::fromStdString(*f.client->config_path),
                              "tray update [Connected]", "notify VPN Disconnected / Kolra",
                              "GET /api/providers"}));
        QVERIFY(!f.client->connected);
        QVERIFY(!f.client->heartbeat_running);
        QCOMPARE(f.client->st_lbl->text(), QString("Disconnected"));
        QTRY_COMPARE(f.client->background_threads.load(), 0);
        QCOMPARE(beats(f), size_t(1));
    }

    void session_end_after_a_disconnect_changes_nothing() {
        ConnectionFixture f;
        f.client->main_st->setText("Disconnected");
        f.client->handle_session_invalid();
        QCOMPARE(f.status(), QString("Disconnected"));
        QVERIFY(f.plane.requests().empty());
        QVERIFY(f.timeline.events().isEmpty());
    }
};

QTEST_MAIN(HeartbeatTest)
#include "test_heartbeat.moc"
