#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The one way to talk to the control plane: one HTTPS request to the first base URL that can be
// reached, falling over to the next one only when the request cannot be completed.

inline constexpr const char* USER_AGENT = "Kolra-Windows/2.0.0";

// A transport failure of the last base URL tried, "Unknown method: {method}",
// "Invalid header: {name}" (a line break or NUL in a header), or "All control planes unreachable".
// Its kind says why, for the words shown to the user.
enum class ApiFailure { Unreachable, Untrusted, TimedOut, Refused };

class ApiError : public std::runtime_error {
  public:
    explicit ApiError(const std::string& what, ApiFailure kind = ApiFailure::Unreachable)
        : std::runtime_error(what), kind(kind) {}
    // Untrusted: the control plane's certificate failed verification; TimedOut: it went silent;
    // Refused: the request was not sent (a bad method or header); Unreachable: anything else.
    ApiFailure kind;
};

struct ApiOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<nlohmann::ordered_json> json;
    int timeout_s = 10;
};

struct ApiReply {
    long status = 0;
    std::string body;
};

// Sends to CONTROL_PLANES() in order. Throws ApiError.
ApiReply api_request(const std::string& method, const std::string& path,
                     const ApiOptions& options = {});

// The same against an explicit list of base URLs.
ApiReply api_request(const std::vector<std::string>& planes, const std::string& method,
                     const std::string& path, const ApiOptions& options);

// Options carrying "Authorization: Bearer {token}", an optional body and a time-out.
ApiOptions bearer_options(const std::string& token, int timeout_s,
                          std::optional<nlohmann::ordered_json> json = std::nullopt);

// Ends every session of the account holding token (POST /api/sessions/disconnect-all, 5 s). The
// reply is not examined; throws ApiError when no control plane can be reached.
void end_all_sessions(const std::string& token);

// Bodies larger than this end the transfer as a failure.
inline constexpr size_t MAX_REPLY_BYTES = 32u << 20;
