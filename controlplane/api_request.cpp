/*
 * Sends a request to the control planes in their configured order and returns the first reply
 * whose transfer succeeds. send_to_planes checks the method and headers, then calls send_once for
 * one plane after another. send_once runs the exchange with a sink that limits the body's size,
 * and turns a failed transfer into an ApiError, which moves the loop on. When no plane is left,
 * the last failure is thrown. api_request gathers the body in a string, while api_request_streamed
 * passes it to the caller's reader.
 */
#include "controlplane/api_request.h"

#include "base/header_field.h"
#include "base/https_exchange.h"
#include "base/paths.h"

namespace {

HttpsRequest build_request(const std::string& url, const std::string& method,
                           const ApiOptions& options, const std::string& ca_bundle) {
    HttpsRequest request{url, method, {}, {}, options.timeout_s, false, ca_bundle, API_DEADLINE_S};
    for (const auto& [name, value] : options.headers) {
        // A caller's own User-Agent is left out, so that the request carries just the one added
        // below.
        if (!same_field_name(name, "User-Agent")) request.headers.emplace_back(name, value);
    }
    request.headers.emplace_back("User-Agent", USER_AGENT);
    if (options.json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = options.json->dump();
    }
    return request;
}

ApiFailure kind_of(HttpsFailure failure) {
    switch (failure) {
        case HttpsFailure::Untrusted:
            return ApiFailure::Untrusted;
        case HttpsFailure::TimedOut:
            return ApiFailure::TimedOut;
        case HttpsFailure::ProxyUnreachable:
            return ApiFailure::ProxyUnreachable;
        // None and Stopped do not reach this branch, since send_once deals with both before it
        // calls here.
        default:
            return ApiFailure::Unreachable;
    }
}

// The whole body in text, reserved at its announced size.
BodyReader whole_body(std::string& body) {
    // The reader keeps a reference to body, so the string must outlive the exchange.
    return {[&body](long long announced) {
                // A plane that failed midway may have left part of its body here before the next
                // one is tried.
                body.clear();
                // body_sink has already held a positive size against MAX_REPLY_BYTES, which bounds
                // this reservation.
                if (announced > 0) body.reserve(static_cast<size_t>(announced));
            },
            [&body](const char* data, size_t size) {
                body.append(data, size);
                return true;
            }};
}

// What one attempt's transfer came to, beyond the exchange's own outcome.
struct Transfer {
    long status = 0;
    size_t received = 0;
    bool reader_done = false;  // the reader wanted no more
};

// Hands the body to reader; a body larger than MAX_REPLY_BYTES, announced or sent, stops the
// transfer.
HttpsSink body_sink(const BodyReader& reader, Transfer& transfer) {
    const auto fits = [&transfer](long long more) {
        // Negative sizes are refused before the cast, which would wrap: with 10 bytes received, -1
        // would give a sum of 9 and pass.
        return more >= 0 && transfer.received + static_cast<size_t>(more) <= MAX_REPLY_BYTES;
    };
    return {[&reader, &transfer, fits](long status, long long announced) {
                transfer.status = status;
                // A negative announced size skips this check and leaves the limit to the check on
                // each chunk.
                if (announced >= 0 && !fits(announced)) return false;
                reader.start(announced);
                return true;
            },
            [&reader, &transfer, fits](const char* data, size_t size) {
                // Checked before the chunk is handed over, so the reader gets no byte of a chunk
                // that would pass the limit.
                if (!fits(static_cast<long long>(size))) return false;
                transfer.received += size;
                transfer.reader_done = !reader.take(data, size);
                return !transfer.reader_done;
            }};
}

// One attempt against one URL. Throws ApiError on a transport failure.
StreamedReply send_once(const std::string& url, const std::string& method,
                        const ApiOptions& options, const std::string& ca_bundle,
                        const BodyReader& reader) {
    Transfer transfer;
    const HttpsOutcome outcome =
        https_exchange(build_request(url, method, options, ca_bundle), body_sink(reader, transfer));
    // A reader that has enough and a body over the limit both end as Stopped; reader_done tells
    // them apart. The status is the one noted when the body began, and the etag stays empty.
    if (outcome.failure == HttpsFailure::Stopped && transfer.reader_done)
        return {transfer.status, {}};
    if (outcome.failure == HttpsFailure::Stopped) {
        // Shifting by 20 bits turns bytes into MiB: 8388608 would read as 8.
        throw ApiError("Reply larger than " + std::to_string(MAX_REPLY_BYTES >> 20) + " MiB",
                       ApiFailure::TooLarge);
    }
    if (outcome.failure != HttpsFailure::None)
        throw ApiError(outcome.error, kind_of(outcome.failure));
    return {outcome.status, outcome.etag};
}

StreamedReply send_to_planes(const PlaneConfig& config, const std::string& method,
                             const std::string& path, const ApiOptions& options,
                             const BodyReader& reader) {
    if (config.planes.empty()) throw ApiError("All control planes unreachable");
    if (method != "GET" && method != "POST" && method != "DELETE") {
        throw ApiError("Unknown method: " + method, ApiFailure::Refused);
    }
    // Checked before the loop, because a header refused here would be the same for the next plane.
    for (const auto& [name, value] : options.headers) {
        if (!is_field_text(name) || !is_field_text(value))
            throw ApiError("Invalid header: " + name, ApiFailure::Refused);
    }
    std::optional<ApiError> last_failure;
    for (const std::string& base : config.planes) {
        try {
            // A streaming reader may see start more than once: when one plane breaks off halfway,
            // the next sends its body from the beginning.
            return send_once(base + path, method, options, config.ca_bundle, reader);
        } catch (const ApiError& failure) {
            last_failure = failure;
        }
    }
    // Holds a failure here, as the list is not empty and each pass either returned or stored one.
    throw *last_failure;
}

}  // namespace

ApiReply api_request(const PlaneConfig& config, const std::string& method, const std::string& path,
                     const ApiOptions& options) {
    ApiReply reply;
    reply.status = send_to_planes(config, method, path, options, whole_body(reply.body)).status;
    return reply;
}

StreamedReply api_request_streamed(const PlaneConfig& config, const std::string& method,
                                   const std::string& path, const BodyReader& reader,
                                   const ApiOptions& options) {
    return send_to_planes(config, method, path, options, reader);
}

ApiOptions bearer_options(const std::string& token, int timeout_s,
                          std::optional<nlohmann::ordered_json> json) {
    ApiOptions options;
    options.headers.emplace_back("Authorization", "Bearer " + token);
    options.timeout_s = timeout_s;
    // Without a value, build_request adds neither a body nor a Content-Type.
    options.json = std::move(json);
    return options;
}
