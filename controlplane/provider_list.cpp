#include "controlplane/provider_list.h"

#include <algorithm>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string_view>

#include "base/debug_log.h"
#include "controlplane/endpoints.h"
#include "controlplane/provider_list_reader.h"

namespace {

// Reads the pieces of a body in order, freeing each one once it has been read.
class PiecesBuffer : public std::streambuf {
  public:
    explicit PiecesBuffer(BodyPieces& pieces) : pieces_(pieces) {}

  protected:
    int_type underflow() override {
        std::string().swap(current_);
        while (current_.empty() && !pieces_.empty()) {
            current_ = std::move(pieces_.front());
            pieces_.pop_front();
        }
        if (current_.empty()) return traits_type::eof();
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_.front());
    }

  private:
    BodyPieces& pieces_;
    std::string current_;
};

// The most elements the body can hold that are kept: each is an object, opened by a '{', and
// holds at least a text provider_id, online true and status "active". Room reserved for them
// that is never written stays virtual, and the records are never copied while the list grows.
size_t most_kept(const BodyPieces& body) {
    constexpr std::string_view SMALLEST_KEPT =
        R"({"provider_id":"","online":true,"status":"active"})";
    size_t opened = 0;
    size_t size = 0;
    for (const std::string& piece : body) {
        opened += static_cast<size_t>(std::count(piece.begin(), piece.end(), '{'));
        size += piece.size();
    }
    return std::min(opened, size / SMALLEST_KEPT.size());
}

void read_into(BodyPieces& body, ProviderLoad& load) {
    ProviderListReader reader;
    reader.kept.reserve(most_kept(body));
    PiecesBuffer buffer(body);
    std::istream text(&buffer);
    if (!nlohmann::json::sax_parse(text, &reader))
        throw std::runtime_error("the reply body is not JSON");
    if (reader.not_array) throw std::runtime_error("the reply body is not a JSON array");
    if (reader.non_object_element) throw std::runtime_error("an element is not an object");
    load.kept = std::move(reader.kept);
    load.total = reader.total;
}

}  // namespace

ProviderLoad read_provider_list(BodyPieces body) {
    ProviderLoad load;
    load.failed_step = "reading the provider list";
    try {
        read_into(body, load);
    } catch (const std::exception& failure) {
        load.failure = failure.what();
    }
    return load;
}

ProviderLoad fetch_providers(ControlPlane& plane) {
    PiecedReply reply;
    try {
        reply = plane.providers();
    } catch (const ApiError& failure) {
        ProviderLoad load;
        load.failed_step = std::string("requesting GET ") + endpoint::PROVIDERS;
        load.failure = failure.what();
        load.transport_failure = failure;
        return load;
    }
    log_debug("API response: " + std::to_string(reply.status));
    return read_provider_list(std::move(reply.body));
}
