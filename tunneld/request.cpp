#include "tunneld/request.h"

#include <optional>

#include "tunnel/service_protocol.h"
#include "tunnel/tunnel_name_rule.h"
#include "tunnel/wg_config_check.h"

namespace {

using nlohmann::json;

std::optional<Request::Op> op_named(const std::string& op) {
    if (op == "up") return Request::Op::Up;
    if (op == "down") return Request::Op::Down;
    if (op == "list") return Request::Op::List;
    return std::nullopt;
}

// The fields each request carries besides "op".
std::vector<std::string> fields_of(Request::Op op) {
    switch (op) {
        case Request::Op::Up:
            return {"name", "config"};
        case Request::Op::Down:
            return {"name"};
        case Request::Op::List:
            return {};
    }
    return {};
}

// Refuses a message with a field other than op and those of the request, or one that is not
// text; the texts go into request.
std::optional<std::string> read_fields(const json& message, Request& request) {
    const std::vector<std::string> fields = fields_of(request.op);
    if (message.size() != fields.size() + 1) return "wrong fields for this request";
    for (const std::string& field : fields) {
        const auto value = message.find(field);
        if (value == message.end() || !value->is_string()) return "missing or bad " + field;
    }
    if (message.contains("name")) request.name = message["name"].get<std::string>();
    if (message.contains("config")) request.config = message["config"].get<std::string>();
    return std::nullopt;
}

std::optional<std::string> content_refusal(const Request& request) {
    if (request.op == Request::Op::List) return std::nullopt;
    if (!is_valid_tunnel_name(request.name)) return "bad tunnel name";
    if (request.op != Request::Op::Up) return std::nullopt;
    if (const auto refused = wg_config_refusal(request.config)) {
        return "configuration refused: " + *refused;
    }
    return std::nullopt;
}

}  // namespace

std::variant<Request, std::string> parse_request(std::string_view line) {
    const auto message = parse_message(line);
    if (!message) return std::string("not a JSON object");
    const auto op = message->find("op");
    if (op == message->end() || !op->is_string()) return std::string("missing op");
    Request request;
    const auto named = op_named(op->get<std::string>());
    if (!named) return std::string("unknown op");
    request.op = *named;
    if (auto refused = read_fields(*message, request)) return *refused;
    if (auto refused = content_refusal(request)) return *refused;
    return request;
}
