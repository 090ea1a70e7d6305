#include "tools/devplane/server.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr const char* kJson = "application/json";
// A signed-in client asks every 15 s (the list) and 30 s (the heartbeat); its connection is kept
// for longer than that, for many requests. Each kept connection holds a thread of the pool.
constexpr time_t kKeepAliveSeconds = 75;
constexpr std::size_t kKeepAliveRequests = 10000;
constexpr std::size_t kThreads = 64;
// A large body goes out in pieces of this size.
constexpr std::size_t kPiece = 256 * 1024;

// The server whose log a TLS connection's handshake goes to.
int server_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void log_handshake(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
    auto* server =
        static_cast<HttpsServer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), server_index()));
    if (server) server->log_handshake(SSL_session_reused(ssl) == 1);
}

std::string status_detail(int status) {
    switch (status) {
        case 400:
            return "Bad request";
        case 404:
            return "Not Found";
        case 413:
            return "Request body too large";
        case 414:
            return "Request URI too long";
        default:
            return "Request failed";
    }
}

}  // namespace

std::string printable_path(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c >= 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

HttpsServer::HttpsServer(DevPlane& plane, const TlsMaterial& tls,
                         std::function<void(const std::string&)> log_line)
    : plane_(plane), server_(tls.certificate.get(), tls.key.get()), log_line_(std::move(log_line)) {
    server_.set_payload_max_length(kMaxBody);
    // A reply's head and body go out in separate writes; without this the body would wait for
    // the client's delayed acknowledgement of the head.
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_timeout(kKeepAliveSeconds);
    server_.set_keep_alive_max_count(kKeepAliveRequests);
    server_.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    if (SSL_CTX* ctx = server_.ssl_context()) {
        SSL_CTX_set_ex_data(ctx, server_index(), this);
        SSL_CTX_set_info_callback(ctx, ::log_handshake);
    }
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    // A request without any body framing has no body; cpp-httplib would refuse such a POST.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    server_.Options(".*", handler);
    server_.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(nlohmann::json{{"detail", status_detail(res.status)}}.dump(), kJson);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content(nlohmann::json{{"detail", "Internal server error"}}.dump(), kJson);
        });
    server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        log_line_(req.method + " " + printable_path(req.path) + " " + std::to_string(res.status));
    });
}

int HttpsServer::bind(int port) {
    if (!server_.is_valid()) return -1;
    if (port == 0) return server_.bind_to_any_port("127.0.0.1");
    return server_.bind_to_port("127.0.0.1", port) ? port : -1;
}

bool HttpsServer::run() {
    return server_.listen_after_bind();
}

void HttpsServer::stop() {
    server_.stop();
}

void HttpsServer::log_handshake(bool resumed) {
    log_line_(resumed ? "TLS handshake: resumed session" : "TLS handshake: new session");
}

void HttpsServer::handle(const httplib::Request& req, httplib::Response& res) {
    ApiRequest request{req.method,
                       req.path,
                       req.get_header_value("Authorization"),
                       req.body,
                       req.get_header_value("If-None-Match"),
                       req.get_header_value("Accept-Encoding")};
    ApiResponse reply = plane_.handle(request);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.status == 304) return;
    if (!reply.text) {
        res.set_content(reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        kJson);
        return;
    }
    // Every request that reads this text shares it; it is sent from where it lies.
    res.set_content_provider(
        reply.text->size(), kJson,
        [text = reply.text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(text->data() + offset, std::min(length, kPiece));
        });
}
