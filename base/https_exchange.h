#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One HTTPS exchange on the calling thread, which it blocks until the reply is in, the transfer
// fails or the peer goes silent. Meant for worker threads. Each call has its own connection, and
// nothing (connections, cookies, credentials) carries over to the next one.
// Outside Windows it speaks HTTP/1.1 over GnuTLS, one request per connection; GnuTLS is opened at
// the first exchange. On Windows it runs libcurl: through Qt's Schannel back end a server
// certified by a CA from the bundle fails ("The issuer certificate could not be found"), where
// libcurl's own Schannel verification takes the bundle as the trust anchors.

struct HttpsRequest {
    std::string url;             // must be https
    std::string method = "GET";  // GET, POST or another verb sent as it is
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bounds the connection attempt and each wait for data, each on its own: the exchange ends
    // once this long has passed without a byte moving.
    int wait_s = 10;
    // Followed to https URLs only, at most 10 in a row; otherwise a redirect is the reply.
    bool follow_redirects = false;
    // PEM file whose certificates are the only trust anchors; empty: the system's roots.
    std::string ca_bundle;
};

enum class HttpsFailure {
    None,         // a reply came, whatever its status
    Unreachable,  // no reply: name, connection, TLS or protocol failure, or a bad URL
    Untrusted,    // the peer's certificate or host name did not verify
    TimedOut,     // no byte moved for wait_s
    Stopped,      // the sink asked to stop
};

struct HttpsOutcome {
    HttpsFailure failure = HttpsFailure::None;
    long status = 0;    // the reply's HTTP status when failure is None
    std::string error;  // a short text of the failure
};

// Where the reply goes. headers sees the final status and the announced body size (-1 when
// not announced) before any of the body; data sees the body piece by piece. Either stops the
// transfer by returning false.
struct HttpsSink {
    std::function<bool(long status, long long announced_size)> headers;
    std::function<bool(const char* data, size_t size)> data;
};

HttpsOutcome https_exchange(const HttpsRequest& request, const HttpsSink& sink);
