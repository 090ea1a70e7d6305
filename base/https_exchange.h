#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One HTTPS exchange on the calling thread, which it blocks until the reply is in, the transfer
// fails, the peer goes silent or the deadline passes. Meant for worker threads. It runs on
// libcurl on every system (OpenSSL on Linux, Schannel on Windows). Connections and TLS sessions
// are kept between exchanges, so that the next request to the same server reuses them; cookies
// are never kept. Proxies come from the environment as libcurl reads it (https_proxy,
// all_proxy, no_proxy and their upper-case forms).

struct HttpsRequest {
    std::string url;             // must be https
    std::string method = "GET";  // GET, POST or another verb sent as it is
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bounds the connection attempt (with its name lookup and handshake) and each wait for data,
    // each on its own: the exchange ends once this long has passed without a byte moving.
    int wait_s = 10;
    // Followed to https URLs only, at most 10 in a row; otherwise a redirect is the reply.
    bool follow_redirects = false;
    // PEM file whose certificates are the only trust anchors; empty: the system's roots.
    std::string ca_bundle;
    // Bounds the whole exchange, whatever the peer does; 0: no bound beyond wait_s.
    int deadline_s = 0;
};

enum class HttpsFailure {
    None,              // a reply came, whatever its status
    Unreachable,       // no reply: name, connection, TLS or protocol failure, or a bad URL
    Untrusted,         // the peer's certificate or host name did not verify
    TimedOut,          // no byte moved for wait_s, or the deadline passed
    ProxyUnreachable,  // the proxy the environment names could not be reached
    Stopped,           // the sink asked to stop
};

struct HttpsOutcome {
    HttpsFailure failure = HttpsFailure::None;
    long status = 0;    // the reply's HTTP status when failure is None
    std::string error;  // a short text of the failure
    std::string etag;   // the reply's ETag field, when it has one
};

// Where the reply goes. headers sees the final status and the announced body size (-1 when
// not announced, or when the body comes compressed and its size is not known before it is
// decoded) before any of the body; data sees the decoded body piece by piece. Either stops
// the transfer by returning false.
struct HttpsSink {
    std::function<bool(long status, long long announced_size)> headers;
    std::function<bool(const char* data, size_t size)> data;
};

HttpsOutcome https_exchange(const HttpsRequest& request, const HttpsSink& sink);

// Closes the connections kept for later exchanges; an exchange under way closes its own when it
// ends. Runs by itself when the process exits.
void close_kept_connections();
