#pragma once

#include "tools/devplane/accounts.h"
#include "tools/devplane/sessions.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

// One request as the API sees it, free of any HTTP library.
struct ApiRequest {
    std::string method;
    std::string path;
    std::string authorization;
    std::string body;
    std::string if_none_match = {};
    std::string accept_encoding = {};
};

struct ApiResponse {
    int status = 200;
    nlohmann::json body;
    std::map<std::string, std::string> headers;
    // When set, the body as it is sent (already encoded as headers say), instead of body.
    std::shared_ptr<const std::string> text = {};
};

// The control plane's API: accounts, exit nodes and sessions behind the nine endpoints.
// handle() never throws; every fault becomes an error reply with a detail text.
class DevPlane {
  public:
    DevPlane(std::vector<ExitNode> nodes, SessionConfig config, Clock clock);

    ApiResponse handle(const ApiRequest& request);

    Sessions& sessions() { return sessions_; }

  private:
    ApiResponse route(const ApiRequest& request);
    ApiResponse do_register(const ApiRequest& request);
    ApiResponse do_login(const ApiRequest& request);
    ApiResponse do_providers(const ApiRequest& request);
    ApiResponse do_request_session(const ApiRequest& request);
    ApiResponse do_smart_connect(const ApiRequest& request);
    ApiResponse do_disconnect(const ApiRequest& request, const std::string& session_id);
    ApiResponse do_disconnect_all(const ApiRequest& request);
    ApiResponse do_heartbeat(const ApiRequest& request);
    ApiResponse do_stats(const ApiRequest& request);

    // The signed-in user, or the 401 reply to send.
    std::optional<std::string> authenticate(const ApiRequest& request, ApiResponse& refusal) const;

    Accounts accounts_;
    Sessions sessions_;
};

// The reply {"detail": text} with the given status.
ApiResponse error_reply(int status, const std::string& detail);
