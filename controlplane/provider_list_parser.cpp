#include "controlplane/provider_list_parser.h"

#include <string_view>

namespace {

constexpr const char* NOT_JSON = "the reply body is not JSON";

// The smallest element that is kept: an object with a text provider_id, online true and status
// "active". A body can hold no more kept records than its size over this one's.
constexpr std::string_view SMALLEST_KEPT = R"({"provider_id":"","online":true,"status":"active"})";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

ProviderListParser::ProviderListParser() {
    begin(-1);
}

ProviderListParser::~ProviderListParser() = default;

void ProviderListParser::begin(long long announced_size) {
    reader_ = std::make_unique<ProviderListReader>();
    // Room reserved and never written stays virtual, and the records are never copied while
    // the list grows.
    if (announced_size > 0)
        reader_->kept.reserve(static_cast<size_t>(announced_size) / SMALLEST_KEPT.size());
    place_ = Place::BeforeList;
    first_ = true;
    std::string().swap(element_);
    nesting_ = JsonNesting();
}

bool ProviderListParser::take(const char* data, size_t size) {
    while (size > 0 && place_ != Place::Unreadable) {
        const size_t used = step(data, size);
        data += used;
        size -= used;
    }
    return place_ != Place::Unreadable;
}

ProviderLoad ProviderListParser::finish() {
    ProviderLoad load;
    load.failed_step = "reading the provider list";
    if (place_ == Place::NotList) {
        ProviderListReader whole;
        load.failure = nlohmann::json::sax_parse(element_, &whole)
                           ? "the reply body is not a JSON array"
                           : NOT_JSON;
    } else if (place_ != Place::AfterList) {
        load.failure = NOT_JSON;
    } else if (reader_->non_object_element) {
        load.failure = "an element is not an object";
    } else {
        load.kept = std::move(reader_->kept);
        load.total = reader_->total;
    }
    return load;
}

size_t ProviderListParser::step(const char* data, size_t size) {
    if (place_ == Place::NotList) {
        element_.append(data, size);
        return size;
    }
    if (place_ == Place::InElement) return scan_element(data, size);
    return step_between(*data);
}

// One byte outside every element, among the list's brackets and commas. Returns 0 when the
// byte belongs to what comes next.
size_t ProviderListParser::step_between(char c) {
    if (is_space(c)) return 1;
    if (place_ == Place::BeforeList) {
        if (c != '[') {
            place_ = Place::NotList;
            return 0;
        }
        reader_->start_array(0);
        place_ = Place::BeforeElement;
        return 1;
    }
    const bool closes =
        c == ']' && (place_ == Place::AfterElement || (place_ == Place::BeforeElement && first_));
    if (closes) {
        reader_->end_array();
        place_ = Place::AfterList;
        return 1;
    }
    if (place_ == Place::AfterElement && c == ',') {
        place_ = Place::BeforeElement;
        return 1;
    }
    if (place_ == Place::BeforeElement) {
        place_ = Place::InElement;
        first_ = false;
        return 0;
    }
    place_ = Place::Unreadable;
    return 1;
}

// Adds the element's next bytes, up to its end when it ends among them.
size_t ProviderListParser::scan_element(const char* data, size_t size) {
    size_t used = 0;
    bool ended = false;
    for (; used < size && !ended; ++used) {
        const char c = data[used];
        const bool outside = !nesting_.in_string() && nesting_.depth() == 0;
        // The byte after a bare value is not part of it.
        if (outside && (c == ',' || c == ']' || c == '}' || is_space(c))) break;
        nesting_.take(c);
        // A string, array or object that closes at the top ends the element.
        ended =
            nesting_.depth() == 0 && !nesting_.in_string() && (c == '"' || c == ']' || c == '}');
    }
    element_.append(data, used);
    if (ended || used < size) end_element();
    return used;
}

void ProviderListParser::end_element() {
    const bool read = nlohmann::json::sax_parse(element_, reader_.get());
    element_.clear();
    nesting_ = JsonNesting();
    place_ = read ? Place::AfterElement : Place::Unreadable;
}
