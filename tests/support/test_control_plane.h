#pragma once

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controlplane/control_plane.h"

namespace httplib {
class SSLServer;
}

// An HTTPS control plane on loopback for tests. Each test sets the routes it needs; every
// request is recorded. Routes not set answer 404 with a detail.
class TestControlPlane {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> headers;  // names lower-cased
        std::string body;
        std::string header(const std::string& name) const;  // "" when absent
        bool has_header(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
        int delay_ms = 0;     // wait before answering (for time-outs)
        int byte_gap_ms = 0;  // when set, the body goes out one byte at a time, this far apart
        std::string content_type = "application/json";
    };
    using Handler = std::function<Reply(const Request&)>;

    // untrusted: the server's certificate does not chain to ca_file().
    explicit TestControlPlane(bool untrusted = false);
    ~TestControlPlane();
    TestControlPlane(const TestControlPlane&) = delete;
    TestControlPlane& operator=(const TestControlPlane&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // https://localhost:PORT
    std::string ca_file() const { return ca_file_; }

    void route(const std::string& method, const std::string& path, Reply reply);
    void route(const std::string& method, const std::string& path, Handler handler);

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();
    // Forgets every route and recorded request, for the next test on the same server.
    void reset();

    // The base URL and CA bundle that point a client at this server.
    PlaneConfig config() const;
    // A client of this server over HTTPS.
    std::shared_ptr<ControlPlane> client() const;

  private:
    Reply serve(const Request& request);

    QTemporaryDir dir_;
    std::string ca_file_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<Request> requests_;
};

// A loopback port with nothing listening on it (connections are refused).
int unused_port();
