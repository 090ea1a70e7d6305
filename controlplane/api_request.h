#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The one way to talk to the control plane: one HTTPS request to the first base URL that can be
// reached, falling over to the next one only when the request cannot be completed.

// A transport failure of the last base URL tried, "Unknown method: {method}",
// "Invalid header: {name}" (a line break or NUL in a header), or "All control planes unreachable".
// Its kind says why, for the words shown to the user.
enum class ApiFailure { Unreachable, Untrusted, TimedOut, Refused, ProxyUnreachable, TooLarge };

class ApiError : public std::runtime_error {
  public:
    explicit ApiError(const std::string& what, ApiFailure kind = ApiFailure::Unreachable)
        : std::runtime_error(what), kind(kind) {}
    // Untrusted: the control plane's certificate failed verification; TimedOut: it went silent
    // or the whole reply took longer than API_DEADLINE_S; Refused: the request was not sent (a
    // bad method or header); ProxyUnreachable: the proxy named by the environment could not be
    // reached; TooLarge: the decoded body passed MAX_REPLY_BYTES; Unreachable: anything else.
    ApiFailure kind;
};

struct ApiOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<nlohmann::ordered_json> json;
    // Bounds the connection attempt and each wait for data; the whole reply is bounded by
    // API_DEADLINE_S.
    int timeout_s = 10;
};

struct ApiReply {
    long status = 0;
    std::string body;
};

// A reply whose body went to a BodyReader, with its ETag when it has one.
struct StreamedReply {
    long status = 0;
    std::string etag;
};

// Where a body goes as it arrives, so that it need not be held whole. start() begins it anew
// for each base URL tried, with its announced size (-1 when not announced); take() gets its
// bytes in order and returns false once it wants no more of them.
struct BodyReader {
    std::function<void(long long announced_size)> start;
    std::function<bool(const char* data, size_t size)> take;
};

// Where requests go: the base URLs in the order they are tried, and the PEM file of CA
// certificates trusted instead of the system's roots (empty for the system's).
struct PlaneConfig {
    std::vector<std::string> planes;
    std::string ca_bundle;
};

// The configuration of this run: KOLRA_CONTROL_PLANES (comma-separated, set but empty means
// none) when set, else the build's KOLRA_CONTROL_PLANE; KOLRA_CA_BUNDLE when set.
PlaneConfig plane_config_from_environment();

// Sends to config.planes in order. Throws ApiError.
ApiReply api_request(const PlaneConfig& config, const std::string& method, const std::string& path,
                     const ApiOptions& options = {});

// As api_request, with the body handed to reader as it arrives instead of kept. A reader that
// wants no more ends the transfer, which is no failure.
StreamedReply api_request_streamed(const PlaneConfig& config, const std::string& method,
                                   const std::string& path, const BodyReader& reader,
                                   const ApiOptions& options = {});

// Options carrying "Authorization: Bearer {token}", an optional body and a time-out.
ApiOptions bearer_options(const std::string& token, int timeout_s,
                          std::optional<nlohmann::ordered_json> json = std::nullopt);

// Bodies larger than this, once decoded, end the transfer as a failure.
inline constexpr size_t MAX_REPLY_BYTES = 32u << 20;

// Every request ends by this many seconds after it began, whatever the control plane does.
inline constexpr int API_DEADLINE_S = 30;
