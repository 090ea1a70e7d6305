/*
 * Sends tunnel requests to the service as one JSON line each and turns the JSON replies into the
 * result types of TunnelService. The operations take mutex_, go through exchange and let
 * close_when_idle decide whether the connection stays; run_tunnel, block and unblock first record
 * in up_ and blocked_ what the service now holds. Both describe only the present connection, so
 * close_connection clears them together with stream_. A refusal comes back as a value, while a
 * connection that gives no usable reply throws ToolError.
 */
#include "tunnel/tunnel_service_client.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/utf8_path.h"
#include "tunnel/service_connect.h"
#include "tunnel/service_protocol.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"

namespace {

// wg-quick's longest run, and its down after a failed up, with room for another client's turn.
constexpr int REPLY_TIMEOUT_MS = 60000;
// The WireGuard installation: a download of up to 600 s, the installer's 120 s, and a turn.
constexpr int INSTALL_REPLY_TIMEOUT_MS = 15 * 60000;
constexpr int REPLY_LINE_TIMEOUT_MS = 5000;

// Only a boolean true counts: a missing flag, 1 or "true" reads as a refusal.
bool succeeded(const nlohmann::json& reply) {
    const auto flag = reply.find("ok");
    return flag != reply.end() && flag->is_boolean() && flag->get<bool>();
}

std::string error_of(const nlohmann::json& reply) {
    const auto error = reply.find("error");
    return error != reply.end() && error->is_string() ? error->get<std::string>()
                                                      : "the Kolra tunnel service refused";
}

// {"present":B,"handshake":N,"rx":N,"tx":N,"keepalive":B}; nothing when a field is missing or of
// another type.
std::optional<TunnelState> state_of(const nlohmann::json& reply) {
    const auto state = reply.find("state");
    if (state == reply.end() || !state->is_object()) return std::nullopt;
    // Gives an iterator, so that a missing field shows as state->end() and is caught before its
    // type is asked.
    const auto field = [&](const char* key) { return state->find(key); };
    for (const char* flag : {"present", "keepalive"}) {
        if (field(flag) == state->end() || !field(flag)->is_boolean()) return std::nullopt;
    }
    for (const char* count : {"handshake", "rx", "tx"}) {
        // -1 and 1.5 are not unsigned numbers in JSON and refuse the whole state.
        if (field(count) == state->end() || !field(count)->is_number_unsigned())
            return std::nullopt;
    }
    TunnelState out;
    out.present = field("present")->get<bool>();
    out.keepalive = field("keepalive")->get<bool>();
    out.latest_handshake = field("handshake")->get<std::int64_t>();
    out.rx_bytes = field("rx")->get<std::uint64_t>();
    out.tx_bytes = field("tx")->get<std::uint64_t>();
    return out;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream file(utf8_path(path), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::string tunnel_socket_path() {
    const char* named = std::getenv("KOLRA_TUNNEL_SOCKET");
    return named && *named ? named : DEFAULT_TUNNEL_SOCKET;
}

std::shared_ptr<TunnelService> choose_tunnel_service() {
    const std::string address = tunnel_socket_path();
    if (!uses_tunnel_service(address)) return nullptr;
    return std::make_shared<TunnelServiceClient>(address);
}

TunnelServiceClient::TunnelServiceClient(std::string address) : address_(std::move(address)) {}

TunnelServiceClient::~TunnelServiceClient() {
    close_connection();
}

ToolResult TunnelServiceClient::run_tunnel(const std::string& action, const std::string& path) {
    const std::string name = tunnel_name(path);
    nlohmann::json request{{"op", action}, {"name", name}};
    if (action == "up") {
        // Read before mutex_ is taken; when the file cannot be opened, nothing is sent.
        const auto config = read_text(path);
        if (!config) return {1, "cannot read " + path};
        request["config"] = *config;
    }
    // Held until the reply is read, so the connection carries one request at a time and each reply
    // belongs to its own request.
    std::lock_guard lock(mutex_);
    const nlohmann::json reply = exchange(request, REPLY_TIMEOUT_MS);
    const bool ok = succeeded(reply);
    // Must come before close_when_idle: a first tunnel not yet in up_ would look idle, and closing
    // the connection would take it down again.
    if (ok && action == "up") up_.insert(name);
    // A refused down keeps the name, so the connection stays open and the down can be tried again
    // on it.
    if (ok && action == "down") up_.erase(name);
    close_when_idle();
    if (ok) return {0, ""};
    return {1, error_of(reply)};
}

TunnelStateRead TunnelServiceClient::read_state(const std::string& name) {
    std::lock_guard lock(mutex_);
    const nlohmann::json reply = exchange({{"op", "state"}, {"name", name}}, REPLY_TIMEOUT_MS);
    close_when_idle();
    if (!succeeded(reply)) return {std::nullopt, error_of(reply)};
    auto state = state_of(reply);
    if (!state) return {std::nullopt, "the Kolra tunnel service's state reply cannot be read"};
    return {state, ""};
}

std::optional<std::string> TunnelServiceClient::block(const std::vector<std::string>& planes) {
    std::lock_guard lock(mutex_);
    const nlohmann::json reply = exchange({{"op", "block"}, {"planes", planes}}, REPLY_TIMEOUT_MS);
    // Set before close_when_idle, which could otherwise close the connection and so lift the new
    // block.
    if (succeeded(reply)) blocked_ = true;
    close_when_idle();
    if (succeeded(reply)) return std::nullopt;
    return error_of(reply);
}

std::optional<std::string> TunnelServiceClient::unblock() {
    std::lock_guard lock(mutex_);
    // A closed connection has lifted the block already.
    if (!stream_) {
        blocked_ = false;
        return std::nullopt;
    }
    const nlohmann::json reply = exchange({{"op", "unblock"}}, REPLY_TIMEOUT_MS);
    if (succeeded(reply)) blocked_ = false;
    close_when_idle();
    if (succeeded(reply)) return std::nullopt;
    return error_of(reply);
}

std::optional<std::string> TunnelServiceClient::install_wireguard() {
    std::lock_guard lock(mutex_);
    const nlohmann::json reply = exchange({{"op", "install"}}, INSTALL_REPLY_TIMEOUT_MS);
    close_when_idle();
    if (succeeded(reply)) return std::nullopt;
    return error_of(reply);
}

void TunnelServiceClient::close_when_idle() {
    // With tunnels a and b up, the down of a leaves b in up_ and the connection stays; after the
    // down of b it closes, unless a block stands.
    if (up_.empty() && !blocked_) close_connection();
}

nlohmann::json TunnelServiceClient::exchange(const nlohmann::json& request, int reply_timeout_ms) {
    const std::string line = message_line(request);
    // Refused before anything is connected or sent, so tunnels that are up keep their connection.
    if (line.size() > MAX_MESSAGE_BYTES) {
        return {{"ok", false}, {"error", "request too large for the Kolra tunnel service"}};
    }
    // What a stale connection held has ended with it, so up_ and blocked_ are cleared before a new
    // one is made.
    if (stream_ && stream_->went_stale()) close_connection();
    if (!stream_) stream_ = connect_to_tunnel_service(address_);
    // A refusal may already wait to be read even when the service closed before the send.
    stream_->send(line);
    std::string reply_line;
    const ReadStatus status =
        LineReader(*stream_).read_line(reply_line, reply_timeout_ms, REPLY_LINE_TIMEOUT_MS);
    const auto reply = status == ReadStatus::Line ? parse_message(reply_line) : std::nullopt;
    // A read that gives no full line, text that does not parse and a message without "ok" all end
    // here. The connection is closed because a late reply left on it could be taken for the answer
    // to the next request.
    if (!reply || !reply->contains("ok")) {
        close_connection();
        throw ToolError("the Kolra tunnel service broke off");
    }
    return *reply;
}

void TunnelServiceClient::close_connection() {
    stream_.reset();
    up_.clear();
    blocked_ = false;
}
