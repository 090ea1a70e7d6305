#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "controlplane/compact_optional.h"
#include "controlplane/shared_text.h"
#include "controlplane/whole_number.h"

// Typed readers for the records the control plane sends. A member that is absent, null or of
// the wrong JSON type reads as absent; each screen applies its own defaults on top.

using json = nlohmann::ordered_json;

std::optional<std::string> json_string(const json& object, const char* key);
std::optional<double> json_number(const json& object, const char* key);
// An integer, or a number with a fraction cut towards zero, within the range of WholeNumber.
std::optional<WholeNumber> json_integer(const json& object, const char* key);
std::optional<bool> json_bool(const json& object, const char* key);

// Parses a body; nullopt when it is not JSON or nests deeper than MAX_JSON_DEPTH.
std::optional<json> parse_body(const std::string& body);

// One exit node, with the members that a screen shows, searches or orders by. Its status is
// read only to decide whether the node is kept (see read_provider_list).
struct ProviderRecord {
    std::string provider_id;
    SharedText city;
    SharedText country;
    CompactNumber speed_mbps;
    CompactNumber upload_mbps;
    CompactNumber latency_ms;
    CompactNumber reputation_score;
    CompactWhole current_users;
    CompactWhole max_concurrent_users;
    std::optional<bool> online;
    std::optional<bool> accepts_dedicated;

    bool is_online() const { return online.value_or(false); }
};

// nullopt when the element is not an object or carries no text provider_id.
std::optional<ProviderRecord> read_provider(const json& element);

// A granted session: the reply of a session request or a quick connect.
struct SessionRecord {
    json raw;
    std::optional<std::string> wg_config;
    std::optional<std::string> client_tunnel_ip;
    std::optional<std::string> session_id;  // text or number, written as text
    std::optional<std::string> provider_id;
    std::optional<std::string> city;
    std::optional<std::string> country;
};

// A body that is not an object reads as a record without members.
SessionRecord read_session(const json& body);

// One day of the account's usage as the control plane counts it: the member "daily" of the stats
// record, an array of {"date": "YYYY-MM-DD", "download": bytes, "upload": bytes, "sessions": n},
// oldest first.
struct UsageDay {
    std::string date;
    double download = 0;
    double upload = 0;
    double sessions = 0;

    bool operator==(const UsageDay&) const = default;
};

// The days read from a stats record, at most this many (the last ones).
inline constexpr size_t MAX_USAGE_DAYS = 7;

struct UsageStats {
    double total_download = 0;
    double total_upload = 0;
    WholeNumber total_sessions;
    std::vector<UsageDay> daily;  // oldest first, each date once; empty when the plane gives none
};

// The totals as the stats record gives them, absent ones 0. "daily" is read defensively: an
// element that is not an object, whose date is not a real "YYYY-MM-DD" day, or whose figures are
// not finite numbers of at least 0 (absent ones count 0) is passed over; the days are put in date
// order, a repeated date keeps its last figures, and the last MAX_USAGE_DAYS remain. Only the
// first 366 elements are looked at.
UsageStats read_stats(const json& object);

// The reply's detail as it is shown: a string as it stands, any other non-null value as compact
// JSON; cut to its first 300 characters followed by "…" when longer.
std::optional<std::string> detail_text(const json& body);
