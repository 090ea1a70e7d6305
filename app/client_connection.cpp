/*
 * Joins the client to the connection flows in both directions. wire_connection_flows gives the
 * flows the callbacks through which they use the client, and turns their signals into changes to
 * the window and the tray. The short methods after it carry requests the other way and add no
 * logic of their own, so the order of steps in connecting or signing out is decided in the flows.
 */
#include <QObject>

#include "app/client_status_card.h"
#include "app/klro_client.h"
#include "connection/connection_flows.h"

void KLROClient::wire_connection_flows() {
    ConnectionFlows& flows = session.flows();
    // A function rather than a stored value, so each call reads the members as they are then.
    // run_install_step sets wg_path after an installation, and a setup copied here would miss
    // that.
    flows.setup = [this] {
        return ConnectionSetup{env.tunnel, wg_path, config_dir, heartbeat_step_ms, heartbeat_steps};
    };
    // The continuation runs only if there is nothing to install or the installation succeeds;
    // otherwise it is dropped.
    flows.install_step = [this](std::function<void()> then) { run_install_step(std::move(then)); };
    flows.reload_list = [this](std::function<void()> then) {
        load_providers_then(std::move(then));
    };
    // Each connection below ends when this object is destroyed, which keeps the lambdas from using
    // the client through this after that.
    QObject* context = ui_context_.get();
    QObject::connect(
        &flows, &ConnectionFlows::statusChanged, context,
        [this](const QString& text, ColourRole colour) { set_main_status(text, colour); });
    QObject::connect(&flows, &ConnectionFlows::failureShown, context,
                     [this](const QString& failure, const std::string& reason) {
                         show_main_failure(failure, reason);
                     });
    QObject::connect(&flows, &ConnectionFlows::connectedShown, context,
                     [this](const QString& detail) { show_connected_state(*this, detail); });
    // Disconnecting also redraws the provider list, whereas the connected signal above changes
    // only the card, button and status line.
    QObject::connect(&flows, &ConnectionFlows::disconnectedShown, context, [this] {
        show_disconnected_state(*this);
        render_providers();
    });
    QObject::connect(&flows, &ConnectionFlows::trayChanged, context,
                     [this] { _update_tray_icon(); });
    QObject::connect(&flows, &ConnectionFlows::notified, context,
                     [this](const QString& message) { tray_notify(message); });
    QObject::connect(&flows, &ConnectionFlows::signedOut, context, [this] { show_login(); });
}

void KLROClient::connect_selected() {
    session.flows().connect_selected();
}

void KLROClient::connect_to_selected() {
    session.flows().connect_to_selected();
}

void KLROClient::disconnect() {
    session.flows().disconnect();
}

void KLROClient::disconnect_then(std::function<void()> then) {
    session.flows().disconnect_then(std::move(then));
}

void KLROClient::logout() {
    session.flows().logout();
}

void KLROClient::_tray_smart_connect() {
    session.flows().quick_connect();
}

void KLROClient::_handle_smart_connect(long status, const std::string& body) {
    session.flows().handle_quick_connect(status, body);
}

void KLROClient::end_unusable_session(const SessionRecord& granted, const QString& failure) {
    session.flows().end_unusable_session(granted, failure);
}

void KLROClient::start_heartbeat() {
    session.flows().start_heartbeat();
}

void KLROClient::stop_heartbeat() {
    session.flows().stop_heartbeat();
}

void KLROClient::handle_session_invalid() {
    session.flows().handle_session_invalid();
}
