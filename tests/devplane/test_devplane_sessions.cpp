// Session lifetimes and usage figures of the control plane's core, on an injected clock.
#include "tools/devplane/api.h"

#include <QTemporaryDir>

#include <QTest>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// Builds an online, active node whose upload is half its download speed: node("n1", 100) has 100
// down and 50 up. The limit of ten users leaves room for the one session a test books.
ExitNode node(const std::string& id, double speed) {
    ExitNode n;
    n.provider_id = id;
    n.online = true;
    n.status = "active";
    n.speed_mbps = speed;
    n.upload_mbps = speed / 2;
    n.max_concurrent_users = 10;
    n.endpoint = "203.0.113.9:51820";
    n.public_key = "hLIIbkxAc/RMXoYxLnXNYXQ0r/+epYmTeF+VRTIYtmM=";
    return n;
}

// Reads the count out of the published provider list. Index 0 has to be n1, the node that kRequest
// books, so n1 stays first in the Fixture's list.
int users_of_first(DevPlane& plane) {
    return nlohmann::json::parse(plane.sessions().provider_list()->json())[0]["current_users"];
}

// A DevPlane whose clock only moves when the test says so.
struct Fixture {
    // Declared before plane because members are initialised in order and the plane's clock reads
    // it. The start at 1000 h keeps the clock well away from zero.
    SteadyTime now = SteadyTime() + 1000h;
    // Has to stand before plane too: its path goes into the plane's configuration, and destruction
    // in reverse order removes the directory only after the plane is gone.
    QTemporaryDir dir;
    // Sessions get a ttl of 10 s. The clock lambda holds this Fixture's address, so a Fixture has
    // to stay where it was built.
    DevPlane plane{{node("n1", 100), node("n2", 1000)},
                   SessionConfig{10s, "", dir.filePath("peers").toStdString()},
                   [this] { return now; }};

    // Registers through the same entry point as a client and returns the issued token. An answer
    // without a token string makes get() throw, which ends the test at the sign-up.
    std::string sign_up(const std::string& name) {
        ApiRequest request{
            "POST", "/api/auth/register", "",
            nlohmann::json{{"username", name}, {"email", name + "@example.org"}, {"password", "pw"}}
                .dump()};
        return plane.handle(request).body["token"].get<std::string>();
    }
    // Returns the status alone; a test that needs the reply's body calls plane.handle() itself.
    int call(const std::string& path, const std::string& token, const std::string& body = "") {
        return plane.handle({"POST", path, "Bearer " + token, body}).status;
    }
    nlohmann::json stats(const std::string& token) {
        return plane.handle({"GET", "/api/user/stats", "Bearer " + token, ""}).body;
    }
};

// One hour is 3600 s against a ttl of 10 s, so in a test that lasts seconds the booked time is
// never what ends the session.
const std::string kRequest = R"({"provider_id":"n1","duration_hours":1})";

}  // namespace

class TestDevplaneSessions : public QObject {
    Q_OBJECT

  private slots:
    void heartbeats_keep_a_session_alive();
    void silence_ends_a_session_after_the_ttl();
    void booked_duration_ends_a_session();
    void usage_grows_with_session_time_and_stops_at_the_end();
    void usage_by_day_comes_from_the_same_session_time();
};

// The five beats cover 45 s, more than four times the ttl. They succeed only if each one restarts
// the count of silent time.
void TestDevplaneSessions::heartbeats_keep_a_session_alive() {
    Fixture f;
    std::string token = f.sign_up("ann");
    QCOMPARE(f.call("/api/sessions/request", token, kRequest), 200);
    for (int i = 0; i < 5; ++i) {
        f.now += 9s;
        QCOMPARE(f.call("/api/user/heartbeat", token), 200);
    }
}

// Pins the edge of the ttl: a session silent for 9 s lives, one silent for 10 s is over. sweep()
// is called after each step so that the count read next belongs to the new time.
void TestDevplaneSessions::silence_ends_a_session_after_the_ttl() {
    Fixture f;
    std::string token = f.sign_up("ann");
    QCOMPARE(f.call("/api/sessions/request", token, kRequest), 200);
    f.now += 9s;
    f.plane.sessions().sweep();
    QCOMPARE(users_of_first(f.plane), 1);
    // This makes exactly 10 s of silence, so reaching the ttl is already enough to end the
    // session.
    f.now += 1s;
    f.plane.sessions().sweep();
    QCOMPARE(users_of_first(f.plane), 0);
    // A late heartbeat is refused and does not bring the ended session back.
    QCOMPARE(f.call("/api/user/heartbeat", token), 401);
}

void TestDevplaneSessions::booked_duration_ends_a_session() {
    Fixture f;
    std::string token = f.sign_up("ann");
    QCOMPARE(f.call("/api/sessions/request", token, kRequest), 200);
    for (int i = 0; i < 359; ++i) {
        // Each step stays 1 ms under the ttl, so the beat still finds a live session. 359 steps of
        // 9.999 s come to 3589.641 s of the booked 3600 s.
        f.now += 10s - 1ms;
        QCOMPARE(f.call("/api/user/heartbeat", token), 200);
    }
    f.now = SteadyTime() + 1001h;
    QCOMPARE(f.call("/api/user/heartbeat", token), 401);
}

void TestDevplaneSessions::usage_grows_with_session_time_and_stops_at_the_end() {
    Fixture f;
    std::string token = f.sign_up("ann");
    // Sent without call() because the session id in the reply is needed for the disconnect below.
    auto grant = f.plane.handle({"POST", "/api/sessions/request", "Bearer " + token, kRequest});
    f.now += 5s;
    auto early = f.stats(token);
    // Brings the session to 9.999 s without a single heartbeat, the last millisecond before the
    // ttl would end it.
    f.now += 5s - 1ms;
    auto later = f.stats(token);
    QVERIFY(early["total_download"].get<double>() > 0);
    QVERIFY(later["total_download"].get<double>() > early["total_download"].get<double>());
    QVERIFY(later["total_upload"].get<double>() > early["total_upload"].get<double>());
    QCOMPARE(f.call("/api/sessions/" + grant.body["session_id"].dump() + "/disconnect", token),
             200);
    // Taken right after the disconnect, as the reference for the reading an hour later.
    auto ended = f.stats(token);
    f.now += 1h;
    // Compares the whole reply, so growth in any figure after the end fails here, not only in the
    // totals.
    QVERIFY(f.stats(token) == ended);
    QCOMPARE(ended["total_sessions"].get<int>(), 1);
}

// The week's figures add up to the totals: each session's time falls on its days, and it counts
// on the day it began, today's last.
void TestDevplaneSessions::usage_by_day_comes_from_the_same_session_time() {
    Fixture f;
    std::string token = f.sign_up("ann");
    QCOMPARE(f.call("/api/sessions/request", token, kRequest), 200);
    f.now += 30s;
    // week below is a reference into this object, which therefore has to be a named variable that
    // outlives it.
    const auto stats = f.stats(token);
    const auto& week = stats["daily"];
    QCOMPARE(week.size(), std::size_t(7));
    double down = 0;
    double up = 0;
    long long sessions = 0;
    for (const auto& day : week) {
        down += day["download"].get<double>();
        up += day["upload"].get<double>();
        sessions += day["sessions"].get<long long>();
    }
    QVERIFY(stats["total_download"].get<double>() > 0);
    // The sum of the daily doubles may differ from the total by rounding, so a difference below 1
    // passes.
    QVERIFY(std::abs(down - stats["total_download"].get<double>()) < 1);
    QVERIFY(std::abs(up - stats["total_upload"].get<double>()) < 1);
    QCOMPARE(sessions, 1LL);
    // With the sum of 1 checked above, this places the session on the newest day and leaves
    // nothing over for the six before it.
    QCOMPARE(week.back()["sessions"].get<int>(), 1);
}

QTEST_GUILESS_MAIN(TestDevplaneSessions)
#include "test_devplane_sessions.moc"
