/*
 * Turns JSON parse events into ProviderRecords. Scalars reach take as a Value and containers go
 * through open_container; depth_ tells both where they stand: 0 is the whole text, 1 an element, 2
 * a member of an element. assign fills record_, and end_object moves it to kept if it qualifies.
 * ProviderListParser opens the array once and then parses element by element into the same reader,
 * so depth_ has to carry over from one parse to the next.
 */
#include "controlplane/provider_list_reader.h"

#include "base/bounded_json.h"

bool ProviderListReader::take(const Value& value) {
    // Values deeper than 2 lie inside a member's own container and are ignored. A misplaced value
    // only sets a flag, and the parse goes on.
    if (depth_ == 0) not_array = true;
    if (depth_ == 1) {
        ++total;
        non_object_element = true;
    }
    if (depth_ == 2) assign(value);
    return true;
}

// Each known key overwrites its member, even with nothing: "city":"Oslo" followed by "city":5
// leaves the city absent.
void ProviderListReader::assign(const Value& value) {
    ProviderRecord& r = record_;
    if (key_ == "provider_id") {
        // An empty text still counts as an id; only a missing or non-text one makes has_id_ false.
        has_id_ = value.text.has_value();
        r.provider_id = value.text.value_or("");
    } else if (key_ == "online") {
        r.online = value.truth;
    } else if (key_ == "status") {
        active_ = value.text == "active";
    } else if (key_ == "city") {
        r.city = shared(value.text);
    } else if (key_ == "country") {
        r.country = shared(value.text);
    } else if (key_ == "speed_mbps") {
        r.speed_mbps = value.number;
    } else if (key_ == "upload_mbps") {
        r.upload_mbps = value.number;
    } else if (key_ == "latency_ms") {
        r.latency_ms = value.number;
    } else if (key_ == "current_users") {
        r.current_users = value.whole;
    } else if (key_ == "max_concurrent_users") {
        r.max_concurrent_users = value.whole;
    } else if (key_ == "reputation_score") {
        r.reputation_score = value.number;
    } else if (key_ == "accepts_dedicated") {
        r.accepts_dedicated = value.truth;
    }
}

SharedText ProviderListReader::shared(const std::optional<std::string>& text) {
    return text ? texts_.get(*text) : SharedText();
}

bool ProviderListReader::null() {
    return take({});
}

bool ProviderListReader::boolean(bool value) {
    return take({std::nullopt, value, std::nullopt, std::nullopt});
}

bool ProviderListReader::number_integer(number_integer_t value) {
    // Both number forms are filled in because the member is chosen later, in assign: a 5 can serve
    // as speed_mbps or as current_users.
    return take({std::nullopt, std::nullopt, static_cast<double>(value), whole_number(value)});
}

bool ProviderListReader::number_unsigned(number_unsigned_t value) {
    return take(
        {std::nullopt, std::nullopt, static_cast<double>(value), WholeNumber{false, value}});
}

bool ProviderListReader::number_float(number_float_t value, const string_t&) {
    return take({std::nullopt, std::nullopt, value, whole_number_cut(value)});
}

bool ProviderListReader::string(string_t& value) {
    return take({std::move(value), std::nullopt, std::nullopt, std::nullopt});
}

bool ProviderListReader::binary(binary_t&) {
    return take({});
}

bool ProviderListReader::open_container(bool is_object) {
    if (depth_ == 0 && is_object) not_array = true;
    if (depth_ == 1) {
        ++total;
        if (is_object) {
            record_ = ProviderRecord{};
            has_id_ = false;
            active_ = false;
        } else {
            non_object_element = true;
        }
    }
    // A container given as a member reads as absent. This runs before depth_ rises, so what the
    // container holds arrives at depth 3 or more and is passed over.
    if (depth_ == 2) assign({});
    return ++depth_ <= static_cast<int>(MAX_JSON_DEPTH);
}

bool ProviderListReader::start_object(std::size_t) {
    return open_container(true);
}

bool ProviderListReader::start_array(std::size_t) {
    return open_container(false);
}

bool ProviderListReader::key(string_t& name) {
    if (depth_ == 2) key_ = std::move(name);
    return true;
}

bool ProviderListReader::end_object() {
    // The decrement stands first so that it runs for every object; reaching 1 means an element has
    // closed, not an object nested in it. The moved-from record_ is replaced when the next element
    // opens.
    if (--depth_ == 1 && has_id_ && active_ && record_.is_online())
        kept.push_back(std::move(record_));
    return true;
}

bool ProviderListReader::end_array() {
    --depth_;
    return true;
}

bool ProviderListReader::parse_error(std::size_t, const std::string&,
                                     const nlohmann::detail::exception&) {
    // Returning false makes sax_parse report the failure as its result instead of throwing.
    return false;
}
