/*
 * Runs one HTTPS request through a libcurl easy handle made for the call and turns the result into
 * an HttpsOutcome. All options are set first; then curl_easy_perform blocks while libcurl calls
 * back into a Watch on the stack. The callbacks feed the sink and end the transfer through their
 * return values, leaving a flag in the Watch that tells why. outcome reads those flags before the
 * libcurl code, where such an abort looks like an ordinary error.
 */
#include "base/https_exchange.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

// A long, because curl_easy_setopt is variadic and reads this option as one. Ten redirects pass;
// an eleventh fails the transfer, which outcome reports as Unreachable.
constexpr long MAX_REDIRECTS = 10;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The transfer's state as the callbacks see it: the silence watch and the sink.
struct Watch {
    CURL* curl;
    const HttpsSink& sink;
    std::chrono::steady_clock::duration timeout;
    // Starts at construction, so time spent connecting counts as silence too.
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    curl_off_t received = 0;
    curl_off_t sent = 0;
    bool expired = false;
    bool headers_taken = false;
    bool stopped = false;
};

long status_of(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Hands the final status to the sink once; false once stopped.
bool take_headers(Watch& watch) {
    // Later calls do not ask the sink again; they only report whether it has stopped.
    if (watch.headers_taken) return !watch.stopped;
    watch.headers_taken = true;
    curl_off_t size = -1;
    curl_easy_getinfo(watch.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    watch.stopped = !watch.sink.headers(status_of(watch.curl), size);
    return !watch.stopped;
}

size_t body_received(char* data, size_t size, size_t count, void* user) {
    auto& watch = *static_cast<Watch*>(user);
    if (!take_headers(watch)) return 0;
    watch.stopped = !watch.sink.data(data, size * count);
    // Returning fewer bytes than were given makes libcurl fail with a write error; stopped lets
    // outcome tell this from a real failure.
    return watch.stopped ? 0 : size * count;
}

// Header lines count as data received; their text is not needed.
size_t header_received(char*, size_t size, size_t count, void* user) {
    static_cast<Watch*>(user)->last_byte = std::chrono::steady_clock::now();
    return size * count;
}

// Bounds each wait for data on its own, not the whole exchange: the transfer ends once timeout
// has passed since the last byte moved.
int watch_silence(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& watch = *static_cast<Watch*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Tests for a difference, not for growth, so a counter that starts again from a lower value
    // also counts as movement.
    if (received != watch.received || sent != watch.sent) {
        watch.received = received;
        watch.sent = sent;
        watch.last_byte = now;
        return 0;
    }
    // With a timeout of 10 s and the last byte at second 3, the first call at second 13 or later
    // sets expired, and the nonzero return makes libcurl abort.
    watch.expired = now - watch.last_byte >= watch.timeout;
    return watch.expired ? 1 : 0;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList header_list(const HttpsRequest& request) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    // An entry with nothing after the colon removes a header libcurl would add itself: here
    // Expect: 100-continue, which can hold a body back while the server's go-ahead is awaited.
    list = curl_slist_append(list, "Expect:");
    return HeaderList(list, &curl_slist_free_all);
}

void set_method(CURL* curl, const HttpsRequest& request) {
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // An empty POST sets the fields too, as libcurl would otherwise ask its read callback for a
    // body. libcurl keeps only the pointer, so request must outlive the transfer; the explicit
    // size lets the body contain zero bytes.
    if (!request.body.empty() || request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
}

void set_transport(CURL* curl, const HttpsRequest& request) {
    // Keeps libcurl from using signals, which do not mix with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.wait_s));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_bundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    if (!request.follow_redirects) return;
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

void set_watch(CURL* curl, Watch& watch) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_received);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_received);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
    // libcurl calls the progress function only with NOPROGRESS off; without this line
    // watch_silence would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_silence);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
}

// Peer-verification failures: the certificate chain, its issuer or its pinned key.
bool is_untrusted(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

HttpsOutcome outcome(CURLcode code, Watch& watch, const char* error, int wait_s) {
    // expired covers the abort by watch_silence, the code libcurl's own connection timeout.
    if (watch.expired || code == CURLE_OPERATION_TIMEDOUT) {
        return {HttpsFailure::TimedOut, 0,
                "Timed out: no data for " + std::to_string(wait_s) + " s"};
    }
    if (watch.stopped) return {HttpsFailure::Stopped, 0, "stopped"};
    if (code != CURLE_OK) {
        return {is_untrusted(code) ? HttpsFailure::Untrusted : HttpsFailure::Unreachable, 0,
                error[0] ? std::string(error) : std::string(curl_easy_strerror(code))};
    }
    // A reply without a body reaches the sink only now.
    if (!take_headers(watch)) return {HttpsFailure::Stopped, 0, "stopped"};
    return {HttpsFailure::None, status_of(watch.curl), {}};
}

}  // namespace

HttpsOutcome https_exchange(const HttpsRequest& request, const HttpsSink& sink) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return {HttpsFailure::Unreachable, 0, "Could not create an HTTP handle"};
    // libcurl does not copy the list, so it has to live until curl_easy_perform returns.
    HeaderList headers = header_list(request);
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    set_method(curl.get(), request);
    set_transport(curl.get(), request);
    Watch watch{curl.get(), sink, std::chrono::seconds(request.wait_s)};
    set_watch(curl.get(), watch);
    const CURLcode code = curl_easy_perform(curl.get());
    return outcome(code, watch, error, request.wait_s);
}
