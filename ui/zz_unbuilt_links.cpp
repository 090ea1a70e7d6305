// Definitions that let this branch link before the connection, tunnel and desktop code lands.

#include "app/klro_client.h"

// Gives the client's connection, session, tray and settings methods empty bodies, so a call
// returns at once and changes no state, while the tunnel environment is built from empty braces.
TunnelEnv system_tunnel_env() {
    return {};
}

// Each member may have just one non-inline definition in the program, so a real body added
// elsewhere must replace its line here or linking fails on a duplicate symbol.
void KLROClient::connect_selected() {}
void KLROClient::disconnect() {}
void KLROClient::logout() {}
void KLROClient::_tray_smart_connect() {}
// Parameters stay unnamed because the body ignores them, which avoids unused-parameter warnings.
void KLROClient::_handle_smart_connect(long, const std::string&) {}
void KLROClient::start_heartbeat() {}
void KLROClient::stop_heartbeat() {}
void KLROClient::handle_session_invalid() {}
void KLROClient::_force_cleanup_wireguard() {}
void KLROClient::_setup_tray() {}
void KLROClient::_update_tray_icon() {}
void KLROClient::_tray_show() {}
void KLROClient::_restore_window() {}
void KLROClient::_tray_connect() {}
void KLROClient::_tray_disconnect() {}
void KLROClient::_tray_quit() {}
void KLROClient::stop_tray() {}
// The message is dropped, so callers get no sign that nothing was displayed.
void KLROClient::tray_notify(const QString&) {}
void KLROClient::show_settings() {}
