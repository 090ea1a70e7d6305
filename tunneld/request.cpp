/*
 * Turns one line of text into a Request or a short refusal. The checks run from outside in: a JSON
 * object, a known op, exactly the fields of that op with their types, then the tunnel name and
 * configuration. The first check that fails supplies the text, so later ones can rely on what
 * earlier ones have proved.
 */
#include "tunneld/request.h"

#include <algorithm>
#include <optional>

#include "tunnel/ip_address.h"
#include "tunnel/service_protocol.h"
#include "tunnel/tunnel_name_rule.h"
#include "tunnel/wg_config_check.h"

namespace {

using nlohmann::json;

std::optional<Request::Op> op_named(const std::string& op) {
    static const std::vector<std::pair<std::string, Request::Op>> OPS = {
        {"up", Request::Op::Up},          {"down", Request::Op::Down},
        {"list", Request::Op::List},      {"state", Request::Op::State},
        {"block", Request::Op::Block},    {"unblock", Request::Op::Unblock},
        {"install", Request::Op::Install}};
    for (const auto& [name, value] : OPS) {
        if (name == op) return value;
    }
    return std::nullopt;
}

// The fields each request carries besides "op".
std::vector<std::string> fields_of(Request::Op op) {
    // read_fields() relies on this list being exact: a field missing here would have its message
    // refused by the count, and "op" itself must not be listed.
    switch (op) {
        case Request::Op::Up:
            return {"name", "config"};
        case Request::Op::Down:
        case Request::Op::State:
            return {"name"};
        case Request::Op::Block:
            return {"planes"};
        case Request::Op::List:
        case Request::Op::Unblock:
        case Request::Op::Install:
            return {};
    }
    return {};
}

bool of_its_type(const std::string& field, const json& value) {
    // Every field but planes is a string. An array of 16 addresses passes and one of 17 does not;
    // an empty array passes too, as all_of is true for it.
    if (field != "planes") return value.is_string();
    return value.is_array() && value.size() <= MAX_PLANES &&
           std::all_of(value.begin(), value.end(), [](const json& plane) {
               return plane.is_string() && parse_ip_address(plane.get<std::string>());
           });
}

// Refuses a message with a field other than op and those of the request, or one that is not of
// its type; the values go into request.
std::optional<std::string> read_fields(const json& message, Request& request) {
    const std::vector<std::string> fields = fields_of(request.op);
    // The extra one is "op". With the count right and each expected field found, no room is left
    // for an unknown one: an up has three members, so a fourth is refused here, while a stray
    // field in place of config fails in the loop.
    if (message.size() != fields.size() + 1) return "wrong fields for this request";
    for (const std::string& field : fields) {
        const auto value = message.find(field);
        if (value == message.end() || !of_its_type(field, *value)) return "missing or bad " + field;
    }
    // The contains tests are needed because operator[] on a const json must not be given an absent
    // key. Fields the op does not carry stay empty in request.
    if (message.contains("name")) request.name = message["name"].get<std::string>();
    if (message.contains("config")) request.config = message["config"].get<std::string>();
    if (message.contains("planes"))
        request.planes = message["planes"].get<std::vector<std::string>>();
    return std::nullopt;
}

std::optional<std::string> content_refusal(const Request& request) {
    const bool named = request.op == Request::Op::Up || request.op == Request::Op::Down ||
                       request.op == Request::Op::State;
    if (!named) return std::nullopt;
    if (!is_valid_tunnel_name(request.name)) return "bad tunnel name";
    // A down or a state is done once its name is accepted; only an up has a configuration to
    // check.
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
    // Fields come first because content_refusal() looks at request, which read_fields() fills.
    if (auto refused = read_fields(*message, request)) return *refused;
    if (auto refused = content_refusal(request)) return *refused;
    return request;
}
