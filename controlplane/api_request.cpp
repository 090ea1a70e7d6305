#include "controlplane/api_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > MAX_REPLY_BYTES) return 0;
    body->append(data, bytes);
    return bytes;
}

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

// Bounds each wait for data on its own, not the whole exchange: the transfer ends once timeout
// has passed since the last byte moved.
struct SilenceWatch {
    std::chrono::steady_clock::duration timeout;
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    curl_off_t received = 0;
    curl_off_t sent = 0;
    bool expired = false;
};

int watch_silence(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* watch = static_cast<SilenceWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received != watch->received || sent != watch->sent) {
        watch->received = received;
        watch->sent = sent;
        watch->last_byte = now;
        return 0;
    }
    watch->expired = now - watch->last_byte >= watch->timeout;
    return watch->expired ? 1 : 0;
}

// Header lines count as data received; their text is not needed.
size_t header_received(char*, size_t size, size_t count, void* user) {
    static_cast<SilenceWatch*>(user)->last_byte = std::chrono::steady_clock::now();
    return size * count;
}

void set_silence_watch(CURL* curl, SilenceWatch& watch) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_received);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_silence);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList build_headers(const ApiOptions& options) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : options.headers) {
        if (iequals(name, "User-Agent")) continue;
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    list = curl_slist_append(list, (std::string("User-Agent: ") + USER_AGENT).c_str());
    if (options.json) list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Expect:");
    return HeaderList(list, &curl_slist_free_all);
}

void set_method(CURL* curl, const std::string& method, const std::string& payload, bool has_body) {
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    if (has_body || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
}

void set_transport(CURL* curl, int timeout_s, const std::string& ca_bundle) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
}

// Peer-verification failures: the certificate chain, its issuer or its pinned key.
bool is_untrusted(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

// One attempt against one URL. Returns the reply, or throws ApiError on a transport failure.
ApiReply send_once(const std::string& url, const std::string& method, const ApiOptions& options,
                   const std::string& ca_bundle) {
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw ApiError("Could not create an HTTP handle");
    const std::string payload = options.json ? options.json->dump() : std::string();
    HeaderList headers = build_headers(options);
    ApiReply reply;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    set_method(curl.get(), method, payload, options.json.has_value());
    set_transport(curl.get(), options.timeout_s, ca_bundle);
    SilenceWatch watch{std::chrono::seconds(options.timeout_s)};
    set_silence_watch(curl.get(), watch);
    const CURLcode code = curl_easy_perform(curl.get());
    if (watch.expired) {
        throw ApiError("Timed out: no data for " + std::to_string(options.timeout_s) + " s",
                       ApiFailure::TimedOut);
    }
    if (code != CURLE_OK) {
        throw ApiError(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)),
                       is_untrusted(code) ? ApiFailure::Untrusted : ApiFailure::Unreachable);
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace

ApiReply api_request(const PlaneConfig& config, const std::string& method, const std::string& path,
                     const ApiOptions& options) {
    init_curl_once();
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
            return send_once(base + path, method, options, config.ca_bundle);
        } catch (const ApiError& failure) {
            last_failure = failure;
        }
    }
    throw *last_failure;
}

ApiOptions bearer_options(const std::string& token, int timeout_s,
                          std::optional<nlohmann::ordered_json> json) {
    ApiOptions options;
    options.headers.emplace_back("Authorization", "Bearer " + token);
    options.timeout_s = timeout_s;
    options.json = std::move(json);
    return options;
}
