#include "base/https_exchange.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "base/curl_handle.h"
#include "base/curl_transfer.h"
#include "base/header_field.h"

namespace {

constexpr long MAX_REDIRECTS = 10;

// Hands the final status to the sink once; false once stopped. A compressed body's size is
// known only once it is decoded, so it is not announced.
bool take_headers(TransferWatch& watch) {
    if (watch.headers_taken) return !watch.stopped;
    watch.headers_taken = true;
    curl_off_t size = -1;
    curl_easy_getinfo(watch.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_header* encoding = nullptr;
    if (curl_easy_header(watch.curl, "Content-Encoding", 0, CURLH_HEADER, -1, &encoding) ==
        CURLHE_OK)
        size = -1;
    watch.stopped = !watch.sink.headers(reply_status(watch.curl), size);
    return !watch.stopped;
}

size_t body_received(char* data, size_t size, size_t count, void* user) {
    auto& watch = *static_cast<TransferWatch*>(user);
    if (!take_headers(watch)) return 0;
    watch.stopped = !watch.sink.data(data, size * count);
    return watch.stopped ? 0 : size * count;
}

// Header lines count as data received; libcurl keeps their text for curl_easy_header.
size_t header_received(char*, size_t size, size_t count, void* user) {
    static_cast<TransferWatch*>(user)->last_byte = std::chrono::steady_clock::now();
    return size * count;
}

// Bounds each wait for data on its own: the transfer ends once the wait has passed since the
// last byte moved. libcurl calls this at least once a second while it waits.
int watch_silence(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& watch = *static_cast<TransferWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received != watch.received || sent != watch.sent) {
        watch.received = received;
        watch.sent = sent;
        watch.last_byte = now;
        return 0;
    }
    watch.expired = now - watch.last_byte >= watch.wait;
    return watch.expired ? 1 : 0;
}

// libcurl says in its informational text when it takes a proxy from the environment; nothing
// else of the text is kept, and headers and data are not looked at.
int watch_proxy(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type == CURLINFO_TEXT && names_environment_proxy(std::string_view(data, size)))
        static_cast<TransferWatch*>(user)->proxied = true;
    return 0;
}

int socket_opened(void* user, curl_socket_t, curlsocktype) {
    static_cast<TransferWatch*>(user)->connected_anew = true;
    return CURL_SOCKOPT_OK;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList header_list(const HttpsRequest& request) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    list = curl_slist_append(list, "Expect:");
    return HeaderList(list, &curl_slist_free_all);
}

// A method or header with a line break, a NUL or a misplaced separator would smuggle further
// lines into the request.
bool is_sendable(const HttpsRequest& request) {
    if (request.method.empty() || request.method.find(' ') != std::string::npos ||
        !is_field_text(request.method))
        return false;
    return std::all_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return !header.first.empty() && header.first.find(':') == std::string::npos &&
               is_field_text(header.first) && is_field_text(header.second);
    });
}

void set_method(CURL* curl, const HttpsRequest& request) {
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body.empty() || request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
}

// The system's store as this system's libcurl finds it. Where its roots lie in a hashed folder
// as well as in one file, the folder alone is read: a handshake then loads only the roots that
// may have issued the peer's chain, not the whole file.
void use_system_roots(CURL* curl) {
    char* folder = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
    std::error_code failed;
    if (folder && std::filesystem::is_directory(folder, failed))
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
}

// The bundle's certificates are the only anchors when one is given; otherwise the system's.
void set_trust(CURL* curl, const std::string& ca_bundle) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (ca_bundle.empty()) {
        use_system_roots(curl);
        return;
    }
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // Read again for each new connection, so that a bundle replaced meanwhile is the one used.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

void set_transport(CURL* curl, const HttpsRequest& request) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    // A name lookup given up at the time-out leaves its thread to end by itself, unwaited.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.wait_s));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.deadline_s));
    // Every encoding this libcurl decodes; the sink sees the decoded body.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    set_trust(curl, request.ca_bundle);
    if (!request.follow_redirects) return;
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

void set_watch(CURL* curl, TransferWatch& watch) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_received);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_received);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_silence);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, socket_opened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch_proxy);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}

}  // namespace

HttpsOutcome https_exchange(const HttpsRequest& request, const HttpsSink& sink) {
    if (!is_sendable(request)) return {HttpsFailure::Unreachable, 0, "Bad request header", {}};
    CurlHandle handle;
    if (!handle) return {HttpsFailure::Unreachable, 0, "Could not create an HTTP handle", {}};
    CURL* curl = handle.get();
    HeaderList headers = header_list(request);
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    set_method(curl, request);
    set_transport(curl, request);
    TransferWatch watch{curl, sink, std::chrono::seconds(request.wait_s)};
    set_watch(curl, watch);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK && !take_headers(watch)) return {HttpsFailure::Stopped, 0, "stopped", {}};
    return transfer_outcome(code, watch, error);
}

void close_kept_connections() {
    CurlHandle::close_idle();
}
