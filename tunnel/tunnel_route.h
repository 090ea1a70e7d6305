#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tunnel/service_presence.h"
#include "tunnel/tool_env.h"

// The way a tunnel's tools run: through the Kolra tunnel service, or here with this process's
// own rights. The choice is made again at each tunnel's up and each block, since the service may
// start or stop while the client runs; the tunnel's state reads and its down, and the block's
// lifting, then go the way their up or block went. Safe to call from any thread.
class TunnelRoute {
  public:
    // presence asks the system now, waiting up to the given milliseconds for a service that is
    // still starting; service is the client that reaches it.
    TunnelRoute(std::function<TunnelServicePresence(int start_wait_ms)> presence,
                std::shared_ptr<TunnelService> service);

    struct Choice {
        std::shared_ptr<TunnelService> service;  // nothing: the tools run here
        std::optional<std::string> refusal;      // set when nothing may run at all
    };
    // For an up or a block under key: the service when it answers, the tools here when there is
    // none, a refusal (TUNNEL_SERVICE_NOT_RUNNING) when it is installed but silent, since the
    // tools would run without the rights they need. Remembered for key.
    Choice choose(const std::string& key);
    // The way key's last choice went; for a key never chosen, the way now, without waiting (a
    // silent service is then asked all the same and says it is not running).
    std::shared_ptr<TunnelService> chosen(const std::string& key);
    // Whether a service is there, answering or not, without waiting.
    bool service_expected();

  private:
    std::function<TunnelServicePresence(int)> presence_;
    std::shared_ptr<TunnelService> service_;
    std::mutex mutex_;
    std::map<std::string, bool> through_service_;
};

// The key under which the block's choice is kept; no tunnel name holds a '/'.
inline const std::string BLOCK_ROUTE_KEY = "/block";

// The route on env when it has one, else env.tunnel_service for every tunnel.
TunnelRoute::Choice choose_tunnel_route(const TunnelEnv& env, const std::string& key);
std::shared_ptr<TunnelService> chosen_tunnel_route(const TunnelEnv& env, const std::string& key);
bool tunnel_service_expected(const TunnelEnv& env);
