/*
 * Builds the list of exit nodes from one of three sources: a fixed demo table, a formula for large
 * counts, or JSON records. The first two pass through DemoRow and from_row, the third through
 * from_record, and each path adds a made-up endpoint and a new public key. JSON input is accepted
 * as a whole or refused with std::invalid_argument. provider_record goes the other way and turns a
 * node into the JSON form clients see.
 */
#include "tools/devplane/nodes.h"

#include "tools/devplane/wg_keys.h"

#include <array>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace {

// Plain pointers and numbers, so that the demo table can be constexpr. The strings are not owned
// and must live until from_row has copied them.
struct DemoRow {
    const char* id;
    const char* city;
    const char* country;
    bool online;
    const char* status;
    double speed;
    double upload;
    double latency;
    int users;
    int max_users;
    double reputation;
    bool dedicated;
};

// The rows cover the cases a client must handle: Warsaw is offline though "active", Zurich is
// online but in maintenance, Sao Paulo is full with 4 of 4 users, and Johannesburg has reputation
// 0. The size has to match the rows, since a missing row would be filled with null pointers that
// from_row cannot turn into strings.
constexpr std::array<DemoRow, 24> kDemo{{
    {"node-par-01", "Paris", "France", true, "active", 940, 420, 18, 2, 10, 97.5, true},
    {"node-ams-01", "Amsterdam", "Netherlands", true, "active", 1000, 1000, 12, 4, 20, 99.1, true},
    {"node-fra-01", "Frankfurt", "Germany", true, "active", 2500, 1200, 15, 7, 25, 95.0, false},
    {"node-lon-01", "London", "United Kingdom", true, "active", 650, 300, 22, 3, 8, 88.4, false},
    {"node-mad-01", "Madrid", "Spain", true, "active", 320, 110, 35, 1, 5, 91.0, false},
    {"node-sto-01", "Stockholm", "Sweden", true, "active", 1500, 800, 41, 0, 10, 99.8, true},
    {"node-waw-01", "Warsaw", "Poland", false, "active", 400, 200, 38, 0, 5, 72.3, false},
    {"node-zrh-01", "Zurich", "Switzerland", true, "maintenance", 900, 500, 20, 0, 10, 98.0, true},
    {"node-nyc-01", "New York", "United States", true, "active", 1200, 600, 85, 9, 30, 93.6, true},
    {"node-lax-01", "Los Angeles", "United States", true, "active", 800, 350, 140, 5, 15, 84.2,
     false},
    {"node-chi-01", "Chicago", "United States", true, "active", 450, 220, 97, 2, 6, 69.5, false},
    {"node-tor-01", "Toronto", "Canada", true, "active", 700, 300, 92, 1, 10, 90.0, false},
    {"node-mex-01", "Mexico City", "Mexico", false, "inactive", 150, 60, 160, 0, 5, 60.0, false},
    {"node-sao-01", "Sao Paulo", "Brazil", true, "active", 300, 120, 190, 4, 4, 79.9, false},
    {"node-bue-01", "Buenos Aires", "Argentina", true, "active", 250, 90, 210, 1, 5, 83.0, false},
    {"node-tyo-01", "Tokyo", "Japan", true, "active", 3500, 1800, 230, 6, 40, 99.5, true},
    {"node-sel-01", "Seoul", "South Korea", true, "active", 1800, 900, 245, 3, 20, 97.0, true},
    {"node-sgp-01", "Singapore", "Singapore", true, "active", 1000, 500, 180, 8, 12, 94.4, true},
    {"node-hkg-01", "Hong Kong", "Hong Kong", true, "suspended", 600, 250, 200, 0, 10, 65.0, false},
    {"node-bom-01", "Mumbai", "India", true, "active", 200, 80, 150, 2, 5, 77.7, false},
    {"node-syd-01", "Sydney", "Australia", true, "active", 500, 200, 280, 1, 8, 92.1, false},
    {"node-jnb-01", "Johannesburg", "South Africa", true, "active", 180, 70, 170, 0, 5, 0, false},
    {"node-dxb-01", "Dubai", "United Arab Emirates", false, "active", 750, 350, 120, 0, 10, 89.5,
     true},
    {"node-ist-01", "Istanbul", "Turkey", true, "active", 350, 150, 60, 2, 6, 86.0, false},
}};

struct GeneratedCity {
    const char* code;
    const char* city;
    const char* country;
};

// generated_nodes repeats the length 8 in its own arithmetic, so a change here has to be made
// there too.
constexpr std::array<GeneratedCity, 8> kGeneratedCities{{
    {"par", "Paris", "France"},
    {"ber", "Berlin", "Germany"},
    {"osl", "Oslo", "Norway"},
    {"rom", "Rome", "Italy"},
    {"nyc", "New York", "United States"},
    {"tyo", "Tokyo", "Japan"},
    {"syd", "Sydney", "Australia"},
    {"lim", "Lima", "Peru"},
}};

// The prefix belongs to a range reserved for documentation, so no real host is meant. The last
// number runs from 1 to 254 and then repeats: index 0 gives 1, index 253 gives 254 and index 254
// gives 1 again. Endpoints are thus not unique in long lists.
std::string demo_endpoint(int index) {
    return "203.0.113." + std::to_string(index % 254 + 1) + ":51820";
}

ExitNode from_row(const DemoRow& row, int index) {
    ExitNode node;
    node.provider_id = row.id;
    node.city = row.city;
    node.country = row.country;
    node.online = row.online;
    node.status = row.status;
    node.speed_mbps = row.speed;
    node.upload_mbps = row.upload;
    node.latency_ms = row.latency;
    // The table's user count is a starting figure; provider_record takes the current count
    // separately.
    node.base_users = row.users;
    node.max_concurrent_users = row.max_users;
    node.reputation_score = row.reputation;
    node.accepts_dedicated = row.dedicated;
    node.endpoint = demo_endpoint(index);
    // Only the public half of the key pair is kept, so nothing here can answer as this peer.
    node.public_key = generate_wg_keypair().public_key;
    return node;
}

// Null counts as absent. Types must have been checked before, because get would quietly convert
// some wrong ones, such as 2.5 to the int 2.
template <typename T>
T field(const nlohmann::json& record, const char* key, T fallback) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return fallback;
    return it->get<T>();
}

// Absent and null keys pass, as field replaces them with defaults. Speeds, latency and reputation
// may be whole or fractional, but the user counts must be JSON integers, so 5.0 is refused there.
// Unknown keys are ignored.
void check_types(const nlohmann::json& record) {
    const std::pair<const char*, bool (nlohmann::json::*)() const noexcept> expected[] = {
        {"city", &nlohmann::json::is_string},
        {"country", &nlohmann::json::is_string},
        {"status", &nlohmann::json::is_string},
        {"online", &nlohmann::json::is_boolean},
        {"accepts_dedicated", &nlohmann::json::is_boolean},
        {"speed_mbps", &nlohmann::json::is_number},
        {"upload_mbps", &nlohmann::json::is_number},
        {"latency_ms", &nlohmann::json::is_number},
        {"reputation_score", &nlohmann::json::is_number},
        {"current_users", &nlohmann::json::is_number_integer},
        {"max_concurrent_users", &nlohmann::json::is_number_integer},
    };
    for (const auto& [key, test] : expected) {
        auto it = record.find(key);
        // Each table entry pairs a key with the json member function that tests its type, called
        // here through the pointer.
        if (it != record.end() && !it->is_null() && !((*it).*test)()) {
            throw std::invalid_argument(std::string("wrong type for ") + key);
        }
    }
}

// index is the record's place in the array and decides only its endpoint; parse_nodes adds it to
// error texts.
ExitNode from_record(const nlohmann::json& record, int index) {
    if (!record.is_object()) throw std::invalid_argument("not an object");
    auto id = record.find("provider_id");
    if (id == record.end() || !id->is_string() || id->get<std::string>().empty()) {
        throw std::invalid_argument("provider_id missing or not a non-empty string");
    }
    check_types(record);
    ExitNode node;
    node.provider_id = id->get<std::string>();
    node.city = field<std::string>(record, "city", "");
    node.country = field<std::string>(record, "country", "");
    // The defaults are cautious here: a record with nothing but a provider_id is listed, yet
    // node_available is false for it because it is offline and has no status.
    node.online = field<bool>(record, "online", false);
    node.status = field<std::string>(record, "status", "");
    node.speed_mbps = field<double>(record, "speed_mbps", 0);
    node.upload_mbps = field<double>(record, "upload_mbps", 0);
    node.latency_ms = field<double>(record, "latency_ms", 0);
    node.base_users = field<int>(record, "current_users", 0);
    node.max_concurrent_users = field<int>(record, "max_concurrent_users", 5);
    node.reputation_score = field<double>(record, "reputation_score", 100);
    node.accepts_dedicated = field<bool>(record, "accepts_dedicated", false);
    node.endpoint = demo_endpoint(index);
    node.public_key = generate_wg_keypair().public_key;
    return node;
}

}  // namespace

std::vector<ExitNode> demo_nodes() {
    std::vector<ExitNode> nodes;
    for (std::size_t i = 0; i < kDemo.size(); ++i) {
        nodes.push_back(from_row(kDemo[i], static_cast<int>(i)));
    }
    return nodes;
}

// Figures come from the index alone, so two runs give the same ids and numbers but different keys.
// Index 9 gives "node-ber-02" with speed 100 + 333 = 433, latency 5 + 117 = 122, 1 of 19 users and
// reputation 60 + 63 % 41 = 82. With at most 3 users and at least 10 places, no generated node
// starts out full.
std::vector<ExitNode> generated_nodes(int count) {
    std::vector<ExitNode> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const GeneratedCity& place = kGeneratedCities[static_cast<std::size_t>(i) % 8];
        char id[32];
        // The number grows by one after each round of 8 cities, which keeps ids unique. Two digits
        // are a minimum: index 792 gets 100.
        std::snprintf(id, sizeof id, "node-%s-%02d", place.code, i / 8 + 1);
        // row.id points into the local buffer, which is fine because from_row copies it within the
        // same pass of the loop.
        DemoRow row{id,
                    place.city,
                    place.country,
                    true,
                    "active",
                    100.0 + (i * 37) % 2900,
                    50.0 + (i * 23) % 1000,
                    5.0 + (i * 13) % 250,
                    i % 4,
                    10 + i % 20,
                    60.0 + (i * 7) % 41,
                    i % 3 == 0};
        nodes.push_back(from_row(row, i));
    }
    return nodes;
}

std::vector<ExitNode> parse_nodes(const nlohmann::json& records) {
    if (!records.is_array()) throw std::invalid_argument("expected a JSON array of records");
    std::vector<ExitNode> nodes;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < records.size(); ++i) {
        try {
            nodes.push_back(from_record(records[i], static_cast<int>(i)));
        } catch (const std::exception& e) {
            // Adds the position, counted from 0, to whatever went wrong, so that a long file can
            // be corrected.
            throw std::invalid_argument("record " + std::to_string(i) + ": " + e.what());
        }
        // insert reports false for an id seen before. Throwing drops the nodes read so far, so a
        // partial list does not reach the caller.
        if (!seen.insert(nodes.back().provider_id).second) {
            throw std::invalid_argument("record " + std::to_string(i) + ": repeated provider_id " +
                                        nodes.back().provider_id);
        }
    }
    return nodes;
}

// Uses the same keys that parse_nodes reads, so the output can serve as input again. Endpoint and
// public key are left out.
nlohmann::json provider_record(const ExitNode& node, int current_users) {
    return {{"provider_id", node.provider_id},
            {"city", node.city},
            {"country", node.country},
            {"online", node.online},
            {"status", node.status},
            {"speed_mbps", node.speed_mbps},
            {"upload_mbps", node.upload_mbps},
            {"latency_ms", node.latency_ms},
            {"current_users", current_users},
            {"max_concurrent_users", node.max_concurrent_users},
            {"reputation_score", node.reputation_score},
            {"accepts_dedicated", node.accepts_dedicated}};
}

// Compares the status exactly, so "Active" does not count. Free places are not considered: a full
// node is still available in this sense.
bool node_available(const ExitNode& node) {
    return node.online && node.status == "active";
}
