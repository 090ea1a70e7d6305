#include "connection/failure_reason.h"

#include "tunnel/tunnel_guard.h"

#include <algorithm>
#include <cctype>

namespace {

bool contains_lower(const std::string& text, const std::string& part) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(part) != std::string::npos;
}

bool is_warning(const std::string& line) {
    return line.rfind("Warning:", 0) == 0;
}

// One line without control characters and surrounding blanks.
std::string cleaned(std::string line) {
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](unsigned char c) { return c < 0x20 || c == 0x7f; }),
               line.end());
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// At most limit bytes, ending with "..." when cut; a cut never splits a UTF-8 character.
std::string cut(std::string line, size_t limit) {
    if (line.size() <= limit) return line;
    size_t end = limit - 3;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return line.substr(0, end) + "...";
}

// The first line with text that is not a warning (wg-quick warns of file modes before the
// error), cleaned and cut to limit; the first warning when nothing else is there.
std::string first_line(const std::string& text, size_t limit) {
    std::string warning;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = cleaned(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (!is_warning(line)) return cut(line, limit);
        if (warning.empty()) warning = line;
    }
    return cut(warning, limit);
}

std::string with_detail(const std::string& sentence, const std::string& detail) {
    const std::string line =
        first_line(detail, MAX_REASON_CHARS - std::min(MAX_REASON_CHARS / 2, sentence.size() + 2));
    return line.empty() ? sentence + "." : sentence + ": " + line;
}

bool needs_admin(const std::string& output) {
    return contains_lower(output, "must be run as root") ||
           contains_lower(output, "operation not permitted") ||
           contains_lower(output, "access is denied");
}

}  // namespace

std::string tunnel_failure_reason(const TunnelUpResult& result) {
    if (result.status == TunnelUp::NoTool) return "The WireGuard tool is not installed.";
    // The service this client's tunnels need is stopped or not there; the tools are not run
    // without it.
    if (result.reason.find(TUNNEL_SERVICE_NOT_RUNNING) != std::string::npos)
        return TUNNEL_SERVICE_NOT_RUNNING_TEXT;
    // Said as it stands, by the client or through the service.
    if (result.reason.find(DNS_NEEDS_RESOLVCONF) != std::string::npos) return DNS_NEEDS_RESOLVCONF;
    if (needs_admin(result.reason)) return "Starting the tunnel needs administrator rights.";
    if (contains_lower(result.reason, "could not start"))
        return "The tunnel tool is missing or could not start.";
    if (contains_lower(result.reason, "timed out"))
        return "The tunnel tool did not finish in time.";
    return with_detail("The tunnel tool failed", result.reason);
}

std::string request_failure_reason(const ApiError& error) {
    switch (error.kind) {
        case ApiFailure::Untrusted:
            return "The control plane's certificate is not trusted.";
        case ApiFailure::TimedOut:
            return "The control plane did not answer in time.";
        case ApiFailure::Refused:
            return "The request could not be sent.";
        case ApiFailure::TooLarge:
            return "The control plane's reply is too large to read.";
        case ApiFailure::ProxyUnreachable:
            return with_detail("The proxy could not be reached", error.what());
        case ApiFailure::Unreachable:
            break;
    }
    return with_detail("The control plane could not be reached", error.what());
}

std::string reply_failure_reason(long status) {
    if (status == 200) return "The control plane's reply could not be read.";
    return "The control plane refused the request (status " + std::to_string(status) + ").";
}

namespace {

// The words after the log line's own prefix: "Tunnel config not written: cannot write ...: No
// space left on device" says "No space left on device".
std::string last_part(const std::string& failure) {
    const size_t colon = failure.rfind(": ");
    return colon == std::string::npos ? failure : failure.substr(colon + 2);
}

}  // namespace

ConnectionFailure attempt_failure(const TunnelAttempt& attempt, ConnectRoute route) {
    using Kind = ConnectionFailure::Kind;
    if (!attempt.written.path) {
        if (attempt.written.refused)
            return ConnectionFailure::of(Kind::RequestFailed, route,
                                         "The control plane's configuration was refused.");
        return ConnectionFailure::of(Kind::NotWritten, route,
                                     with_detail("The configuration could not be written",
                                                 last_part(attempt.written.failure)));
    }
    if (attempt.block_failure)
        return ConnectionFailure::of(
            Kind::BlockFailed, route,
            with_detail("The kill switch could not be made", *attempt.block_failure));
    if (attempt.up.status != TunnelUp::Ok) {
        const Kind kind =
            attempt.up.status == TunnelUp::NoTool ? Kind::NoTunnelTool : Kind::TunnelFailed;
        return ConnectionFailure::of(kind, route, tunnel_failure_reason(attempt.up));
    }
    return ConnectionFailure::of(Kind::NoAnswer, route, "The exit node does not answer.");
}
