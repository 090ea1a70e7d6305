#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The wire format between the client and the Kolra tunnel service: one JSON object per line,
// in both directions, over a Unix stream socket.
//   {"op":"up","name":NAME,"config":TEXT}  {"op":"down","name":NAME}  {"op":"list"}
//   {"op":"state","name":NAME}  {"op":"block","planes":[ADDRESS...]}  {"op":"unblock"}
// Every reply is {"ok":true} (list adds "tunnels":[{"name":NAME,"uid":UID}], state adds
// "state":{"present":BOOL,"handshake":SECONDS,"rx":BYTES,"tx":BYTES,"keepalive":BOOL}) or
// {"ok":false,"error":TEXT}.

// Where the service listens unless told otherwise.
inline const std::string DEFAULT_TUNNEL_SOCKET = "/run/kolra/tunnel.sock";
// The longest line either side accepts, without its line feed.
inline constexpr size_t MAX_MESSAGE_BYTES = 64 * 1024;
// Deepest nesting of arrays and objects either side accepts in a message.
inline constexpr size_t MAX_MESSAGE_DEPTH = 4;

// The JSON object in line, or nothing when line is not one or nests deeper than
// MAX_MESSAGE_DEPTH.
std::optional<nlohmann::json> parse_message(std::string_view line);

enum class ReadStatus { Line, Closed, TooLong, TimedOut, Failed };

// Reads lines from a socket that it does not own, keeping what came after a line for the next.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its line feed. Waits at most idle_ms for a line to begin (-1: no
    // bound) and at most line_ms from the moment it began for it to end.
    ReadStatus read_line(std::string& line, int idle_ms, int line_ms);

  private:
    int fd_;
    std::string buffer_;
};

// Writes all of text; false when the peer is gone or the socket failed. Never raises SIGPIPE.
bool send_all(int fd, std::string_view text);
