#include <QDir>
#include <QtTest>

#include <memory>

#include "base/private_dir.h"
#include "connection/connection_flows.h"
#include "connection/session_controller.h"
#include "support/client_test_env.h"
#include "support/recording_runner.h"
#include "support/settle.h"
#include "tunnel/wg_tools.h"

namespace {

const json GRANT{
    {"session_id", "s-1"},
    {"provider_id", "node-7"},
    {"client_tunnel_ip", "10.66.0.2"},
    {"wg_config", "[Interface]\nPrivateKey = c2VjcmV0LWtleS1vZi1hLXRlc3QtY2xpZW50LTAwMDA=\n"}};

// A controller with no window at all: its flows run against the test control plane and a
// recording runner, and every signal they emit is written down in order.
struct Rig {
    explicit Rig(ClientTestEnv& env) : plane(env.plane) {
        plane.reset();
        config_dir = env.temp.tmp().toStdString() + "/qovn";
        ensure_private_dir(config_dir);
        plane.route("POST", "/api/sessions/request", {200, GRANT.dump()});
        plane.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        plane.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        plane.route("POST", "/api/user/heartbeat", {200, "{}"});
        session.token.set("tok-1");
        session.filtered_providers = {
            *read_provider({{"provider_id", "node-7"}, {"online", true}, {"city", "Berlin"}})};
        session.selected_idx = 0;
        wire();
    }
    ~Rig() { plane.reset(); }

    void wire() {
        ConnectionFlows& flows = session.flows();
        flows.setup = [this] {
            return ConnectionSetup{fake_tunnel_env(runner, false), WG_QUICK_PATH, config_dir, 20,
                                   1500};
        };
        flows.install_step = [this](std::function<void()> then) {
            events << "install step";
            then();
        };
        flows.reload_list = [this](std::function<void()> then) {
            events << "reload list";
            then();
        };
        QObject::connect(&flows, &ConnectionFlows::statusChanged,
                         [this](const QString& text, ColourRole colour) {
                             events << "status " + text + " " + QString(colour.name().data());
                         });
        QObject::connect(&flows, &ConnectionFlows::connectedShown,
                         [this](const QString& detail) { events << "connected " + detail; });
        QObject::connect(&flows, &ConnectionFlows::disconnectedShown, [this] {
            events << QString("disconnected, selection %1").arg(session.selected_idx ? 1 : 0);
        });
        QObject::connect(&flows, &ConnectionFlows::trayChanged, [this] { events << "tray"; });
        QObject::connect(&flows, &ConnectionFlows::notified,
                         [this](const QString& message) { events << "notify " + message; });
        QObject::connect(&flows, &ConnectionFlows::signedOut, [this] { events << "signed out"; });
    }

    TestControlPlane& plane;
    std::string config_dir;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    SessionController session{plane.client()};
    QStringList events;
};

}  // namespace

// The flows need no widgets: what the user is to see arrives as signals, in the screen's order.
class ConnectionFlowsTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void connect_and_disconnect_report_in_order() {
        Rig r(env_);
        r.session.flows().connect_selected();
        settle(r.session);
        QVERIFY(r.session.connected);
        QVERIFY(r.session.heartbeat_running);
        const std::string conf = *r.session.config_path;
        QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(conf)),
                 QString::fromStdString(r.config_dir + "/node-7.conf"));

        r.session.flows().connect_selected();  // the button now disconnects
        settle(r.session);

        QCOMPARE(r.events, (QStringList{"install step", "status Connecting... dim", "tray",
                                        "connected NODE-7 \u2022 Berlin \u2022 10.66.0.2", "tray",
                                        "notify VPN Disconnected", "reload list",
                                        "disconnected, selection 0"}));
        QCOMPARE(r.runner->command_lines(),
                 (std::vector<std::string>{"wg-quick up " + conf, "wg-quick down " + conf}));
        QVERIFY(!r.session.connected);
        QVERIFY(!r.session.current_session);
        QVERIFY(!r.session.heartbeat_running);
    }

    void sign_out_while_connected_disconnects_first() {
        Rig r(env_);
        r.session.flows().connect_selected();
        settle(r.session);
        r.events.clear();
        r.plane.clear_requests();

        r.session.flows().logout();
        settle(r.session);

        QCOMPARE(r.events, (QStringList{"tray", "notify VPN Disconnected", "reload list",
                                        "disconnected, selection 0", "signed out"}));
        QStringList paths;
        for (const auto& request : r.plane.requests())
            if (request.path != "/api/user/heartbeat")
                paths << QString::fromStdString(request.path);
        QCOMPARE(paths,
                 (QStringList{"/api/sessions/s-1/disconnect", "/api/sessions/disconnect-all"}));
        QVERIFY(!r.session.token.held());
    }

    void session_refused_by_the_heartbeat_ends_with_its_status() {
        Rig r(env_);
        r.plane.route("POST", "/api/user/heartbeat", {401, "{}"});
        r.session.flows().connect_selected();
        QTRY_COMPARE_WITH_TIMEOUT(r.events.value(r.events.size() - 1),
                                  QString("status Session ended by server yellow"), 10000);
        settle(r.session);
        QVERIFY(!r.session.connected);
        QVERIFY(r.events.contains("disconnected, selection 0"));
    }
};

QTEST_GUILESS_MAIN(ConnectionFlowsTest)
#include "test_connection_flows.moc"
