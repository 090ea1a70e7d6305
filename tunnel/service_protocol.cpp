#include "tunnel/service_protocol.h"

#include "base/bounded_json.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for fd to become readable: 1 readable, 0 timed out, -1 failed.
int wait_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready >= 0) return ready;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

std::optional<nlohmann::json> parse_message(std::string_view line) {
    if (!json_depth_within(line, MAX_MESSAGE_DEPTH)) return std::nullopt;
    const auto parsed = parse_bounded_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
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
        if (buffer_.size() > MAX_MESSAGE_BYTES) return ReadStatus::TooLong;
        const int ready =
            wait_readable(fd_, buffer_.empty() ? idle_ms : remaining_ms(line_deadline));
        if (ready == 0) return ReadStatus::TimedOut;
        if (ready < 0) return ReadStatus::Failed;
        char chunk[4096];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == ECONNRESET ? ReadStatus::Closed : ReadStatus::Failed;
        if (got == 0) return ReadStatus::Closed;
        if (buffer_.empty()) line_deadline = Clock::now() + std::chrono::milliseconds(line_ms);
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

bool send_all(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}
