#include "tunnel/tunnel_service_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tunnel/service_protocol.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"

namespace {

// wg-quick's longest run, and its down after a failed up, with room for another client's turn.
constexpr int REPLY_TIMEOUT_MS = 60000;
constexpr int REPLY_LINE_TIMEOUT_MS = 5000;

ToolError connect_failure(const std::string& path, int error) {
    if (error == ENOENT || error == ECONNREFUSED) return ToolError(TUNNEL_SERVICE_NOT_RUNNING);
    if (error == EACCES) return ToolError("no access to the Kolra tunnel service at " + path);
    return ToolError("cannot reach the Kolra tunnel service: " + std::string(std::strerror(error)));
}

bool peer_is_root(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == 0;
}

// True when the service has closed the connection or sent something unasked.
bool went_stale(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) != 0;
}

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
    const auto field = [&](const char* key) { return state->find(key); };
    for (const char* flag : {"present", "keepalive"}) {
        if (field(flag) == state->end() || !field(flag)->is_boolean()) return std::nullopt;
    }
    for (const char* count : {"handshake", "rx", "tx"}) {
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
    std::ifstream file(path, std::ios::binary);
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
    if (::geteuid() == 0) return nullptr;
    return std::make_shared<TunnelServiceClient>(tunnel_socket_path());
}

TunnelServiceClient::TunnelServiceClient(std::string socket_path)
    : socket_path_(std::move(socket_path)) {}

TunnelServiceClient::~TunnelServiceClient() {
    close_connection();
}

ToolResult TunnelServiceClient::run_wg_quick(const std::string& action, const std::string& path) {
    const std::string name = tunnel_name(path);
    nlohmann::json request{{"op", action}, {"name", name}};
    if (action == "up") {
        const auto config = read_text(path);
        if (!config) return {1, "cannot read " + path};
        request["config"] = *config;
    }
    std::lock_guard lock(mutex_);
    const nlohmann::json reply = exchange(request);
    const bool ok = succeeded(reply);
    if (ok && action == "up") up_.insert(name);
    if (ok && action == "down") up_.erase(name);
    close_when_idle();
    if (ok) return {0, ""};
    return {1, error_of(reply)};
}

TunnelStateRead TunnelServiceClient::read_state(const std::string& name) {
    std::lock_guard lock(mutex_);
    const nlohmann::json reply = exchange({{"op", "state"}, {"name", name}});
    close_when_idle();
    if (!succeeded(reply)) return {std::nullopt, error_of(reply)};
    auto state = state_of(reply);
    if (!state) return {std::nullopt, "the Kolra tunnel service's state reply cannot be read"};
    return {state, ""};
}

std::optional<std::string> TunnelServiceClient::block(const std::vector<std::string>& planes) {
    std::lock_guard lock(mutex_);
    const nlohmann::json reply = exchange({{"op", "block"}, {"planes", planes}});
    if (succeeded(reply)) blocked_ = true;
    close_when_idle();
    if (succeeded(reply)) return std::nullopt;
    return error_of(reply);
}

std::optional<std::string> TunnelServiceClient::unblock() {
    std::lock_guard lock(mutex_);
    // A closed connection has lifted the block already.
    if (fd_ < 0) {
        blocked_ = false;
        return std::nullopt;
    }
    const nlohmann::json reply = exchange({{"op", "unblock"}});
    if (succeeded(reply)) blocked_ = false;
    close_when_idle();
    if (succeeded(reply)) return std::nullopt;
    return error_of(reply);
}

void TunnelServiceClient::close_when_idle() {
    if (up_.empty() && !blocked_) close_connection();
}

nlohmann::json TunnelServiceClient::exchange(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    if (line.size() > MAX_MESSAGE_BYTES) {
        return {{"ok", false}, {"error", "request too large for the Kolra tunnel service"}};
    }
    if (fd_ >= 0 && went_stale(fd_)) close_connection();
    if (fd_ < 0) open_connection();
    // A refusal may already wait to be read even when the service closed before the send.
    send_all(fd_, line);
    std::string reply_line;
    const ReadStatus status =
        LineReader(fd_).read_line(reply_line, REPLY_TIMEOUT_MS, REPLY_LINE_TIMEOUT_MS);
    const auto reply = status == ReadStatus::Line ? parse_message(reply_line) : std::nullopt;
    if (!reply || !reply->contains("ok")) {
        close_connection();
        throw ToolError("the Kolra tunnel service broke off");
    }
    return *reply;
}

void TunnelServiceClient::open_connection() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path_.size() >= sizeof address.sun_path) {
        throw ToolError("the tunnel service's socket path is too long: " + socket_path_);
    }
    std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw connect_failure(socket_path_, errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw connect_failure(socket_path_, error);
    }
    // The configuration holds a private key: it goes to root only.
    if (!peer_is_root(fd)) {
        ::close(fd);
        throw ToolError("the Kolra tunnel service at " + socket_path_ + " does not run as root");
    }
    fd_ = fd;
}

void TunnelServiceClient::close_connection() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    up_.clear();
    blocked_ = false;
}
