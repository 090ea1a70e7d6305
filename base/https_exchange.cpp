#include "base/https_exchange.h"

#include <QUrl>

#include <algorithm>
#include <optional>

#include "base/gnutls_library.h"
#include "base/header_field.h"
#include "base/http_reply_reader.h"
#include "base/tls_stream.h"

namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr size_t READ_PIECE = 16 * 1024;

HttpsOutcome failed(HttpsFailure failure, std::string error) {
    return {failure, 0, std::move(error)};
}

// Where one request goes.
struct Target {
    std::string host;  // a name in ASCII, or a numeric address without brackets
    int port = 443;
    std::string host_field;  // the Host header's value
    std::string path;        // the path and query as sent
};

std::optional<Target> target_of(const QUrl& url, HttpsOutcome& refusal) {
    if (!url.isValid() || url.host().isEmpty()) {
        refusal = failed(HttpsFailure::Unreachable, "Bad URL");
        return std::nullopt;
    }
    if (url.scheme() != "https") {
        refusal = failed(HttpsFailure::Unreachable,
                         "Protocol \"" + url.scheme().toStdString() + "\" not allowed");
        return std::nullopt;
    }
    Target target{url.host(QUrl::FullyEncoded).toStdString(), url.port(443), {}, {}};
    const bool ipv6 = target.host.find(':') != std::string::npos;
    target.host_field = ipv6 ? "[" + target.host + "]" : target.host;
    if (target.port != 443) target.host_field += ":" + std::to_string(target.port);
    target.path = url.path(QUrl::FullyEncoded).toStdString();
    if (target.path.empty()) target.path = "/";
    if (url.hasQuery()) target.path += "?" + url.query(QUrl::FullyEncoded).toStdString();
    return target;
}

bool is_sendable(const HttpsRequest& request) {
    if (request.method.empty() || request.method.find(' ') != std::string::npos ||
        !is_field_text(request.method))
        return false;
    return std::all_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return !header.first.empty() && header.first.find(':') == std::string::npos &&
               is_field_text(header.first) && is_field_text(header.second);
    });
}

// One request per connection: the reply ends where the connection does, if not before.
std::string request_text(const HttpsRequest& request, const Target& target) {
    std::string text =
        request.method + " " + target.path + " HTTP/1.1\r\nHost: " + target.host_field + "\r\n";
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
    // The body as it is sent, so the size cap counts what is stored.
    text += "Accept-Encoding: identity\r\nConnection: close\r\n";
    if (!request.body.empty() || request.method != "GET")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    return text + "\r\n" + request.body;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its reply. A redirect to follow is not the reply: its Location is left in
// location and the outcome is None.
HttpsOutcome exchange_once(const GnutlsLibrary& tls, const Target& target,
                           const HttpsRequest& request, const HttpsSink& sink,
                           std::string& location) {
    TlsStream stream(tls, request.wait_s);
    HttpsOutcome outcome = stream.open(target.host, target.port, request.ca_bundle);
    if (outcome.failure == HttpsFailure::None)
        outcome = stream.write(request_text(request, target));
    if (outcome.failure != HttpsFailure::None) return outcome;
    HttpReplyReader reader(
        [&](const HttpReplyReader::Head& head) {
            outcome.status = head.status;
            if (request.follow_redirects && is_redirect(head.status) && !head.location.empty()) {
                location = head.location;
                return false;
            }
            return sink.headers(head.status, head.announced_size);
        },
        sink.data);
    char piece[READ_PIECE];
    for (auto state = reader.state();
         state == HttpReplyReader::State::Head || state == HttpReplyReader::State::Body;) {
        const long got = stream.read(piece, sizeof piece, outcome);
        if (got < 0) return outcome;
        state = got == 0 ? reader.finish() : reader.feed(piece, static_cast<size_t>(got));
    }
    if (reader.state() == HttpReplyReader::State::Failed)
        return failed(HttpsFailure::Unreachable, reader.error());
    if (reader.state() == HttpReplyReader::State::Stopped && location.empty())
        return failed(HttpsFailure::Stopped, "stopped");
    return outcome;
}

// The request that follows a redirect from `from` to `to`: 303, and 301 or 302 after a POST,
// turn it into a GET without a body; a new host does not see the Authorization header.
void redirect(HttpsRequest& request, long status, const Target& from, const Target& to) {
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.clear();
    }
    if (from.host == to.host && from.port == to.port) return;
    std::erase_if(request.headers, [](const auto& header) {
        return same_field_name(header.first, "Authorization");
    });
}

}  // namespace

HttpsOutcome https_exchange(const HttpsRequest& request, const HttpsSink& sink) {
    HttpsOutcome outcome;
    QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    std::optional<Target> target = target_of(url, outcome);
    if (!target) return outcome;
    if (!is_sendable(request)) return failed(HttpsFailure::Unreachable, "Bad request header");
    const GnutlsLibrary* tls = gnutls_library();
    if (!tls) return failed(HttpsFailure::Unreachable, "The TLS library cannot be loaded");
    HttpsRequest current = request;
    for (int hops = 0;; ++hops) {
        std::string location;
        outcome = exchange_once(*tls, *target, current, sink, location);
        if (location.empty()) return outcome;
        if (hops == MAX_REDIRECTS) return failed(HttpsFailure::Unreachable, "Too many redirects");
        url = url.resolved(QUrl(QString::fromStdString(location), QUrl::StrictMode));
        std::optional<Target> next = target_of(url, outcome);
        if (!next) return outcome;
        redirect(current, outcome.status, *target, *next);
        target = std::move(next);
    }
}
