#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Reads one HTTP/1.1 reply from the bytes of a connection, split anywhere. The head is bounded
// in size and must be well formed; the body is framed by Content-Length, by chunks or by the
// end of the connection. Interim (1xx) replies are skipped.
class HttpReplyReader {
  public:
    struct Head {
        long status = 0;
        long long announced_size = -1;  // Content-Length, or -1 when the body is otherwise framed
        std::string location;           // the Location header, or empty
    };
    enum class State { Head, Body, Done, Failed, Stopped };

    // head sees the final reply's head, body its body piece by piece; either stops the reading
    // by returning false.
    HttpReplyReader(std::function<bool(const Head&)> head,
                    std::function<bool(const char*, size_t)> body);

    // Reads the next bytes of the connection.
    State feed(const char* data, size_t size);
    // The peer closed the connection.
    State finish();

    State state() const { return state_; }
    // Why the reply is unreadable, once Failed.
    const std::string& error() const { return error_; }

  private:
    enum class Framing { None, Length, Chunked, UntilClosed };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    size_t feed_head(const char* data, size_t size);
    void read_head();
    bool read_fields(size_t from, Head& head);
    size_t feed_body(const char* data, size_t size);
    size_t feed_chunked(const char* data, size_t size);
    bool take_line(const char*& data, size_t& size, std::string& line);
    void read_chunk_line(const std::string& line);
    bool give(const char* data, size_t size);
    void fail(std::string error);

    std::function<bool(const Head&)> on_head_;
    std::function<bool(const char*, size_t)> on_body_;
    State state_ = State::Head;
    std::string error_;
    std::string pending_;  // the head, or a chunk's line, read so far
    Framing framing_ = Framing::None;
    Chunk chunk_ = Chunk::Size;
    unsigned long long left_ = 0;  // body or chunk bytes still to come
};
