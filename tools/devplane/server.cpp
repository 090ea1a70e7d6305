#include "tools/devplane/server.h"

#include <cstdio>

namespace {

constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr const char* kJson = "application/json";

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

void HttpsServer::handle(const httplib::Request& req, httplib::Response& res) {
    ApiRequest request{req.method, req.path, req.get_header_value("Authorization"), req.body};
    ApiResponse reply = plane_.handle(request);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    kJson);
}
