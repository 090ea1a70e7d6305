#include "app/debug_log.h"
#include "app/klro_client.h"
#include "connection/connection_steps.h"
#include "controlplane/api_request.h"
#include "tunnel/checked_config_write.h"
#include "tunnel/wg_tools.h"

#include <QByteArray>

namespace {

constexpr int END_SESSION_TIMEOUT_S = 5;

// The session id as one path segment: an id holding '/', '?' or '%' cannot reach another
// endpoint.
std::string path_segment(const std::string& id) {
    return QByteArray::fromStdString(id).toPercentEncoding().toStdString();
}

const char* tunnel_failure_text(TunnelUp status) {
    return status == TunnelUp::NoTool ? "WireGuard not found" : "Tunnel failed to start";
}

// Ends a granted session whose tunnel never came up and forgets it.
void abandon_session(KLROClient& client, const SessionRecord& session) {
    if (const auto held = client.token.get()) end_session(*held, session);
    client.current_session.reset();
}

}  // namespace

void end_session(const std::string& token, const SessionRecord& session) {
    if (!session.session_id) return;
    try {
        api_request("POST", "/api/sessions/" + path_segment(*session.session_id) + "/disconnect",
                    bearer_options(token, END_SESSION_TIMEOUT_S));
    } catch (const ApiError&) {
        // The control plane ends sessions that stop beating on its own.
    }
}

bool bring_session_up(KLROClient& client, const std::string& provider_id,
                      const SessionRecord& session) {
    const CheckedConfigWrite written =
        write_checked_tunnel_config(client.config_dir, provider_id, session.wg_config.value_or(""));
    if (!written.path) {
        log_debug(written.failure);
        abandon_session(client, session);
        client.set_main_status("Connection failed", "red");
        return false;
    }
    client.config_path = written.path;
    const TunnelUpResult up =
        bring_tunnel_up(client.env.tunnel, client.wg_path, *client.config_path);
    if (up.status == TunnelUp::Ok) return true;
    log_debug("Tunnel up failed: " + up.reason);
    abandon_session(client, session);
    client.set_main_status(tunnel_failure_text(up.status), "red");
    return false;
}
