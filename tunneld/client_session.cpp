/*
 * Runs the conversation with one connected client: a line is read, parsed, carried out on the
 * TunnelTable in the caller's name and answered with one line of JSON. A malformed request or a
 * failed operation is answered with "ok" false and leaves the connection open, while a failed read
 * or send ends the loop. After the loop the connection is dropped from the table, so what a client
 * set up does not outlive its session.
 */
#include "tunneld/client_session.h"

#include <variant>

#include "tunnel/service_protocol.h"
#include "tunneld/request.h"
#include "tunneld/service_log.h"

namespace {

// A connection without a tunnel of its own that sends nothing for this long is closed.
constexpr int IDLE_TIMEOUT_MS = 30000;
// A request must arrive whole within this time of its first byte.
constexpr int REQUEST_TIMEOUT_MS = 5000;

using nlohmann::json;

json refusal(const std::string& error) {
    return {{"ok", false}, {"error", error}};
}

// The table's operations return an error text or nothing, so an empty optional means success and
// becomes {"ok":true}.
json outcome(const std::optional<std::string>& error) {
    return error ? refusal(*error) : json{{"ok", true}};
}

json state_reply(const std::variant<TunnelState, std::string>& read) {
    // A string in the variant is the reason why the state could not be read, and is sent as a
    // refusal.
    if (const auto* refused = std::get_if<std::string>(&read)) return refusal(*refused);
    const TunnelState& state = std::get<TunnelState>(read);
    return {{"ok", true},
            {"state",
             {{"present", state.present},
              {"handshake", state.latest_handshake},
              {"rx", state.rx_bytes},
              {"tx", state.tx_bytes},
              {"keepalive", state.keepalive}}}};
}

json install_reply(const Caller& caller, const InstallWireGuard& install) {
    // An empty std::function throws when called, so the unset installer must be caught first.
    if (!install) return refusal("WireGuard is not installed through the service on this system");
    service_log("WireGuard installation asked for (" + caller.who + ")");
    // Runs within the request: the client gets its reply, and its next request is read, only after
    // install returns.
    const auto failed = install();
    service_log(failed ? "WireGuard not installed: " + *failed : "WireGuard's installer ran");
    return outcome(failed);
}

json answer(const std::string& line, const Caller& caller, TunnelTable& table,
            const InstallWireGuard& install) {
    const auto parsed = parse_request(line);
    if (const auto* refused = std::get_if<std::string>(&parsed)) {
        // Logs the parser's reason rather than the line, which can carry a configuration with its
        // private key.
        service_log("refused a request (" + caller.who + "): " + *refused);
        return refusal(*refused);
    }
    const Request& request = std::get<Request>(parsed);
    switch (request.op) {
        case Request::Op::Up:
            return outcome(table.up(caller, request.name, request.config));
        case Request::Op::Down:
            return outcome(table.down(caller, request.name));
        case Request::Op::State:
            return state_reply(table.state(caller, request.name));
        case Request::Op::Block:
            return outcome(table.block(caller, request.planes));
        case Request::Op::Unblock:
            return outcome(table.unblock(caller));
        case Request::Op::Install:
            return install_reply(caller, install);
        case Request::Op::List:
            // List leaves the switch for the return below. An Op added without a case of its own
            // would also end there and be answered with the list of tunnels.
            break;
    }
    return {{"ok", true}, {"tunnels", table.list(caller)}};
}

// The reply to a read that gave no line, or nothing when the client simply went away.
std::optional<std::string> read_failure(ReadStatus status) {
    if (status == ReadStatus::TooLong) return "request too large";
    if (status == ReadStatus::TimedOut) return "request timed out";
    return std::nullopt;
}

}  // namespace

std::string refusal_line(const std::string& error) {
    return message_line(refusal(error));
}

void serve_client(ServiceStream& stream, const Caller& caller, TunnelTable& table,
                  const InstallWireGuard& install) {
    LineReader reader(stream);
    while (true) {
        std::string line;
        // Asked again before each read, since the last request may have brought up the first
        // tunnel or taken down the last. A client that holds one may stay silent without limit, as
        // closing its connection would take the tunnel down; a request it has begun must still
        // arrive in time.
        const int idle_ms = table.holds_any(caller.connection) ? -1 : IDLE_TIMEOUT_MS;
        const ReadStatus status = reader.read_line(line, idle_ms, REQUEST_TIMEOUT_MS);
        if (status != ReadStatus::Line) {
            // An oversized or late request gets a last reply before the close; a failure to send
            // it changes nothing, as the loop ends anyway.
            if (const auto failure = read_failure(status)) stream.send(refusal_line(*failure));
            break;
        }
        if (!stream.send(message_line(answer(line, caller, table, install)))) break;
    }
    // Both ways out of the loop are breaks so that this line is reached; a return there would
    // leave the client's tunnels up after it has gone.
    table.drop_connection(caller.connection);
}
