#pragma once

#include <string>
#include <string_view>

// One end of a connection between the client and the Kolra tunnel service: a Unix stream socket
// (socket_stream.h), or on Windows a named pipe (pipe_stream.h). One thread uses it at a time.
class ServiceStream {
  public:
    enum class Got { Bytes, Closed, TimedOut, Failed };

    virtual ~ServiceStream() = default;
    // Waits at most timeout_ms (-1: no bound) for bytes and appends those that came to buffer.
    virtual Got receive(std::string& buffer, int timeout_ms) = 0;
    // Writes all of text, waiting a bounded time for a peer that does not read; false when the
    // peer is gone, does not read or the stream failed.
    virtual bool send(std::string_view text) = 0;
    // True when the peer has closed its end or sent something unasked. Does not wait.
    virtual bool went_stale() = 0;
};
