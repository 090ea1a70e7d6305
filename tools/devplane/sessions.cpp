/*
 * Books sessions on a fixed set of exit nodes, gives each a tunnel address and key pair, and
 * derives usage figures from how long sessions ran. Public calls take the mutex, and the private
 * helpers that touch session state expect it to be held already. Ended sessions leave live_ but
 * stay in sessions_, which the usage figures are read from. Starting or ending a session adjusts
 * the node's live count, advances changes_ so that the next provider_list() builds a new text, and
 * rewrites the peer file of a local_peer node.
 */
#include "tools/devplane/sessions.h"

#include "tools/devplane/peers.h"
#include "tools/devplane/wg_config.h"
#include "tools/devplane/wg_keys.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>

namespace {

constexpr int kFirstHost = 2;
constexpr int kLastHost = 65534;
// Share of a node's line rate that a session is taken to use, for the usage figures.
constexpr double kDownloadShare = 0.02;
constexpr double kUploadShare = 0.01;
// Bytes in a megabit: 1,000,000 / 8. A 100 Mbit/s node at a share of 0.02 counts 250,000 bytes for
// each second of a session.
constexpr double kBytesPerMbit = 125000.0;

double seconds_between(SteadyTime from, SteadyTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// A latency of zero or less ranks last, so such a node loses a tie on load to one with a positive
// figure.
double latency_rank(const ExitNode& node) {
    return node.latency_ms > 0 ? node.latency_ms : std::numeric_limits<double>::infinity();
}

constexpr std::size_t kDays = 7;
constexpr std::int64_t kSecondsPerDay = 86400;

using WallTime = std::chrono::system_clock::time_point;

// The week the usage figures cover: kDays calendar days (UTC) ending with today's, as day
// numbers since 1970-01-01.
struct UsageWeek {
    std::int64_t first = 0;
    std::size_t days = kDays;
};

struct UsageDayFigures {
    double download = 0;
    double upload = 0;
    long long sessions = 0;
};

double unix_seconds(WallTime at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Second 86399 falls on day 0 and second 86400 on day 1; floor keeps times before 1970 on the
// right day too.
std::int64_t day_of(WallTime at) {
    return static_cast<std::int64_t>(std::floor(unix_seconds(at) / kSecondsPerDay));
}

// Today counts as one of the seven, hence the + 1: on day 20000 the week runs from 19994 to 20000.
UsageWeek usage_week(WallTime now) {
    return {day_of(now) - static_cast<std::int64_t>(kDays) + 1, kDays};
}

std::string day_text(std::int64_t day) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Spreads a session's time from start to end over the days of the week it falls on, at the
// session's rates; the session counts on the day it began.
void add_to_days(const UsageWeek& week, WallTime start, WallTime end, double down_rate,
                 double up_rate, std::vector<UsageDayFigures>& days) {
    const double from = unix_seconds(start);
    const double to = unix_seconds(end);
    for (std::size_t i = 0; i < week.days; ++i) {
        const double day_start =
            static_cast<double>((week.first + static_cast<std::int64_t>(i)) * kSecondsPerDay);
        // A session from 23:00 to 01:00 gives 3600 seconds to each of the two days. For a day it
        // does not touch, the difference is zero or negative and is skipped.
        const double overlap = std::min(to, day_start + kSecondsPerDay) - std::max(from, day_start);
        if (overlap > 0) {
            days[i].download += overlap * down_rate;
            days[i].upload += overlap * up_rate;
        }
    }
    // A session that began before the week still adds its bytes above but raises no day's count.
    const std::int64_t began = day_of(start);
    if (began >= week.first && began < week.first + static_cast<std::int64_t>(week.days))
        ++days[static_cast<std::size_t>(began - week.first)].sessions;
}

std::string random_run_id() {
    std::random_device random;
    char id[17];
    // Two 32-bit values make 16 hex digits, which with the terminator fill the buffer exactly.
    std::snprintf(id, sizeof id, "%08x%08x", random(), random());
    return id;
}

}  // namespace

std::string tunnel_ip(int host) {
    return "10.66." + std::to_string(host / 256) + "." + std::to_string(host % 256);
}

// The initializers depend on the order in which the header declares the members: list_writer_ and
// live_per_node_ read nodes_, since the parameter has been moved from, and steady_start_ calls
// clock_. The two start times are taken together so that wall() can convert between the clocks.
Sessions::Sessions(std::vector<ExitNode> nodes, SessionConfig config, Clock clock)
    : nodes_(std::move(nodes)),
      list_writer_(nodes_),
      run_id_(random_run_id()),
      live_per_node_(nodes_.size(), 0),
      config_(std::move(config)),
      clock_(std::move(clock)),
      wall_start_(std::chrono::system_clock::now()),
      steady_start_(clock_()) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) node_index_[nodes_[i].provider_id] = i;
}

Sessions::Grant Sessions::request(const std::string& user, const std::string& provider_id,
                                  int hours) {
    std::lock_guard lock(mutex_);
    sweep_locked();
    auto it = node_index_.find(provider_id);
    if (it == node_index_.end()) return {Outcome::unknown_node, {}};
    Outcome state = check_node(it->second);
    if (state != Outcome::granted) return {state, {}};
    return grant(user, it->second, hours);
}

Sessions::Grant Sessions::smart_connect(const std::string& user) {
    std::lock_guard lock(mutex_);
    sweep_locked();
    std::optional<std::size_t> best;
    double best_load = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (check_node(i) != Outcome::granted) continue;
        // Base users count towards the load: 30 of 100 (0.3) beats 10 of 20 (0.5). With no users
        // and a maximum of 0, check_node has already reported the node full, so 0 / 0 does not
        // arise here.
        double load = static_cast<double>(current_users(i)) / nodes_[i].max_concurrent_users;
        if (!best || load < best_load ||
            (load == best_load && latency_rank(nodes_[i]) < latency_rank(nodes_[*best]))) {
            best = i;
            best_load = load;
        }
    }
    if (!best) return {Outcome::none_available, {}};
    return grant(user, *best, 1);
}

bool Sessions::end(const std::string& user, long long session_id) {
    std::lock_guard lock(mutex_);
    sweep_locked();
    auto it = sessions_.find(session_id);
    // Another user's session gets the same answer as an unknown id. One that has already ended
    // still returns true, so ending it twice is harmless.
    if (it == sessions_.end() || it->second.user != user) return false;
    if (it->second.live) end_session(it->second, clock_());
    return true;
}

int Sessions::end_all(const std::string& user) {
    std::lock_guard lock(mutex_);
    sweep_locked();
    SteadyTime now = clock_();
    int ended = 0;
    // Iterates over a copy because end_session erases from live_.
    for (long long id : std::set<long long>(live_)) {
        Session& session = sessions_.at(id);
        if (session.user != user) continue;
        end_session(session, now);
        ++ended;
    }
    return ended;
}

bool Sessions::heartbeat(const std::string& user) {
    std::lock_guard lock(mutex_);
    // Sweeping before the beat is recorded means a late heartbeat cannot revive an overdue
    // session.
    sweep_locked();
    SteadyTime now = clock_();
    bool any = false;
    for (long long id : live_) {
        Session& session = sessions_.at(id);
        if (session.user != user) continue;
        session.last_beat = now;
        any = true;
    }
    return any;
}

nlohmann::json Sessions::stats(const std::string& user) {
    std::lock_guard lock(mutex_);
    sweep_locked();
    const SteadyTime now = clock_();
    const UsageWeek week = usage_week(wall(now));
    std::vector<UsageDayFigures> days(week.days);
    double down = 0;
    double up = 0;
    long long count = 0;
    for (const auto& [id, session] : sessions_) {
        if (session.user != user) continue;
        const ExitNode& node = nodes_[session.node];
        const double down_rate = node.speed_mbps * kBytesPerMbit * kDownloadShare;
        const double up_rate = node.upload_mbps * kBytesPerMbit * kUploadShare;
        // A live session is measured up to now, so its figures grow from call to call.
        const SteadyTime end = session.live ? now : session.ended;
        const double seconds = seconds_between(session.started, end);
        down += seconds * down_rate;
        up += seconds * up_rate;
        ++count;
        add_to_days(week, wall(session.started), wall(end), down_rate, up_rate, days);
    }
    nlohmann::json daily = nlohmann::json::array();
    for (std::size_t i = 0; i < days.size(); ++i) {
        daily.push_back({{"date", day_text(week.first + i)},
                         {"download", static_cast<long long>(std::llround(days[i].download))},
                         {"upload", static_cast<long long>(std::llround(days[i].upload))},
                         {"sessions", days[i].sessions}});
    }
    return {{"total_download", static_cast<long long>(std::llround(down))},
            {"total_upload", static_cast<long long>(std::llround(up))},
            {"total_sessions", count},
            {"daily", daily}};
}

std::shared_ptr<const ProviderList> Sessions::provider_list() {
    std::lock_guard lock(mutex_);
    sweep_locked();
    // list_changes_ starts at -1 and changes_ at 0, so the first call always builds. Replacing
    // list_ leaves requests that still hold the older text unaffected, as they share ownership of
    // it.
    if (list_changes_ != changes_) {
        list_ = std::make_shared<const ProviderList>(
            list_writer_.write([this](std::size_t node) { return current_users(node); }),
            "W/\"" + run_id_ + "-" + std::to_string(changes_) + "\"");
        list_changes_ = changes_;
    }
    return list_;
}

void Sessions::sweep() {
    std::lock_guard lock(mutex_);
    sweep_locked();
}

void Sessions::publish_peers() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].local_peer) publish_peers_of(i);
    }
}

Sessions::Outcome Sessions::check_node(std::size_t node) const {
    const ExitNode& n = nodes_[node];
    if (!n.online) return Outcome::offline;
    if (n.status != "active") return Outcome::inactive;
    // Uses >= because this asks whether one more user fits: with a maximum of 50, the fiftieth is
    // admitted and the next is not.
    if (current_users(node) >= n.max_concurrent_users) return Outcome::full;
    return Outcome::granted;
}

// Expects check_node to have passed for this node. The address is taken first, so running out of
// them returns before any session state changes. The private key goes only into the returned
// configuration; the stored session keeps just the public key, which the peer file needs.
Sessions::Grant Sessions::grant(const std::string& user, std::size_t node, int hours) {
    int host = allocate_host();
    if (host == 0) return {Outcome::full, {}};
    const ExitNode& n = nodes_[node];
    WgKeyPair keys = generate_wg_keypair();
    SteadyTime now = clock_();
    Session session{next_id_++, user, node, host, keys.public_key, hours, now, now, now, true};
    std::string address = tunnel_ip(host);
    std::string config = build_wg_config(
        {keys.private_key, address + "/32", config_.dns, n.public_key, n.endpoint, n.allowed_ips});
    sessions_.emplace(session.id, session);
    live_.insert(session.id);
    ++live_per_node_[node];
    ++changes_;
    if (n.local_peer) publish_peers_of(node);
    return {Outcome::granted,
            {{"session_id", session.id},
             {"provider_id", n.provider_id},
             {"city", n.city},
             {"country", n.country},
             {"client_tunnel_ip", address},
             {"wg_config", config},
             {"duration_hours", hours},
             {"status", "active"}}};
}

// Continues from the last number handed out and wraps from 65534 to 2, so a freed address is not
// reused until the search comes round to it. One call tries each number at most once; 0, which is
// outside the range, means that all are taken.
int Sessions::allocate_host() {
    for (int tries = 0; tries <= kLastHost - kFirstHost; ++tries) {
        int host = next_host_;
        next_host_ = host == kLastHost ? kFirstHost : host + 1;
        if (hosts_in_use_.insert(host).second) return host;
    }
    return 0;
}

// Expects a live session that is an entry of sessions_, since a second call would lower the node's
// count twice. The id leaves live_ before the peer file is rewritten, because publish_peers_of
// lists whatever live_ holds.
void Sessions::end_session(Session& session, SteadyTime when) {
    session.live = false;
    session.ended = when;
    live_.erase(session.id);
    hosts_in_use_.erase(session.host);
    --live_per_node_[session.node];
    ++changes_;
    if (nodes_[session.node].local_peer) publish_peers_of(session.node);
}

// Sessions end at the moment they fell due, not when the sweep notices, so usage does not depend
// on how often calls arrive. With a ttl of 120 s, a last beat at second 100 and a sweep at second
// 400, the session ends at second 220. The loop runs over a copy because end_session erases from
// live_.
void Sessions::sweep_locked() {
    SteadyTime now = clock_();
    for (long long id : std::set<long long>(live_)) {
        Session& session = sessions_.at(id);
        SteadyTime booked_end = session.started + std::chrono::hours(session.hours);
        if (now - session.last_beat >= config_.ttl) {
            end_session(session, session.last_beat + config_.ttl);
        } else if (now >= booked_end) {
            end_session(session, booked_end);
        }
    }
}

// Rebuilds the whole list from live_, in order of session id; a node without live sessions gets an
// empty array.
void Sessions::publish_peers_of(std::size_t node) const {
    std::vector<PeerEntry> peers;
    for (long long id : live_) {
        const Session& session = sessions_.at(id);
        if (session.node == node) {
            peers.push_back({session.client_public_key, tunnel_ip(session.host) + "/32"});
        }
    }
    write_peers_file(config_.peers_dir, nodes_[node].provider_id, peers);
}

// Measures from the paired start times, so adjusting the system clock during a run does not move
// or stretch recorded sessions.
std::chrono::system_clock::time_point Sessions::wall(SteadyTime when) const {
    return wall_start_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(when - steady_start_);
}

int Sessions::current_users(std::size_t node) const {
    return nodes_[node].base_users + live_per_node_[node];
}
