#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tunnel/service_stream.h"
#include "tunnel/tool_env.h"
#include "tunnel/tunnel_state.h"

// The client's side of the Kolra tunnel service, the small privileged service that runs the
// tunnel tools for a client without those rights: wg-quick on Linux, WireGuard's tunnel services
// on Windows. One connection (service_connect.h) carries the client's requests; the service takes
// down every tunnel brought up over it, and lifts its block, when it closes, so the client keeps
// it open while one of its tunnels is up or its block stands, and closes it once neither is.
// Safe to call from any thread.
class TunnelServiceClient : public TunnelService {
  public:
    explicit TunnelServiceClient(std::string address);
    ~TunnelServiceClient() override;
    TunnelServiceClient(const TunnelServiceClient&) = delete;
    TunnelServiceClient& operator=(const TunnelServiceClient&) = delete;

    // Sends the file's text with "up", only the tunnel name with "down". Throws ToolError
    // "the Kolra tunnel service is not running" when nothing listens at the address.
    ToolResult run_tunnel(const std::string& action, const std::string& path) override;
    TunnelStateRead read_state(const std::string& name) override;
    std::optional<std::string> block(const std::vector<std::string>& planes) override;
    std::optional<std::string> unblock() override;
    std::optional<std::string> install_wireguard() override;

  private:
    nlohmann::json exchange(const nlohmann::json& request, int reply_timeout_ms);
    // Closes the connection once it holds neither a tunnel nor a block. Needs mutex_.
    void close_when_idle();
    void close_connection();

    std::string address_;
    std::mutex mutex_;
    std::unique_ptr<ServiceStream> stream_;
    std::set<std::string> up_;
    bool blocked_ = false;
};

// KOLRA_TUNNEL_SOCKET when set and not empty, else DEFAULT_TUNNEL_SOCKET.
std::string tunnel_socket_path();
