/*
 * Serves HTTPS on a loopback port, with answers looked up by method and path, and logs what
 * arrived. The constructor makes the certificates, binds the port and starts a listening thread;
 * each request is then copied into a Request and passed to serve(), which logs it, finds its
 * handler and runs it. Handlers run on the server's threads while a test changes routes and reads
 * the log from its own, so mutex_ guards routes_ and requests_. config() and client() supply the
 * matching URL and CA file.
 */
#include "test_control_plane.h"

#include <httplib.h>

#include <QThread>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/https_exchange.h"
#include "base/paths.h"
#include "controlplane/https_control_plane.h"
#include "test_certs.h"

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string TestControlPlane::Request::header(const std::string& name) const {
    // Names were lower-cased when the request was copied, so lowering the argument here makes the
    // lookup ignore case. For a repeated header one of its values is returned.
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool TestControlPlane::Request::has_header(const std::string& name) const {
    return headers.count(lower(name)) > 0;
}

TestControlPlane::TestControlPlane(bool untrusted) {
    const TestCertificates certs = make_test_certificates(dir_.path().toStdString(), untrusted);
    ca_file_ = certs.ca_cert;
    server_ =
        std::make_unique<httplib::SSLServer>(certs.server_cert.c_str(), certs.server_key.c_str());
    auto handle = [this](const httplib::Request& in, httplib::Response& out) {
        Request request{in.method, in.path, {}, in.body};
        for (const auto& [name, value] : in.headers) request.headers.emplace(lower(name), value);
        const Reply reply = serve(request);
        out.status = reply.status;
        if (reply.byte_gap_ms <= 0) {
            out.set_content(reply.body, reply.content_type.c_str());
            return;
        }
        // The provider runs after this handler has returned, so it holds its own copy of the
        // reply. Each call sends the single byte at offset: 20 bytes with a gap of 100 ms take
        // about two seconds.
        out.set_content_provider(reply.body.size(), reply.content_type,
                                 [reply](size_t offset, size_t, httplib::DataSink& sink) {
                                     QThread::msleep(static_cast<unsigned long>(reply.byte_gap_ms));
                                     return sink.write(reply.body.data() + offset, 1);
                                 });
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Delete(".*", handle);
    server_->Put(".*", handle);
    // Bound before the thread starts, so the port number is settled before the accept loop runs.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(5);
    }
}

TestControlPlane::~TestControlPlane() {
    // A connection the client keeps would hold a server thread until its keep-alive ends.
    close_kept_connections();
    server_->stop();
    // The thread uses server_, so it must end before the members are destroyed.
    if (thread_.joinable()) thread_.join();
}

std::string TestControlPlane::base_url() const {
    return "https://localhost:" + std::to_string(port_);
}

void TestControlPlane::route(const std::string& method, const std::string& path, Reply reply) {
    route(method, path, [reply](const Request&) { return reply; });
}

void TestControlPlane::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(handler);
}

TestControlPlane::Reply TestControlPlane::serve(const Request& request) {
    Handler handler;
    {
        // The lock ends before the handler runs: a handler may call route() or requests() without
        // deadlock, and a slow answer does not hold up other requests.
        std::lock_guard lock(mutex_);
        // Logged before the lookup, so requests answered with 404 are recorded too.
        requests_.push_back(request);
        const auto it = routes_.find(request.method + " " + request.path);
        if (it != routes_.end()) handler = it->second;
    }
    if (!handler) return {404, R"({"detail":"Not Found"})"};
    const Reply reply = handler(request);
    if (reply.delay_ms > 0) QThread::msleep(static_cast<unsigned long>(reply.delay_ms));
    return reply;
}

std::vector<TestControlPlane::Request> TestControlPlane::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<TestControlPlane::Request> TestControlPlane::requests_to(
    const std::string& method, const std::string& path) const {
    std::vector<Request> out;
    // requests() locks and returns a copy; taking mutex_ here as well would deadlock, since it is
    // not recursive.
    for (const Request& request : requests()) {
        if (request.method == method && request.path == path) out.push_back(request);
    }
    return out;
}

void TestControlPlane::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void TestControlPlane::reset() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    requests_.clear();
}

PlaneConfig TestControlPlane::config() const {
    return {{base_url()}, ca_file_};
}

std::shared_ptr<ControlPlane> TestControlPlane::client() const {
    return std::make_shared<HttpsControlPlane>(config());
}

int unused_port() {
    // Bound and closed at once: nothing listens there, so connections are refused.
    // httplib.h brings the sockets API of either system (and starts Winsock on Windows).
    const auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks bind for a free one, which getsockname then writes back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    httplib::detail::close_socket(fd);
    return ntohs(address.sin_port);
}
