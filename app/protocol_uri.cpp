/*
 * Carries out a link on the client: a token in a connect link is stored first, so the check that
 * schedules the connection sees either that token or one held before.
 */
#include "app/klro_client.h"
#include "app/protocol_link.h"
#include "base/debug_log.h"

void KLROClient::_handle_protocol_uri(const std::string& link) {
    const ProtocolLink parsed = parse_protocol_link(link);
    log_debug("Protocol URI: " + parsed.log_text);
    if (parsed.kind == ProtocolLink::Kind::Connect) {
        if (parsed.token) {
            token.set(parsed.token);
            username = "user";
            show_main();
        }
        if (token.held()) schedule_on_ui(quick_connect_delay_ms, [this] { _tray_smart_connect(); });
    } else if (parsed.kind == ProtocolLink::Kind::Disconnect && connected) {
        disconnect();
    }
}
