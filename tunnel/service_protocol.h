#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tunnel/service_stream.h"

// The wire format between the client and the Kolra tunnel service: one JSON object per line,
// in both directions, over a Unix stream socket or, on Windows, a named pipe.
//   {"op":"up","name":NAME,"config":TEXT}  {"op":"down","name":NAME}  {"op":"list"}
//   {"op":"state","name":NAME}  {"op":"block","planes":[ADDRESS...]}  {"op":"unblock"}
//   {"op":"install"} (Windows: download, check and run WireGuard's installer)
// Every reply is {"ok":true} (list adds "tunnels":[{"name":NAME,"uid":UID}], on Windows
// "sid":SID for "uid"; state adds "state":{"present":BOOL,"handshake":SECONDS,"rx":BYTES,
// "tx":BYTES,"keepalive":BOOL}) or {"ok":false,"error":TEXT}.

// Where the service listens unless told otherwise: a Unix socket, on Windows a named pipe.
#ifdef _WIN32
inline const std::string DEFAULT_TUNNEL_SOCKET = "\\\\.\\pipe\\kolra-tunneld";
#else
inline const std::string DEFAULT_TUNNEL_SOCKET = "/run/kolra/tunnel.sock";
#endif
// The longest line either side accepts, without its line feed.
inline constexpr size_t MAX_MESSAGE_BYTES = 64 * 1024;
// Deepest nesting of arrays and objects either side accepts in a message.
inline constexpr size_t MAX_MESSAGE_DEPTH = 4;

// The JSON object in line, or nothing when line is not one or nests deeper than
// MAX_MESSAGE_DEPTH.
std::optional<nlohmann::json> parse_message(std::string_view line);

// message as one line of the wire format, its line feed included; text that is not UTF-8 is
// replaced.
std::string message_line(const nlohmann::json& message);

enum class ReadStatus { Line, Closed, TooLong, TimedOut, Failed };

// Reads lines from a stream that it does not own, keeping what came after a line for the next.
class LineReader {
  public:
    explicit LineReader(ServiceStream& stream) : stream_(stream) {}

    // The next line without its line feed. Waits at most idle_ms for a line to begin (-1: no
    // bound) and at most line_ms from the moment it began for it to end.
    ReadStatus read_line(std::string& line, int idle_ms, int line_ms);

  private:
    ServiceStream& stream_;
    std::string buffer_;
};
