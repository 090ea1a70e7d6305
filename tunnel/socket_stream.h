#pragma once

#include <string_view>

#include "tunnel/service_stream.h"

// A connected Unix stream socket as a ServiceStream. Closes fd at the end when it owns it.
class SocketStream : public ServiceStream {
  public:
    explicit SocketStream(int fd, bool owns = false) : fd_(fd), owns_(owns) {}
    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    Got receive(std::string& buffer, int timeout_ms) override;
    bool send(std::string_view text) override;
    bool went_stale() override;

  private:
    int fd_;
    bool owns_;
};

// Writes all of text to a socket; false when the peer is gone or the socket failed. Never raises
// SIGPIPE. A send time-out set on the socket bounds the wait for a peer that does not read.
bool send_all(int fd, std::string_view text);
