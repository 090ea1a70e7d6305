/*
 * Parses a reply incrementally as a state machine. The feed loop hands bytes to the head or body
 * step, which returns how many it used, until none are left or the reply has ended. Head bytes
 * gather in pending_ up to the blank line; the fields then decide the framing by which the body is
 * cut. Later pending_ holds partial chunk lines, and left_ counts body bytes, chunk bytes or
 * trailer length in turn. The owner must report the close of the connection, since only that
 * completes a body without a length.
 */
#include "base/http_reply_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/header_field.h"

namespace {

constexpr size_t MAX_HEAD = 64 * 1024;  // status line and header fields together
constexpr size_t MAX_LINE = 1024;       // a chunk's size line, or one trailer field
constexpr size_t MAX_TRAILERS = 16 * 1024;

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The next line of text from pos, without its line end; pos moves past it.
std::string_view next_line(std::string_view text, size_t& pos) {
    // Callers stop at the blank line that closes the head, so pos stays within text; substr would
    // throw beyond it.
    const size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return line;
}

// The status of an "HTTP/1.x NNN reason" line, or 0.
long status_of(std::string_view line) {
    // "HTTP/1.1 200" is exactly 12 characters: the minor digit at 7, a blank at 8, the status at 9
    // to 11. The reason may be missing.
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !std::isdigit(line[7]) ||
        line[8] != ' ' || (line.size() > 12 && line[12] != ' '))
        return 0;
    long status = 0;
    const auto [end, error] = std::from_chars(line.data() + 9, line.data() + 12, status);
    return error == std::errc() && end == line.data() + 12 && status >= 100 ? status : 0;
}

// A length of at most 18 decimal digits, or -1.
long long length_of(std::string_view text) {
    // Eighteen digits fit a long long, so nothing overflows. from_chars also takes a minus sign;
    // the caller rejects negative results.
    if (text.empty() || text.size() > 18) return -1;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

// Where the head ends (just after its blank line) in text, searching from `from`, or npos.
size_t head_end(const std::string& text, size_t from) {
    for (size_t i = text.find('\n', from); i != std::string::npos; i = text.find('\n', i + 1)) {
        // Lines may end in a bare line feed or in \r\n, even mixed within one head.
        if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
    }
    return std::string::npos;
}

}  // namespace

HttpReplyReader::HttpReplyReader(std::function<bool(const Head&)> head,
                                 std::function<bool(const char*, size_t)> body)
    : on_head_(std::move(head)), on_body_(std::move(body)) {}

HttpReplyReader::State HttpReplyReader::feed(const char* data, size_t size) {
    // One call may carry the head and part of the body, so what one step leaves goes to the next.
    // Bytes after the reply's end are dropped.
    while (size > 0 && (state_ == State::Head || state_ == State::Body)) {
        const size_t used = state_ == State::Head ? feed_head(data, size) : feed_body(data, size);
        data += used;
        size -= used;
    }
    return state_;
}

HttpReplyReader::State HttpReplyReader::finish() {
    // An interim reply leaves the state at Head, so a close after it fails here too.
    if (state_ == State::Head) fail("The connection closed before the reply");
    if (state_ == State::Body) {
        if (framing_ == Framing::UntilClosed) {
            state_ = State::Done;
        } else {
            fail("The connection closed before the whole reply");
        }
    }
    return state_;
}

size_t HttpReplyReader::feed_head(const char* data, size_t size) {
    const size_t before = pending_.size();
    // A longer unfinished head has already failed, so before is at most MAX_HEAD and the
    // subtraction cannot wrap. The cap bounds the memory used, however large the input.
    pending_.append(data, std::min(size, MAX_HEAD + 3 - before));
    // The end mark has up to three bytes, \n\r\n, two of which may have come earlier, so the
    // search backs up by two.
    const size_t end = head_end(pending_, before < 2 ? 0 : before - 2);
    if (end == std::string::npos) {
        if (pending_.size() > MAX_HEAD) fail("The reply's head is too large");
        return size;
    }
    pending_.resize(end);
    read_head();
    // With 100 bytes held before and the head ending at 120, 20 bytes of data are used; the rest
    // belongs to what follows.
    return end - before;
}

void HttpReplyReader::read_head() {
    const std::string_view text = pending_;
    size_t pos = 0;
    Head head;
    head.status = status_of(next_line(text, pos));
    if (head.status == 0) return fail("The reply is not HTTP/1.x");
    if (!read_fields(pos, head)) return;
    // text views pending_, so this must wait until the fields are read. The next head or chunk
    // line starts from empty.
    pending_.clear();
    if (head.status == 101) return fail("The server switched protocols");
    if (head.status < 200) return;  // an interim reply: the final one follows
    // These statuses have no body, whatever length the fields announce.
    if (head.status == 204 || head.status == 304) framing_ = Framing::None;
    if (framing_ == Framing::Length) left_ = static_cast<unsigned long long>(head.announced_size);
    // Chunked framing overrides a Content-Length sent beside it, so that length must not reach the
    // callback.
    if (framing_ != Framing::Length) head.announced_size = -1;
    if (!on_head_(head)) {
        state_ = State::Stopped;
        return;
    }
    // Without a body no further byte need arrive, so the reply has to be completed here.
    const bool empty = framing_ == Framing::None || (framing_ == Framing::Length && left_ == 0);
    state_ = empty ? State::Done : State::Body;
}

bool HttpReplyReader::read_fields(size_t pos, Head& head) {
    const std::string_view text = pending_;
    std::string codings;
    framing_ = Framing::UntilClosed;
    for (std::string_view line = next_line(text, pos); !line.empty(); line = next_line(text, pos)) {
        const size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        // A blank in the name also rejects "Name : value" and continuation lines, which start with
        // a blank.
        if (colon == std::string_view::npos || name.empty() ||
            name.find_first_of(" \t") != std::string_view::npos) {
            fail("The reply has a malformed header field");
            return false;
        }
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (same_field_name(name, "Location")) head.location = value;
        // Repeated fields are joined: gzip and then chunked gives "gzip,chunked,", which is
        // refused below. Only a single chunked passes.
        if (same_field_name(name, "Transfer-Encoding")) codings += std::string(value) + ",";
        if (same_field_name(name, "Content-Length")) {
            const long long length = length_of(value);
            // A repeated length is accepted when equal: 5 and 5 pass, 5 and 6 fail.
            if (length < 0 || (head.announced_size >= 0 && length != head.announced_size)) {
                fail("The reply has an invalid Content-Length");
                return false;
            }
            head.announced_size = length;
            framing_ = Framing::Length;
        }
    }
    if (codings.empty()) return true;
    if (!same_field_name(trimmed(std::string_view(codings).substr(0, codings.size() - 1)),
                         "chunked")) {
        fail("The reply has an unsupported transfer coding");
        return false;
    }
    framing_ = Framing::Chunked;
    return true;
}

size_t HttpReplyReader::feed_body(const char* data, size_t size) {
    if (framing_ == Framing::Chunked) return feed_chunked(data, size);
    if (framing_ == Framing::UntilClosed) {
        give(data, size);
        return size;
    }
    const size_t used = static_cast<size_t>(std::min<unsigned long long>(size, left_));
    left_ -= used;
    // When the callback stops the reading on the last piece, Stopped must stand and not become
    // Done.
    if (give(data, used) && left_ == 0) state_ = State::Done;
    return used;
}

// For "3\r\nabc\r\n0\r\n\r\n" chunk_ goes from Size to Data with left_ 3, to DataEnd, back to
// Size, then to Trailer, where the empty line gives Done.
size_t HttpReplyReader::feed_chunked(const char* data, size_t size) {
    const size_t given = size;
    std::string line;
    if (chunk_ == Chunk::Data) {
        const size_t used = static_cast<size_t>(std::min<unsigned long long>(size, left_));
        left_ -= used;
        if (give(data, used) && left_ == 0) chunk_ = Chunk::DataEnd;
        return used;
    }
    // Either the line is still incomplete or it was too long; both ways all the input is used up.
    if (!take_line(data, size, line)) return given;
    if (chunk_ == Chunk::Size) {
        read_chunk_line(line);
    } else if (chunk_ == Chunk::DataEnd) {
        if (!line.empty()) fail("A chunk of the reply is longer than announced");
        chunk_ = Chunk::Size;
    } else if (line.empty()) {
        // The zero-sized chunk left left_ at 0, so below it adds up the lengths of the trailer
        // fields, whose text is discarded.
        state_ = State::Done;
    } else if ((left_ += line.size()) > MAX_TRAILERS) {
        fail("The reply's trailer is too large");
    }
    return given - size;
}

bool HttpReplyReader::take_line(const char*& data, size_t& size, std::string& line) {
    const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
    const size_t used = end ? static_cast<size_t>(end - data) + 1 : size;
    // A copy cut short by this cap always exceeds the limit below, so no truncated line is parsed.
    pending_.append(data, std::min(used, MAX_LINE + 2));
    data += used;
    size -= used;
    if (pending_.size() > MAX_LINE + 1) {
        fail("A chunk line of the reply is too long");
        return false;
    }
    // The part read stays in pending_ and the next call continues it.
    if (!end) return false;
    pending_.pop_back();
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    line = std::move(pending_);
    pending_.clear();
    return true;
}

void HttpReplyReader::read_chunk_line(const std::string& line) {
    // Extensions after a semicolon are ignored: "1a;x=y" is a chunk of 26 bytes.
    const std::string_view size_text = trimmed(std::string_view(line).substr(0, line.find(';')));
    unsigned long long size = 0;
    const auto [end, error] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    // Fifteen hex digits need 60 bits and so fit. "0x10" fails because parsing stops at the x.
    if (size_text.empty() || size_text.size() > 15 || error != std::errc() ||
        end != size_text.data() + size_text.size())
        return fail("A chunk of the reply has an invalid size");
    left_ = size;
    chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
}

bool HttpReplyReader::give(const char* data, size_t size) {
    // An empty piece is not passed on and counts as accepted.
    if (size == 0 || on_body_(data, size)) return true;
    state_ = State::Stopped;
    return false;
}

// This only records the failure; the calling method must still return by itself.
void HttpReplyReader::fail(std::string error) {
    state_ = State::Failed;
    error_ = std::move(error);
}
