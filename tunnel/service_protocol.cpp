/*
 * Turns messages into lines and a stream of bytes back into lines. LineReader keeps in buffer_
 * what arrived beyond the current line, so one reader must serve a stream for as long as lines are
 * read from it.
 */
#include "tunnel/service_protocol.h"

#include <chrono>

#include "base/bounded_json.h"

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because receive() takes -1 as no bound and a passed deadline would become an
    // endless wait.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::optional<nlohmann::json> parse_message(std::string_view line) {
    if (!json_depth_within(line, MAX_MESSAGE_DEPTH)) return std::nullopt;
    const auto parsed = parse_bounded_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::string message_line(const nlohmann::json& message) {
    // dump() escapes line feeds inside strings, so the one added here is the only one in the line.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

ReadStatus LineReader::read_line(std::string& line, int idle_ms, int line_ms) {
    Clock::time_point line_deadline = Clock::now() + std::chrono::milliseconds(line_ms);
    while (true) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos && end <= MAX_MESSAGE_BYTES) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return ReadStatus::Line;
        }
        // The buffer is kept, so later calls return TooLong again. Exactly MAX_MESSAGE_BYTES
        // without a line feed may still become a valid line.
        if (buffer_.size() > MAX_MESSAGE_BYTES) return ReadStatus::TooLong;
        const bool began = !buffer_.empty();
        switch (stream_.receive(buffer_, began ? remaining_ms(line_deadline) : idle_ms)) {
            case ServiceStream::Got::Bytes:
                break;
            case ServiceStream::Got::Closed:
                return ReadStatus::Closed;
            case ServiceStream::Got::TimedOut:
                return ReadStatus::TimedOut;
            case ServiceStream::Got::Failed:
                return ReadStatus::Failed;
        }
        // The line's time starts with its first bytes: with line_ms 5000 and bytes after 20 s of
        // idling, it must end by 25 s. A line begun by leftover bytes is timed from the call.
        if (!began) line_deadline = Clock::now() + std::chrono::milliseconds(line_ms);
    }
}
