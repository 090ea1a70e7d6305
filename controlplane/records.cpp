#include "controlplane/records.h"

#include "base/bounded_json.h"

namespace {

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
        const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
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
    if (value->is_number_unsigned()) return WholeNumber{false, value->get<std::uint64_t>()};
    if (value->is_number_integer()) return whole_number(value->get<std::int64_t>());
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
    record.raw = body.is_object() ? body : json::object();
    record.wg_config = json_string(body, "wg_config");
    record.client_tunnel_ip = json_string(body, "client_tunnel_ip");
    record.provider_id = json_string(body, "provider_id");
    record.city = json_string(body, "city");
    record.country = json_string(body, "country");
    if (const json* id = member(body, "session_id")) {
        if (id->is_string())
            record.session_id = id->get<std::string>();
        else if (id->is_number())
            record.session_id = id->dump();
    }
    return record;
}

UsageStats read_stats(const json& object) {
    UsageStats stats;
    stats.total_download = json_number(object, "total_download").value_or(0);
    stats.total_upload = json_number(object, "total_upload").value_or(0);
    stats.total_sessions = json_integer(object, "total_sessions").value_or(WholeNumber{});
    return stats;
}

std::optional<std::string> detail_text(const json& body) {
    const json* value = member(body, "detail");
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) return shown_cut(value->get_ref<const std::string&>());
    return shown_cut(value->dump(-1, ' ', false, json::error_handler_t::replace));
}
