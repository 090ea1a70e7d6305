#include "tools/devplane/provider_list.h"

#include <zlib.h>

#include <stdexcept>

namespace {

constexpr const char* kCountKey = "\"current_users\":";

// windowBits 15 with 16 added: a gzip wrapper around the deflate stream.
std::string gzip_of(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("gzip cannot start");
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("gzip failed");
    return out;
}

}  // namespace

const std::string& ProviderList::gzip() const {
    std::call_once(gzip_once_, [this] { gzip_ = gzip_of(json_); });
    return gzip_;
}

// Each record is written by nlohmann-json with a count of 0, whose digit is then cut out. The
// keys before current_users are a boolean and two escaped texts, so the first unescaped
// "current_users": is the key itself.
ProviderListWriter::ProviderListWriter(const std::vector<ExitNode>& nodes) {
    gaps_.reserve(nodes.size());
    ends_.reserve(nodes.size());
    for (const ExitNode& node : nodes) {
        const std::string record = provider_record(node, 0).dump();
        const std::size_t key = record.find(kCountKey);
        if (key == std::string::npos) throw std::logic_error("record without current_users");
        const std::size_t gap = key + std::char_traits<char>::length(kCountKey);
        text_.append(record, 0, gap);
        gaps_.push_back(text_.size());
        text_.append(record, gap + 1);
        ends_.push_back(text_.size());
    }
}

std::string ProviderListWriter::write(const std::function<int(std::size_t)>& users) const {
    std::string list;
    list.reserve(text_.size() + gaps_.size() * 4 + 2);
    list += '[';
    std::size_t start = 0;
    for (std::size_t i = 0; i < gaps_.size(); ++i) {
        if (i > 0) list += ',';
        list.append(text_, start, gaps_[i] - start);
        list += std::to_string(users(i));
        list.append(text_, gaps_[i], ends_[i] - gaps_[i]);
        start = ends_[i];
    }
    list += ']';
    return list;
}
