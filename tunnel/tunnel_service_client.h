#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tunnel/tool_env.h"
#include "tunnel/tunnel_state.h"

// The client's side of the Kolra tunnel service, the small root service that runs wg-quick for
// a client without root on Linux. One connection carries the client's requests; the service
// takes down every tunnel brought up over it, and lifts its block, when it closes, so the client
// keeps it open while one of its tunnels is up or its block stands, and closes it once neither
// is. Safe to call from any thread.
class TunnelServiceClient : public TunnelService {
  public:
    explicit TunnelServiceClient(std::string socket_path);
    ~TunnelServiceClient() override;
    TunnelServiceClient(const TunnelServiceClient&) = delete;
    TunnelServiceClient& operator=(const TunnelServiceClient&) = delete;

    // Sends the file's text with "up", only the tunnel name with "down". Throws ToolError
    // "the Kolra tunnel service is not running" when nothing listens on the socket.
    ToolResult run_wg_quick(const std::string& action, const std::string& path) override;
    TunnelStateRead read_state(const std::string& name) override;
    std::optional<std::string> block(const std::vector<std::string>& planes) override;
    std::optional<std::string> unblock() override;

  private:
    nlohmann::json exchange(const nlohmann::json& request);
    // Closes the connection once it holds neither a tunnel nor a block. Needs mutex_.
    void close_when_idle();
    void open_connection();
    void close_connection();

    std::string socket_path_;
    std::mutex mutex_;
    int fd_ = -1;
    std::set<std::string> up_;
    bool blocked_ = false;
};

// KOLRA_TUNNEL_SOCKET when set and not empty, else DEFAULT_TUNNEL_SOCKET.
std::string tunnel_socket_path();
