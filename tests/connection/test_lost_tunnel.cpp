#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "app/klro_client_testing.h"
#include "connection/connection_status.h"
#include "connection/reconnect_flow.h"
#include "connection/session_controller.h"
#include "connection/tunnel_watch.h"
#include "connection_fixture.h"
#include "ui/chart_canvas.h"
#include "ui/main_screen.h"
#include "ui/status_card.h"

using std::chrono::seconds;

namespace {

QString card_word(const ConnectionFixture& f) {
    return f.client->main_screen()->st_lbl->text();
}

QString card_detail(const ConnectionFixture& f) {
    return f.client->main_screen()->st_info->text();
}

ConnectionState state_of(const ConnectionFixture& f) {
    return f.session().connection().state();
}

QStringList notices(const ConnectionFixture& f) {
    return f.timeline.events().filter(QRegularExpression("^notify "));
}

// The watch's tick on the clock: its reading has come back once the fake counted it and the
// event loop has taken the result. A tick that falls while the reading before it is still on its
// way reads nothing of its own, so it waits for that one first.
void tick(ConnectionFixture& f) {
    QTRY_VERIFY(f.session().idle());
    const int before = f.wireguard->readings();
    f.clock->advance(TunnelWatch::PERIOD);
    QTRY_VERIFY(f.wireguard->readings() > before);
    QTRY_VERIFY(f.session().idle());
}

// The tunnel's interface goes, and the watch's next tick reads it (once the reading before it is
// in, as for tick()).
void lose_the_interface(ConnectionFixture& f) {
    QTRY_VERIFY(f.session().idle());
    f.wireguard->remove_interface("node-7");
    f.clock->advance(TunnelWatch::PERIOD);
}

// Once the heartbeat's loop is asleep again, its beat's outcome is on its way to the UI thread;
// a marker scheduled from another thread after that arrives after it.
void take_the_beat(ConnectionFixture& f) {
    QTRY_VERIFY(f.clock->sleepers() >= 1);
    bool reached = false;
    std::thread([&] { f.client->schedule_on_ui(0, [&] { reached = true; }); }).join();
    QTRY_VERIFY(reached);
}

// Lets the connect's wait for a first handshake run out: it polls on the clock.
void let_handshake_wait_run_out(ConnectionFixture& f) {
    QTRY_VERIFY(f.clock->sleepers() >= 1);
    f.clock->advance(FIRST_HANDSHAKE_WAIT);
}

// The block's lifts: its table deleted, no rules made.
int lifts(const ConnectionFixture& f) {
    int lifted = 0;
    for (const QString& command : f.commands()) {
        if (command.startsWith("nft ") && command.contains("delete table inet kolra_block") &&
            !command.contains("chain"))
            ++lifted;
    }
    return lifted;
}

// The first event that pattern matches whole, its lines included.
int index_of(const QStringList& events, const QString& pattern) {
    return static_cast<int>(events.indexOf(
        QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption)));
}

int count(const QStringList& lines, const QString& start) {
    return static_cast<int>(
        lines.filter(QRegularExpression("^" + QRegularExpression::escape(start))).size());
}

}  // namespace

// The tunnel once it is up: Connected only after its first handshake, watched while connected,
// found lost when it is gone or silent, and made again on the same node.
class LostTunnelTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

    // The debug log with its line ends as on Linux.
    QString log() const {
        return QString::fromUtf8(read_file(env_.temp.work() + "/klro_debug.log")).remove('\r');
    }

    // A fixture whose heartbeats are answered.
    struct Rig : ConnectionFixture {
        explicit Rig(ClientTestEnv& env) : ConnectionFixture(env) {
            plane.route("POST", "/api/user/heartbeat", {200, "{}"});
        }
    };

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void an_exit_node_that_never_answers_fails_the_connect() {
        Rig f(env_);
        f.wireguard->set_answering(false);
        f.show_providers({{{"provider_id", "node-7"}, {"online", true}, {"city", "Berlin"}}}, 0);
        f.route("POST", "/api/sessions/request", {200, f.session_reply("node-7").dump()});
        f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        f.client->connect_selected();
        QCOMPARE(state_of(f), ConnectionState::Connecting);
        let_handshake_wait_run_out(f);
        f.settle();
        QCOMPARE(state_of(f), ConnectionState::Failed);
        QVERIFY(!f.client->connected());
        QCOMPARE(card_detail(f), QString("The exit node does not answer."));
        const QString conf = f.session().connection().config_path().has_value()
                                 ? QString::fromStdString(*f.session().connection().config_path())
                                 : QString();
        QCOMPARE(f.commands().filter(QRegularExpression("^wg-quick ")),
                 (QStringList{"wg-quick up " + conf, "wg-quick down " + conf}));
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/s-1/disconnect").size(), size_t(1));
        QVERIFY(f.plane.requests_to("POST", "/api/user/heartbeat").empty());
        QVERIFY(notices(f).filter("Connected").isEmpty());
    }

    void connected_shows_the_tunnels_own_figures() {
        Rig f(env_);
        f.connect_manually("node-7");
        QCOMPARE(state_of(f), ConnectionState::Connected);
        tick(f);
        tick(f);
        QLabel* figures = f.client->main_screen()->status_card->figures();
        QTRY_VERIFY(figures->isVisibleTo(f.client->root()));
        // Two readings after the first: 4 s connected, the fake's bytes, a handshake just now.
        QTRY_VERIFY2(QRegularExpression(
                         QString::fromUtf8("^00:00:04 • ↓ \\d+ B • ↑ \\d+ B • handshake 0 s ago$"))
                         .match(figures->text())
                         .hasMatch(),
                     qPrintable(figures->text()));
    }

    void an_interface_gone_is_lost_and_made_again_on_the_same_node() {
        Rig f(env_);
        f.connect_manually("node-7");
        QCOMPARE(state_of(f), ConnectionState::Connected);
        f.plane.clear_requests();
        f.timeline.clear();
        f.route("POST", "/api/sessions/request", {200, f.session_reply("node-7").dump()});
        lose_the_interface(f);
        QTRY_VERIFY(log().contains("Tunnel lost: node-7 (interface gone)\n"));
        QTRY_COMPARE(state_of(f), ConnectionState::Connected);
        QVERIFY(f.client->connected());
        // Lost first, in yellow, with the button still DISCONNECT; then Re-connected.
        QCOMPARE(notices(f), (QStringList{"notify VPN Connection lost: re-connecting / Kolra",
                                          "notify VPN Re-connected / Kolra"}));
        const auto asked = f.plane.requests_to("POST", "/api/sessions/request");
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(json::parse(asked[0].body).value("provider_id", ""), std::string("node-7"));
        QCOMPARE(f.plane.requests_to("POST", "/api/sessions/s-1/disconnect").size(), size_t(1));
        QCOMPARE(count(f.commands(), "wg-quick up "), 2);
        QCOMPARE(card_word(f), QString("Connected"));
    }

    void a_silent_exit_is_lost_within_the_bound() {
        Rig f(env_);
        f.connect_manually("node-7");
        f.route("POST", "/api/sessions/request", {503, R"({"detail":"busy"})"});
        f.wireguard->set_answering(false);
        // The handshake ages from the last answer; the tunnel counts as lost once it is older
        // than 180 s and nothing came for 60 s.
        int ticks = 0;
        while (state_of(f) == ConnectionState::Connected && ticks < 200) {
            tick(f);
            ++ticks;
        }
        QCOMPARE(state_of(f), ConnectionState::ConnectionLost);
        const int lost_after = ticks * static_cast<int>(TunnelWatch::PERIOD.count());
        QVERIFY2(lost_after > 180 && lost_after <= 186, qPrintable(QString::number(lost_after)));
        QCOMPARE(card_word(f), QString("Connection lost"));
        QCOMPARE(f.colour_key(f.client->main_screen()->st_lbl->styleSheet()), QString("yellow"));
        QCOMPARE(f.client->main_screen()->act_btn->text(), QString("DISCONNECT"));
        QTRY_VERIFY(log().contains("Tunnel lost: node-7 (no handshake for "));
    }

    void three_failed_attempts_end_the_connection() {
        Rig f(env_);
        f.connect_manually("node-7");
        f.route("POST", "/api/sessions/request", {503, R"({"detail":"busy"})"});
        f.plane.clear_requests();
        lose_the_interface(f);
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), size_t(1));
        QCOMPARE(state_of(f), ConnectionState::ConnectionLost);
        for (size_t attempt = 2; attempt <= size_t(ReconnectFlow::ATTEMPTS); ++attempt) {
            QTest::qWait(20);
            QCOMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), attempt - 1);
            f.clock->advance(ReconnectFlow::SPACING);
            QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), attempt);
        }
        QTRY_COMPARE(state_of(f), ConnectionState::Disconnected);
        f.settle();
        QVERIFY(!f.client->connected());
        QCOMPARE(f.status(), QString("The connection was lost."));
        QVERIFY(log().contains("The connection was lost: 3 attempts failed\n"));
    }

    void disconnect_cancels_a_reconnect() {
        Rig f(env_);
        f.connect_manually("node-7");
        f.route("POST", "/api/sessions/request", {503, R"({"detail":"busy"})"});
        lose_the_interface(f);
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), size_t(1));
        QTRY_VERIFY(!f.session().busy());
        f.client->disconnect();
        f.settle();
        QTRY_COMPARE(state_of(f), ConnectionState::Disconnected);
        QCOMPARE(f.status(), QString("Disconnected"));
        f.clock->advance(ReconnectFlow::SPACING * 3);
        QTest::qWait(50);
        QCOMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), size_t(1));
    }

    // The block is made before the tunnel comes up, stays while the tunnel is lost, and goes
    // with the disconnect.
    void the_kill_switch_blocks_from_before_up_until_disconnect() {
#ifdef _WIN32
        QSKIP("WireGuard's tunnel service blocks by itself on Windows");
#endif
        Rig f(env_);
        f.session().set_kill_switch(true);
        f.connect_manually("node-7");
        QCOMPARE(state_of(f), ConnectionState::Connected);
        const QStringList made = f.commands();
        const int block = made.indexOf(
            QRegularExpression("^nft .*_block.*", QRegularExpression::DotMatchesEverythingOption));
        const int up = made.indexOf(QRegularExpression("^wg-quick up .*"));
        QVERIFY2(block >= 0 && up > block, qPrintable(made.join('\n')));
        QVERIFY(f.session().connection().blocking());

        f.route("POST", "/api/sessions/request", {503, R"({"detail":"busy"})"});
        lose_the_interface(f);
        QTRY_COMPARE(state_of(f), ConnectionState::ConnectionLost);
        QVERIFY(f.session().connection().blocking());
        QCOMPARE(lifts(f), 0);

        QTRY_VERIFY(!f.session().busy());
        f.client->disconnect();
        f.settle();
        QTRY_VERIFY(!f.session().connection().blocking());
        QCOMPARE(lifts(f), 1);
    }

    // Quit while connected behind the block: the tunnel goes down first, then the block is
    // lifted, before the sessions end and the window goes. Quit after a lost connection whose
    // attempts were spent lifts the block that stood alone.
    void quit_lifts_the_block_after_the_tunnel_is_down_data() {
        QTest::addColumn<bool>("lost_first");
        QTest::newRow("connected") << false;
        QTest::newRow("lost, attempts spent") << true;
    }
    void quit_lifts_the_block_after_the_tunnel_is_down() {
#ifdef _WIN32
        QSKIP("WireGuard's tunnel service blocks by itself on Windows");
#endif
        QFETCH(bool, lost_first);
        Rig f(env_);
        f.session().set_kill_switch(true);
        f.connect_manually("node-7");
        f.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        if (lost_first) {
            f.route("POST", "/api/sessions/request", {503, R"({"detail":"busy"})"});
            f.plane.clear_requests();
            lose_the_interface(f);
            for (size_t attempt = 1; attempt <= size_t(ReconnectFlow::ATTEMPTS); ++attempt) {
                QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), attempt);
                QTest::qWait(20);
                f.clock->advance(ReconnectFlow::SPACING);
            }
            QTRY_COMPARE(state_of(f), ConnectionState::Disconnected);
            f.settle();
        }
        QVERIFY(f.session().connection().blocking());
        QCOMPARE(lifts(f), 0);
        f.timeline.clear();

        f.client->_quit_app();
        QTRY_VERIFY(!f.client->root());
        QVERIFY(!f.session().connection().blocking());
        QCOMPARE(lifts(f), 1);
        const QStringList events = f.timeline.events();
        const int lift = index_of(events, "run nft .*delete table inet kolra_block.*");
        const int down = index_of(events, "run wg-quick down .*");
        QVERIFY2(lift >= 0, qPrintable(events.join(" | ")));
        QVERIFY2(lost_first ? down < 0 : (down >= 0 && down < lift),
                 qPrintable(events.join(" | ")));
        QVERIFY2(lift < index_of(events, "POST /api/sessions/disconnect-all") &&
                     index_of(events, "POST /api/sessions/disconnect-all") <
                         index_of(events, "tray stop"),
                 qPrintable(events.join(" | ")));
    }

    // Once the attempts are spent the block stays, and the card says so; sign-out lifts it.
    void a_block_left_by_a_lost_connection_goes_at_sign_out() {
#ifdef _WIN32
        QSKIP("WireGuard's tunnel service blocks by itself on Windows");
#endif
        Rig f(env_);
        f.session().set_kill_switch(true);
        f.connect_manually("node-7");
        f.route("POST", "/api/sessions/request", {503, R"({"detail":"busy"})"});
        f.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        f.plane.clear_requests();
        lose_the_interface(f);
        for (size_t attempt = 1; attempt <= size_t(ReconnectFlow::ATTEMPTS); ++attempt) {
            QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), attempt);
            QTest::qWait(20);
            f.clock->advance(ReconnectFlow::SPACING);
        }
        QTRY_COMPARE(state_of(f), ConnectionState::Disconnected);
        f.settle();
        QVERIFY(f.session().connection().blocking());
        QCOMPARE(lifts(f), 0);
        QCOMPARE(card_detail(f), QString("Kill switch: traffic stays blocked until you connect"));

        bool signed_out = false;
        QObject::connect(&f.session(), &SessionController::signedOut, [&] { signed_out = true; });
        f.session().sign_out();
        QTRY_VERIFY(signed_out);
        QVERIFY(!f.session().connection().blocking());
        QCOMPARE(lifts(f), 1);
    }

    // The usage cards and an open chart follow the plane's figures: fetched again at connect,
    // every minute while connected, and at disconnect.
    void usage_follows_the_plane_while_connected() {
        Rig f(env_);
        std::atomic<int> fetched{0};
        f.plane.route("GET", "/api/user/stats", [&](const TestControlPlane::Request&) {
            const int n = ++fetched;
            const double gb = 1073741824.0;
            json days = json::array({{{"date", "2026-12-20"}, {"download", gb}, {"sessions", 1}},
                                     {{"date", "2026-12-21"}, {"download", n * gb}}});
            return TestControlPlane::Reply{
                200, json{{"total_download", (n + 1) * gb}, {"total_sessions", n}, {"daily", days}}
                         .dump()};
        });
        f.connect_manually("node-7");
        QTRY_VERIFY(fetched.load() >= 1);
        const int at_connect = fetched.load();
        QTRY_COMPARE(f.client->main_screen()->dl_stat->text(),
                     QString("%1.00 GB").arg(at_connect + 1));
        f.client->show_stats_chart("download");
        auto* canvas = f.client->root()->findChild<ChartCanvas*>();
        QVERIFY(canvas);
        QCOMPARE(canvas->series().values.back(), double(at_connect));

        QTRY_VERIFY(f.session().idle());
        f.clock->advance(SessionController::USAGE_PERIOD);
        QTRY_COMPARE(fetched.load(), at_connect + 1);
        QTRY_COMPARE(canvas->series().values.back(), double(at_connect + 1));
        QCOMPARE(canvas->series().days, (std::vector<QString>{"Sun", "Mon"}));
        QTRY_COMPARE(f.client->main_screen()->dl_stat->text(),
                     QString("%1.00 GB").arg(at_connect + 2));

        canvas->window()->close();
        f.client->disconnect();
        f.settle();
        QTRY_COMPARE(fetched.load(), at_connect + 2);
    }

    // Three heartbeats in a row that fail warn under the card; one answered clears it.
    void failing_heartbeats_warn_under_the_card() {
        Rig f(env_);
        std::atomic<int> status{500};
        f.plane.route("POST", "/api/user/heartbeat", [&](const TestControlPlane::Request&) {
            return TestControlPlane::Reply{status.load(), "{}"};
        });
        f.connect_manually("node-7");
        QLabel* warning = f.client->main_screen()->st_warn;
        for (int beat = 1; beat <= 3; ++beat) {
            QTRY_COMPARE(f.plane.requests_to("POST", "/api/user/heartbeat").size(), size_t(beat));
            take_the_beat(f);
            QCOMPARE(warning->isVisibleTo(f.client->root()), beat == 3 ? true : false);
            if (beat < 3) f.clock->advance(seconds(30));
        }
        QTRY_VERIFY(warning->isVisibleTo(f.client->root()));
        QCOMPARE(warning->text(),
                 QString("The control plane cannot be reached: the session may end."));
        QCOMPARE(f.colour_key(warning->styleSheet()), QString("yellow"));
        status = 200;
        QTRY_VERIFY(f.clock->sleepers() >= 1);
        f.clock->advance(seconds(30));
        QTRY_VERIFY(!warning->isVisibleTo(f.client->root()));
    }

    // A gap in the clock (a stopped process, a machine asleep) checks the session and the tunnel
    // at once, holding the silence of the gap against neither.
    void a_resume_beats_at_once() {
        Rig f(env_);
        f.connect_manually("node-7");
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/user/heartbeat").size(), size_t(1));
        QTRY_VERIFY(f.clock->sleepers() >= 1);
        const int readings = f.wireguard->readings();
        f.clock->jump(seconds(90));
        QTRY_VERIFY(f.wireguard->readings() > readings);
        QTRY_VERIFY(log().contains("Resumed after a pause: checking the session and the tunnel\n"));
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/user/heartbeat").size(), size_t(2));
        QCOMPARE(state_of(f), ConnectionState::Connected);
    }
};

QTEST_MAIN(LostTunnelTest)
#include "test_lost_tunnel.moc"
