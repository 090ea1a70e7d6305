/*
 * Checks what a disconnect and a sign-out do to the server session, the tunnel, the tray, the
 * notifications and the main screen. Each test connects through the fixture where it needs a
 * tunnel, clears the records, acts, and compares the timeline, which fixes the order of the steps
 * across threads. Variations remove the session, its id or the control plane, to show which steps
 * are left out and which still happen. Requests that run beside a flow must have ended before the
 * records are cleared, or they would be counted with the next action.
 */
#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include "app/klro_client_testing.h"
#include "connection/session_controller.h"
#include "connection_fixture.h"
#include "tunnel/wg_tools.h"
#include "ui/main_screen.h"

namespace {

// Serves both as the path of the tool that is found and as the beginning of the expected uninstall
// command.
const QString EXE = QString::fromStdString(WIREGUARD_EXE);

// The card shows the state in red, while the status line says the same in the dim colour. A failed
// QCOMPARE returns from this helper only: the test is marked as failed, but its next lines still
// run.
void verify_disconnected_display(const ConnectionFixture& f) {
    QCOMPARE(f.client->main_screen()->st_icon->text(), QString(QChar(0x25CB)));
    QCOMPARE(f.colour_key(f.client->main_screen()->st_icon->styleSheet()), QString("red"));
    QCOMPARE(f.client->main_screen()->st_lbl->text(), QString("Disconnected"));
    QCOMPARE(f.colour_key(f.client->main_screen()->st_lbl->styleSheet()), QString("red"));
    QCOMPARE(f.client->main_screen()->st_info->text(), QString("Select a provider below"));
    QCOMPARE(f.client->main_screen()->act_btn->text(), QString("CONNECT"));
    QCOMPARE(f.colour_key(f.client->main_screen()->act_btn->styleSheet()), QString("accent"));
    QCOMPARE(f.status(), QString("Disconnected"));
    QCOMPARE(f.status_colour(), QString("dim"));
}

}  // namespace

class DisconnectTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    // When this check fails, Qt Test skips the test functions of the class.
    void initTestCase() { QVERIFY(env_.log_open); }

    void disconnect_ends_everything_in_order_data() {
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<QString>("wg_path");
        QTest::addColumn<QStringList>("down_commands");
        // The configuration's path is known only after the connect, so the row carries "{conf}"
        // and the test puts the path in. The service manager's commands name the tunnel "node-7"
        // and have nothing to replace.
        QTest::newRow("wg-quick") << false << "/usr/bin/wg-quick"
                                  << QStringList{"wg-quick down {conf}"};
        QTest::newRow("service manager") << true << EXE
                                         << QStringList{EXE + " /uninstalltunnelservice node-7",
                                                        "net stop WireGuardTunnel$node-7"};
    }
    void disconnect_ends_everything_in_order() {
        QFETCH(bool, is_windows);
        QFETCH(QString, wg_path);
        QFETCH(QStringList, down_commands);
        // Sets the first two options; the others keep their defaults, so the client is signed in
        // and has a tray.
        ConnectionFixture f(env_, {is_windows, wg_path.toStdString()});
        f.connect_manually("node-7");
        QVERIFY(f.client->connected());
        const QString conf = QString::fromStdString(*f.client->config_path());
        down_commands.replaceInStrings("{conf}", conf);
        f.timeline.clear();
        // The connect has already run commands, so the disconnect's own are those from this
        // position on.
        const int commands_before = f.commands().size();

        f.client->disconnect();

        f.settle();

        // The server session is ended before the tunnel goes down. The tray is updated while the
        // card still reads "Connected", and the list is fetched again at the end.
        QStringList expected{"POST /api/sessions/s-1/disconnect"};
        for (const QString& command : down_commands) expected << "run " + command;
        expected << "tray update [Connected]"
                 << "notify VPN Disconnected / Kolra"
                 << "GET /api/providers";
        QCOMPARE(f.timeline.events(), expected);
        QCOMPARE(f.commands().mid(commands_before), down_commands);
        QCOMPARE(bearers(f.plane, "POST", "/api/sessions/s-1/disconnect"),
                 QStringList{"Bearer tok-1"});
        verify_disconnected_display(f);
        QVERIFY(!f.client->connected());
        QVERIFY(!f.client->current_session());
        QVERIFY(!f.client->selected_idx());
        QVERIFY(!f.client->heartbeat_running());
        // The path stays known although the file is deleted, which lets a later disconnect name
        // the same tunnel again.
        QCOMPARE(f.client->config_path(), std::optional<std::string>(conf.toStdString()));
        QVERIFY(!QFile::exists(conf));
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
    }

    // After a disconnect the configuration written last is still known: a second disconnect,
    // with no session left, takes that tunnel down again.
    void disconnect_without_session_still_takes_the_last_tunnel_down() {
        ConnectionFixture f(env_);
        f.connect_manually("node-7");
        f.client->disconnect();
        f.settle();
        // The usage fetch that follows this disconnect is over before the requests are counted.
        QTRY_VERIFY(f.session().idle());
        // Should the path be missing, the empty string makes the comparison below fail instead of
        // reading an empty optional.
        const QString conf = QString::fromStdString(f.client->config_path().value_or(""));
        f.route("GET", "/api/providers", {200, "[]"});
        f.client->select_provider(2);
        // The first disconnect's usage fetch goes out on a worker after it.
        QTRY_VERIFY(f.session().idle());
        f.timeline.clear();
        f.plane.clear_requests();
        f.client->disconnect();
        f.settle();
        // No request to end a session comes first, as none is left. The tray entry says
        // "Disconnected" because the card already shows the result of the first disconnect.
        QCOMPARE(f.timeline.events(),
                 (QStringList{"run wg-quick down " + conf, "tray update [Disconnected]",
                              "notify VPN Disconnected / Kolra", "GET /api/providers"}));
        // The list and the usage figures, fetched again after every disconnect.
        QTRY_COMPARE(f.plane.requests().size(), size_t(2));
        QCOMPARE(f.plane.requests_to("GET", "/api/user/stats").size(), size_t(1));
        QVERIFY(!f.client->selected_idx());
        verify_disconnected_display(f);
    }

    // A session the control plane granted by quick connect without an id is not ended.
    void session_without_id_is_not_ended() {
        ConnectionFixture f(env_);
        json granted = ConnectionFixture::session_reply("node-9");
        // Without the id there is no path to call for ending the session, though the tunnel itself
        // is set up as usual.
        granted.erase("session_id");
        f.route("POST", "/api/session/smart-connect", {200, granted.dump()});
        f.route("GET", "/api/providers", {200, "[]"});
        f.client->_tray_smart_connect();
        QTRY_VERIFY(f.client->connected());
        f.settle();
        // The first heartbeat is sent after the connect has been reported. If it arrived after the
        // records are cleared, the count of two below, list and usage figures, would become three.
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/user/heartbeat").size(), size_t(1));
        // The connect's usage fetch goes out on a worker beside the first heartbeat.
        QTRY_VERIFY(f.session().idle());
        f.plane.clear_requests();
        f.client->disconnect();
        f.settle();
        QTRY_COMPARE(f.plane.requests_to("GET", "/api/user/stats").size(), size_t(1));
        QCOMPARE(f.plane.requests().size(), size_t(2));
        QVERIFY(f.plane.requests_to("POST", "/api/sessions/s-1/disconnect").empty());
        QVERIFY(!f.client->current_session());
    }

    void numeric_session_id_is_written_as_text() {
        ConnectionFixture f(env_);
        json granted = ConnectionFixture::session_reply("node-9");
        // The id is a JSON number here, and it must appear in the request path as plain digits:
        // /api/sessions/42/disconnect.
        granted["session_id"] = 42;
        f.route("POST", "/api/session/smart-connect", {200, granted.dump()});
        f.route("GET", "/api/providers", {200, "[]"});
        f.route("POST", "/api/sessions/42/disconnect", {200, "{}"});
        f.client->_tray_smart_connect();
        QTRY_VERIFY(f.client->connected());
        f.settle();
        f.client->disconnect();
        f.settle();
        QCOMPARE(bearers(f.plane, "POST", "/api/sessions/42/disconnect"),
                 QStringList{"Bearer tok-1"});
    }

    void unreachable_control_plane_does_not_stop_the_disconnect() {
        ConnectionFixture f(env_);
        f.connect_manually("node-7");
        // Switched only after the connect, so the grant still arrives and just the requests of the
        // disconnect fail. The tunnel must come down all the same.
        f.point_at(UNREACHABLE);
        f.client->disconnect();
        f.settle();
        QVERIFY(!f.client->connected());
        QCOMPARE(f.commands().last(),
                 "wg-quick down " + QString::fromStdString(*f.client->config_path()));
        verify_disconnected_display(f);
    }

    void logout_data() {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("not connected") << false;
    }
    void logout() {
        QFETCH(bool, connected);
        ConnectionFixture f(env_);
        // The sign-in has set this route directly on the plane; setting it again through the
        // fixture makes the request appear in the timeline.
        f.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        if (connected) f.connect_manually("node-7");
        f.timeline.clear();
        f.client->logout();
        f.settle();
        QStringList expected;
        // Only a connected client goes through the disconnect first. Otherwise the sign-out makes
        // a single request and touches neither tunnel nor tray.
        if (connected) {
            expected << "POST /api/sessions/s-1/disconnect"
                     << "run wg-quick down " + QString::fromStdString(*f.client->config_path())
                     << "tray update [Connected]"
                     << "notify VPN Disconnected / Kolra"
                     << "GET /api/providers";
        }
        expected << "POST /api/sessions/disconnect-all";
        QCOMPARE(f.timeline.events(), expected);
        // The request still carries the token, although the client has none by the time the checks
        // run.
        QCOMPARE(bearers(f.plane, "POST", "/api/sessions/disconnect-all"),
                 QStringList{"Bearer tok-1"});
        QVERIFY(!f.client->token().has_value());
        QVERIFY(!f.client->connected());
        QTRY_VERIFY(!f.client->main_screen());  // the sign-in screen replaced the main screen
    }

    // The token is dropped even though the call that ends the sessions cannot reach any server.
    void logout_completes_when_the_control_plane_is_unreachable() {
        ConnectionFixture f(env_);
        f.point_at(UNREACHABLE);
        f.client->logout();
        f.settle();
        QVERIFY(!f.client->token().has_value());
    }
};

QTEST_MAIN(DisconnectTest)
#include "test_disconnect.moc"
