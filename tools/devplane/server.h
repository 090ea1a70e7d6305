#pragma once

#include "tools/devplane/api.h"
#include "tools/devplane/certs.h"

#include <httplib.h>

#include <functional>
#include <string>

// Serves a DevPlane over HTTPS on 127.0.0.1 with cpp-httplib, logging one line per request
// (method, path, status) and one per TLS handshake through log_line. Bodies above 1 MiB are
// refused with 413. Connections are kept alive for 75 s between requests.
class HttpsServer {
  public:
    HttpsServer(DevPlane& plane, const TlsMaterial& tls,
                std::function<void(const std::string&)> log_line);

    // Binds the port (0 picks a free one); returns the bound port, or -1 on failure.
    int bind(int port);
    // Serves until stop() is called; returns false when serving failed.
    bool run();
    void stop();

    // Logs a completed TLS handshake, new or resuming an earlier session.
    void log_handshake(bool resumed);

  private:
    void handle(const httplib::Request& req, httplib::Response& res);

    DevPlane& plane_;
    httplib::SSLServer server_;
    std::function<void(const std::string&)> log_line_;
};

// The request path made safe for a log line: control and non-ASCII bytes as \xNN.
std::string printable_path(const std::string& path);
