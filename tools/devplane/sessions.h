#pragma once

#include "tools/devplane/nodes.h"
#include "tools/devplane/provider_list.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using SteadyTime = std::chrono::steady_clock::time_point;
using Clock = std::function<SteadyTime()>;

struct SessionConfig {
    // A session that gets no heartbeat for this long ends.
    std::chrono::seconds ttl{120};
    // DNS servers written into every configuration; empty writes no DNS line.
    std::string dns;
    // Where the peer lists of locally run exit nodes are written.
    std::filesystem::path peers_dir;
};

// The exit nodes and every session granted on them. Each call first ends the sessions whose
// heartbeat is overdue or whose booked duration is over. Safe to use from several threads.
class Sessions {
  public:
    enum class Outcome { granted, unknown_node, offline, inactive, full, none_available };

    struct Grant {
        Outcome outcome;
        nlohmann::json record;
    };

    Sessions(std::vector<ExitNode> nodes, SessionConfig config, Clock clock);

    Grant request(const std::string& user, const std::string& provider_id, int hours);
    // Books the least loaded, then fastest answering, node that takes sessions and has room.
    Grant smart_connect(const std::string& user);

    // Ends one of the user's sessions; false when the user has no session with that id.
    bool end(const std::string& user, long long session_id);
    // Ends all of the user's live sessions and returns how many there were.
    int end_all(const std::string& user);

    // Keeps the user's live sessions alive; false when the user has none.
    bool heartbeat(const std::string& user);

    // {total_download, total_upload, total_sessions} over all of the user's sessions, and
    // "daily": the last 7 days by the calendar (UTC), oldest first, each
    // {date: "YYYY-MM-DD", download, upload, sessions} of the session time that fell on it and
    // the sessions that began on it.
    nlohmann::json stats(const std::string& user);

    // The provider records of all nodes with their live user counts, made once per change of
    // those counts and shared by every request that reads them. Its ETag names this server's run
    // and the change.
    std::shared_ptr<const ProviderList> provider_list();

    // Ends overdue sessions now.
    void sweep();

    // Writes the (empty) peer lists of locally run nodes so they exist from the start.
    void publish_peers();

  private:
    struct Session {
        long long id;
        std::string user;
        std::size_t node;
        int host;
        std::string client_public_key;
        int hours;
        SteadyTime started;
        SteadyTime last_beat;
        SteadyTime ended;
        bool live;
    };

    Outcome check_node(std::size_t node) const;
    Grant grant(const std::string& user, std::size_t node, int hours);
    int allocate_host();
    void end_session(Session& session, SteadyTime when);
    void sweep_locked();
    void publish_peers_of(std::size_t node) const;
    int current_users(std::size_t node) const;
    // The calendar time of a time on the clock.
    std::chrono::system_clock::time_point wall(SteadyTime when) const;

    mutable std::mutex mutex_;
    std::vector<ExitNode> nodes_;
    ProviderListWriter list_writer_;
    std::string run_id_;                        // tells this run's ETags from another's
    long long changes_ = 0;                     // of the live user counts
    std::shared_ptr<const ProviderList> list_;  // as of list_changes_
    long long list_changes_ = -1;
    std::vector<int> live_per_node_;
    std::map<std::string, std::size_t> node_index_;
    std::map<long long, Session> sessions_;
    std::set<long long> live_;
    std::set<int> hosts_in_use_;
    int next_host_ = 2;
    long long next_id_ = 1;
    SessionConfig config_;
    Clock clock_;
    std::chrono::system_clock::time_point wall_start_;
    SteadyTime steady_start_;
};

// The client address of a host number inside 10.66.0.0/16.
std::string tunnel_ip(int host);
