/*
 * Converts control-plane JSON into typed values and records. The readers look a key up through
 * member() and test the JSON type before converting, so a value of the wrong type gives an empty
 * optional instead of an nlohmann exception. The record readers are assembled from these small
 * readers, while read_stats also goes through read_days, which validates, orders and trims the
 * daily list. Nothing is kept between calls.
 */
#include "controlplane/records.h"

#include <cmath>
#include <map>

#include "base/bounded_json.h"

namespace {

// The result points into object, so it is good only while object lives and is not changed. A JSON
// null comes back as a pointer to a null value, not as nullptr; callers that treat null specially
// test for it themselves.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

constexpr size_t MAX_DETAIL_CHARS = 300;

// The first MAX_DETAIL_CHARS characters of UTF-8 text, and "…" when there were more.
std::string shown_cut(const std::string& text) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and give 0x80 under this mask; other
        // bytes count as the start of a character. "é" (C3 A9) therefore counts once.
        const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // The cut falls on the first byte of character 301, so no multi-byte sequence is split. A
        // text of exactly 300 characters never gets here and is returned whole.
        if (starts_char && ++chars > MAX_DETAIL_CHARS) return text.substr(0, i) + "\xE2\x80\xA6";
    }
    return text;
}

}  // namespace

std::optional<std::string> json_string(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> json_number(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<WholeNumber> json_integer(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    // Unsigned has to be tested first: is_number_integer() is also true for unsigned values, and
    // reading 2^64 - 1 as int64_t would turn it into -1.
    if (value->is_number_unsigned()) return WholeNumber{false, value->get<std::uint64_t>()};
    if (value->is_number_integer()) return whole_number(value->get<std::int64_t>());
    // What is left is a floating-point number: 3.9 gives 3, and 1e30 gives nullopt because it is
    // out of range.
    return whole_number_cut(value->get<double>());
}

std::optional<bool> json_bool(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<json> parse_body(const std::string& body) {
    return parse_bounded_ordered_json(body);
}

std::optional<ProviderRecord> read_provider(const json& element) {
    auto id = json_string(element, "provider_id");
    // The id is the one member a provider cannot do without; the others may be missing and simply
    // stay absent in the record.
    if (!id) return std::nullopt;
    ProviderRecord record;
    record.provider_id = std::move(*id);
    record.online = json_bool(element, "online");
    if (auto city = json_string(element, "city")) record.city = std::move(*city);
    if (auto country = json_string(element, "country")) record.country = std::move(*country);
    record.speed_mbps = json_number(element, "speed_mbps");
    record.upload_mbps = json_number(element, "upload_mbps");
    record.latency_ms = json_number(element, "latency_ms");
    record.current_users = json_integer(element, "current_users");
    record.max_concurrent_users = json_integer(element, "max_concurrent_users");
    record.reputation_score = json_number(element, "reputation_score");
    record.accepts_dedicated = json_bool(element, "accepts_dedicated");
    return record;
}

SessionRecord read_session(const json& body) {
    SessionRecord record;
    // raw is an object whatever the body was; an array or null becomes {}.
    record.raw = body.is_object() ? body : json::object();
    record.wg_config = json_string(body, "wg_config");
    record.client_tunnel_ip = json_string(body, "client_tunnel_ip");
    record.provider_id = json_string(body, "provider_id");
    record.city = json_string(body, "city");
    record.country = json_string(body, "country");
    if (const json* id = member(body, "session_id")) {
        // A numeric id is written as its JSON text, so 42 becomes "42". An id of another type
        // leaves session_id absent.
        if (id->is_string())
            record.session_id = id->get<std::string>();
        else if (id->is_number())
            record.session_id = id->dump();
    }
    return record;
}

namespace {

// Bounds the elements examined, readable or not, so the work stays limited however long the array
// is.
constexpr size_t MAX_DAYS_READ = 366;

bool is_leap(int year) {
    // 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "YYYY-MM-DD" naming a day of the Gregorian calendar.
bool is_date(const std::string& text) {
    // Shape and digits are checked before std::stoi, which would accept "+1" or " 1" and throws on
    // text without digits.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must precede the table lookup: month 0 or 13 would index outside DAYS.
    if (month < 1 || month > 12 || day < 1) return false;
    // For 2024-02-29 the limit is 28 + 1, so the day passes; for 2023-02-29 it is 28 and the day
    // fails.
    return day <= DAYS[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

// A figure of a day: absent or null counts 0; anything but a finite number of at least 0 makes
// the day unreadable.
std::optional<double> day_figure(const json& day, const char* key) {
    const json* value = member(day, key);
    if (!value || value->is_null()) return 0.0;
    if (!value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number) || number < 0) return std::nullopt;
    return number;
}

std::optional<UsageDay> read_day(const json& element) {
    if (!element.is_object()) return std::nullopt;
    const std::optional<std::string> date = json_string(element, "date");
    if (!date || !is_date(*date)) return std::nullopt;
    const auto download = day_figure(element, "download");
    const auto upload = day_figure(element, "upload");
    const auto sessions = day_figure(element, "sessions");
    // One unreadable figure discards the whole day rather than counting as 0.
    if (!download || !upload || !sessions) return std::nullopt;
    return UsageDay{*date, *download, *upload, *sessions};
}

std::vector<UsageDay> read_days(const json& object) {
    const json* daily = member(object, "daily");
    if (!daily || !daily->is_array()) return {};
    // Dates that passed is_date have a fixed width with the year first, so the map's text order is
    // also date order.
    std::map<std::string, UsageDay> by_date;
    size_t looked_at = 0;
    for (const json& element : *daily) {
        if (++looked_at > MAX_DAYS_READ) break;
        // Assignment lets a later element replace an earlier one of the same date. An unreadable
        // repeat is skipped and leaves the earlier figures in place.
        if (auto day = read_day(element)) by_date[day->date] = *day;
    }
    std::vector<UsageDay> days;
    for (auto& entry : by_date) days.push_back(std::move(entry.second));
    // Drops from the front, where the oldest days are: of 10 days the first 3 go. Without the size
    // test, fewer than 7 days would put the end of the range before begin().
    if (days.size() > MAX_USAGE_DAYS)
        days.erase(days.begin(), days.end() - static_cast<std::ptrdiff_t>(MAX_USAGE_DAYS));
    return days;
}

}  // namespace

UsageStats read_stats(const json& object) {
    UsageStats stats;
    stats.total_download = json_number(object, "total_download").value_or(0);
    stats.total_upload = json_number(object, "total_upload").value_or(0);
    stats.total_sessions = json_integer(object, "total_sessions").value_or(WholeNumber{});
    stats.daily = read_days(object);
    return stats;
}

std::optional<std::string> detail_text(const json& body) {
    const json* value = member(body, "detail");
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) return shown_cut(value->get_ref<const std::string&>());
    // Indent -1 keeps the JSON on one line. The replace handler puts U+FFFD in place of invalid
    // UTF-8, on which the default handler would throw.
    return shown_cut(value->dump(-1, ' ', false, json::error_handler_t::replace));
}
