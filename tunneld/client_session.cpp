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

json outcome(const std::optional<std::string>& error) {
    return error ? refusal(*error) : json{{"ok", true}};
}

json state_reply(const std::variant<TunnelState, std::string>& read) {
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

json answer(const std::string& line, const Caller& caller, TunnelTable& table) {
    const auto parsed = parse_request(line);
    if (const auto* refused = std::get_if<std::string>(&parsed)) {
        service_log("refused a request (uid " + std::to_string(caller.uid) + "): " + *refused);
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
        case Request::Op::List:
            break;
    }
    return {{"ok", true}, {"tunnels", table.list(caller)}};
}

bool reply(int fd, const json& message) {
    return send_all(fd, message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

// The reply to a read that gave no line, or nothing when the client simply went away.
std::optional<std::string> read_failure(ReadStatus status) {
    if (status == ReadStatus::TooLong) return "request too large";
    if (status == ReadStatus::TimedOut) return "request timed out";
    return std::nullopt;
}

}  // namespace

void serve_client(int fd, const Caller& caller, const ServiceGroup& group, TunnelTable& table) {
    if (!may_use_service(caller.uid, group.gid)) {
        service_log("refused uid " + std::to_string(caller.uid) + ": not in group " + group.name);
        reply(fd, refusal("not allowed: uid " + std::to_string(caller.uid) +
                          " is not in the group " + group.name));
        return;
    }
    LineReader reader(fd);
    while (true) {
        std::string line;
        const int idle_ms = table.holds_any(caller.connection) ? -1 : IDLE_TIMEOUT_MS;
        const ReadStatus status = reader.read_line(line, idle_ms, REQUEST_TIMEOUT_MS);
        if (status != ReadStatus::Line) {
            if (const auto failure = read_failure(status)) reply(fd, refusal(*failure));
            break;
        }
        if (!reply(fd, answer(line, caller, table))) break;
    }
    table.drop_connection(caller.connection);
}
