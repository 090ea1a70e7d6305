/*
 * Drives a session controller without widgets through connect, disconnect, sign-out, a refused
 * heartbeat and a connect that cannot start. Rig prepares the control plane's replies, a token, a
 * fake tunnel and a list with one selected node, and then turns the controller's signals into
 * lines of text in one list. The tests act on the controller, let its flow finish and compare that
 * list, so the order of the signals is checked along with their content. Each test builds its own
 * Rig, but the control plane and the temporary directory come from the test class and are shared.
 */
#include <QDir>
#include <QtTest>

#include <memory>

#include "base/private_dir.h"
#include "connection/connection_status.h"
#include "connection/exit_node_list.h"
#include "connection/heartbeat.h"
#include "connection/session_controller.h"
#include "support/client_test_env.h"
#include "support/fake_wireguard.h"
#include "support/manual_clock.h"
#include "support/recording_runner.h"
#include "support/settle.h"
#include "tunnel/wg_tools.h"

namespace {

// The values recur in the expectations: "s-1" is part of the disconnect path, "node-7" names the
// configuration file, and the address ends the "state Connected" line.
const json GRANT{
    {"session_id", "s-1"},
    {"provider_id", "node-7"},
    {"client_tunnel_ip", "10.66.0.2"},
    {"wg_config", "[Interface]\nPrivateKey = c2MfqbQ7XNomuC4eEs0aSBSco0TrN4kfAP55RMHkTSL=\n"}};

const char* state_name(ConnectionState state) {
    switch (state) {
        case ConnectionState::Disconnected:
            return "Disconnected";
        case ConnectionState::Connecting:
            return "Connecting";
        case ConnectionState::Connected:
            return "Connected";
        case ConnectionState::ConnectionLost:
            return "ConnectionLost";
        case ConnectionState::Disconnecting:
            return "Disconnecting";
        case ConnectionState::Failed:
            return "Failed";
    }
    // Reached only for a value outside the cases above; the "?" then makes the comparison of
    // events fail visibly.
    return "?";
}

// A controller with no window at all: its flows run against the test control plane and a
// recording runner, and every change they publish is written down in order.
struct Rig {
    // The order matters: replies are routed before the controller makes requests, the list is
    // loaded before an entry is selected, and the signals are connected last so that this
    // preparation leaves nothing in events.
    explicit Rig(ClientTestEnv& env) : plane(env.plane) {
        plane.reset();
        config_dir = env.temp.tmp().toStdString() + "/qovn";
        ensure_private_dir(config_dir);
        plane.route("POST", "/api/sessions/request", {200, GRANT.dump()});
        plane.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        plane.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        plane.route("POST", "/api/user/heartbeat", {200, "{}"});
        plane.route("GET", "/api/providers",
                    {200, json::array({{{"provider_id", "node-7"},
                                        {"online", true},
                                        {"status", "active"},
                                        {"city", "Berlin"}}})
                              .dump()});
        // Signs the controller in without a login request, for which no route is set here.
        session.adopt_link_token("tok-1");
        TunnelEnv tools = fake_tunnel_env(runner, false);
        // Comes before set_tunnel, which is handed the tools as they stand at that point. The fake
        // shares the controller's clock, so both see the same time.
        wireguard = FakeWireGuard::install(tools, session.clock());
        session.set_tunnel({tools, WG_QUICK_PATH, config_dir, {}, false});
        session.list().load(ListLoad::Shown);
        ::settle(session);
        session.list().select(0);
        wire();
    }
    ~Rig() { plane.reset(); }

    void wire() {
        // The connect flow hands over its continuation and goes on only when that is called.
        // Calling it at once stands for an install step with nothing to do; without the call the
        // flow would stop after "install step".
        session.set_install_step([this](std::function<void()> then) {
            events << "install step";
            then();
        });
        const ConnectionStatus& status = session.connection();
        QObject::connect(&status, &ConnectionStatus::stateChanged, [this, &status] {
            QString event = QString("state ") + state_name(status.state());
            if (const auto& node = status.node()) {
                event += QString::fromStdString(" " + node->provider_id + " " + node->city + " " +
                                                node->client_tunnel_ip);
            }
            if (status.state() == ConnectionState::Disconnected) {
                // Records whether an entry was still selected when Disconnected was published. A 0
                // shows that the selection had been cleared before the signal, not after it.
                event += QString(", selection %1").arg(session.list().selected_idx() ? 1 : 0);
                if (status.cause() == DisconnectCause::EndedByServer) event += ", ended by server";
            }
            events << event;
        });
        // Stands for the moment at which a tray would be updated: it follows the connected flag,
        // not the state, and so comes once per connect and once per disconnect.
        QObject::connect(&status, &ConnectionStatus::connectedChanged,
                         [this] { events << "tray"; });
        QObject::connect(&session.list(), &ExitNodeList::loadStarted,
                         [this] { events << "reload list"; });
        QObject::connect(&session, &SessionController::notified, [this](Notice notice) {
            events << (notice == Notice::Connected ? "notify Connected" : "notify Disconnected");
        });
        QObject::connect(&session, &SessionController::signedOut,
                         [this] { events << "signed out"; });
    }

    TestControlPlane& plane;
    std::string config_dir;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<FakeWireGuard> wireguard;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Must stay below plane and clock, because members are initialized in the order of their
    // declaration and this one uses both.
    SessionController session{plane.client(), clock};
    QStringList events;
};

}  // namespace

// The flows need no widgets: what the user is to see is the connection's state, published in
// the screen's order.
class ConnectionFlowsTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void connect_and_disconnect_report_in_order() {
        Rig r(env_);
        r.session.connect_or_disconnect();
        settle(r.session);
        QVERIFY(r.session.connection().connected());
        QVERIFY(r.session.heartbeat().running());
        // Copied while the tunnel is up, so that the commands of both directions can be compared
        // with the same path at the end.
        const std::string conf = *r.session.connection().config_path();
        QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(conf)),
                 QString::fromStdString(r.config_dir + "/node-7.conf"));

        r.session.connect_or_disconnect();  // the button now disconnects
        settle(r.session);

        // One list covers both actions. The connected flag changes before "state Connected" is
        // published, and on the way down the list reload starts before "state Disconnected", which
        // is therefore the last event.
        QCOMPARE(
            r.events,
            (QStringList{"install step", "state Connecting", "tray",
                         "state Connected node-7 Berlin 10.66.0.2", "notify Connected",
                         "state Disconnecting node-7 Berlin 10.66.0.2", "tray",
                         "notify Disconnected", "reload list", "state Disconnected, selection 0"}));
        QCOMPARE(r.runner->command_lines(),
                 (std::vector<std::string>{"wg-quick up " + conf, "wg-quick down " + conf}));
        QVERIFY(!r.session.connection().connected());
        QVERIFY(!r.session.connection().current_session());
        QVERIFY(!r.session.heartbeat().running());
    }

    void sign_out_while_connected_disconnects_first() {
        Rig r(env_);
        r.session.connect_or_disconnect();
        settle(r.session);
        // Forgets the connect, so that the events and requests below belong to the sign-out alone.
        r.events.clear();
        r.plane.clear_requests();

        r.session.sign_out();
        settle(r.session);

        QCOMPARE(r.events, (QStringList{"state Disconnecting node-7 Berlin 10.66.0.2", "tray",
                                        "notify Disconnected", "reload list",
                                        "state Disconnected, selection 0", "signed out"}));
        // The heartbeat and the usage figures (fetched again after the disconnect) go their own
        // way beside the flow.
        QStringList paths;
        for (const auto& request : r.plane.requests())
            if (request.path != "/api/user/heartbeat" && request.path != "/api/user/stats")
                paths << QString::fromStdString(request.path);
        // The single session is ended and the list fetched again before the call that ends all
        // sessions, so the sign-out starts its own request only after the whole disconnect.
        QCOMPARE(paths, (QStringList{"/api/sessions/s-1/disconnect", "/api/providers",
                                     "/api/sessions/disconnect-all"}));
        QVERIFY(!r.session.signed_in());
    }

    void session_refused_by_the_heartbeat_ends_with_its_cause() {
        Rig r(env_);
        // Replaces the Rig's reply before the connect, because the first heartbeat follows the
        // connect without the clock being moved.
        r.plane.route("POST", "/api/user/heartbeat", {401, "{}"});
        r.session.connect_or_disconnect();
        // Waits for the last event instead of settling, since the connect can be over before the
        // heartbeat's refusal arrives. While events is empty the index is -1, for which value()
        // gives an empty string.
        QTRY_COMPARE_WITH_TIMEOUT(r.events.value(r.events.size() - 1),
                                  QString("state Disconnected, selection 0, ended by server"),
                                  10000);
        settle(r.session);
        QVERIFY(!r.session.connection().connected());
    }

    // A connect that cannot start says why in its state, and the next action lets it go.
    void a_failure_stays_until_the_next_action() {
        Rig r(env_);
        // The list has one entry, so index 5 names no node and the connect fails with NoSelection.
        // The state is checked without waiting, as the failure is published during the call
        // itself.
        r.session.list().select(5);
        r.session.connect_or_disconnect();
        const ConnectionStatus& status = r.session.connection();
        QCOMPARE(status.state(), ConnectionState::Failed);
        QCOMPARE(status.failure()->kind, ConnectionFailure::Kind::NoSelection);
        // A Refresh load stands for the timed update and must leave the failure alone.
        // reload_list() counts as an action of the user and drops it at once, before its reply has
        // come.
        r.session.list().load(ListLoad::Refresh);
        settle(r.session);
        QCOMPARE(status.state(), ConnectionState::Failed);
        r.session.reload_list();
        QCOMPARE(status.state(), ConnectionState::Disconnected);
        QCOMPARE(status.cause(), DisconnectCause::None);
        settle(r.session);
    }
};

// This main creates no GUI application, so nothing in these tests may build a widget.
QTEST_GUILESS_MAIN(ConnectionFlowsTest)
#include "test_connection_flows.moc"
