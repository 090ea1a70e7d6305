#include "controlplane/api_request.h"

#include <algorithm>
#include <cctype>

#include "base/https_exchange.h"

namespace {

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A name or value with a line break or NUL would end the header early and smuggle further
// header lines into the request.
bool header_is_safe(const std::string& name, const std::string& value) {
    const auto unsafe = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    return std::none_of(name.begin(), name.end(), unsafe) &&
           std::none_of(value.begin(), value.end(), unsafe);
}

HttpsRequest build_request(const std::string& url, const std::string& method,
                           const ApiOptions& options, const std::string& ca_bundle) {
    HttpsRequest request{url, method, {}, {}, options.timeout_s, false, ca_bundle};
    for (const auto& [name, value] : options.headers) {
        if (!iequals(name, "User-Agent")) request.headers.emplace_back(name, value);
    }
    request.headers.emplace_back("User-Agent", USER_AGENT);
    if (options.json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = options.json->dump();
    }
    return request;
}

ApiFailure kind_of(HttpsFailure failure) {
    if (failure == HttpsFailure::Untrusted) return ApiFailure::Untrusted;
    if (failure == HttpsFailure::TimedOut) return ApiFailure::TimedOut;
    return ApiFailure::Unreachable;
}

// A whole body is reserved at its announced size; pieces are reserved one at a time.
void expect(std::string& body, size_t announced) {
    body.reserve(announced);
}

void expect(BodyPieces&, size_t) {}

void take(std::string& body, const char* data, size_t size) {
    body.append(data, size);
}

void take(BodyPieces& pieces, const char* data, size_t size) {
    while (size > 0) {
        if (pieces.empty() || pieces.back().size() == REPLY_PIECE_BYTES) {
            pieces.emplace_back().reserve(REPLY_PIECE_BYTES);
        }
        std::string& last = pieces.back();
        const size_t taken = std::min(size, REPLY_PIECE_BYTES - last.size());
        last.append(data, taken);
        data += taken;
        size -= taken;
    }
}

// Collects the body; a body larger than MAX_REPLY_BYTES, announced or sent, stops the transfer.
template <typename Body>
HttpsSink body_sink(Body& body, size_t& received) {
    const auto fits = [&received](long long more) {
        return more >= 0 && received + static_cast<size_t>(more) <= MAX_REPLY_BYTES;
    };
    return {[&body, fits](long, long long announced) {
                if (announced < 0) return true;
                if (!fits(announced)) return false;
                expect(body, static_cast<size_t>(announced));
                return true;
            },
            [&body, &received, fits](const char* data, size_t size) {
                if (!fits(static_cast<long long>(size))) return false;
                take(body, data, size);
                received += size;
                return true;
            }};
}

// One attempt against one URL. Returns the reply, or throws ApiError on a transport failure.
template <typename Reply>
Reply send_once(const std::string& url, const std::string& method, const ApiOptions& options,
                const std::string& ca_bundle) {
    Reply reply;
    size_t received = 0;
    const HttpsSink sink = body_sink(reply.body, received);
    const HttpsOutcome outcome =
        https_exchange(build_request(url, method, options, ca_bundle), sink);
    if (outcome.failure == HttpsFailure::Stopped) {
        throw ApiError("Reply larger than " + std::to_string(MAX_REPLY_BYTES >> 20) + " MiB");
    }
    if (outcome.failure != HttpsFailure::None)
        throw ApiError(outcome.error, kind_of(outcome.failure));
    reply.status = outcome.status;
    return reply;
}

template <typename Reply>
Reply send_to_planes(const PlaneConfig& config, const std::string& method, const std::string& path,
                     const ApiOptions& options) {
    if (config.planes.empty()) throw ApiError("All control planes unreachable");
    if (method != "GET" && method != "POST" && method != "DELETE") {
        throw ApiError("Unknown method: " + method, ApiFailure::Refused);
    }
    for (const auto& [name, value] : options.headers) {
        if (!header_is_safe(name, value))
            throw ApiError("Invalid header: " + name, ApiFailure::Refused);
    }
    std::optional<ApiError> last_failure;
    for (const std::string& base : config.planes) {
        try {
            return send_once<Reply>(base + path, method, options, config.ca_bundle);
        } catch (const ApiError& failure) {
            last_failure = failure;
        }
    }
    throw *last_failure;
}

}  // namespace

ApiReply api_request(const PlaneConfig& config, const std::string& method, const std::string& path,
                     const ApiOptions& options) {
    return send_to_planes<ApiReply>(config, method, path, options);
}

PiecedReply api_request_pieces(const PlaneConfig& config, const std::string& method,
                               const std::string& path, const ApiOptions& options) {
    return send_to_planes<PiecedReply>(config, method, path, options);
}

ApiOptions bearer_options(const std::string& token, int timeout_s,
                          std::optional<nlohmann::ordered_json> json) {
    ApiOptions options;
    options.headers.emplace_back("Authorization", "Bearer " + token);
    options.timeout_s = timeout_s;
    options.json = std::move(json);
    return options;
}
