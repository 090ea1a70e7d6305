// The longest stall of the UI event loop through sign-in, a list refresh, connect, disconnect
// and quit, against a test control plane that answers every request after 2 s, with N generated
// exit nodes. A 1 ms timer records the largest gap between its ticks in each step. Runs on the
// offscreen platform with a recording tool runner; not a test.
//
//   QT_QPA_PLATFORM=offscreen build-release/kolra_bench_stall [nodes ...]

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/klro_client.h"
#include "base/paths.h"
#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "support/test_control_plane.h"

namespace {

constexpr int ANSWER_AFTER_MS = 2000;

std::string node_list(int n) {
    const char* const cities[] = {"Paris", "Berlin", "Madrid", "Oslo", "Lima"};
    json list = json::array();
    for (int i = 0; i < n; ++i) {
        list.push_back({{"provider_id", "node-" + std::to_string(i)},
                        {"online", true},
                        {"status", "active"},
                        {"city", cities[i % 5]},
                        {"country", "Land " + std::to_string(i % 50)},
                        {"speed_mbps", (i * 37) % 2000},
                        {"latency_ms", (i * 13) % 150},
                        {"current_users", i % 20},
                        {"max_concurrent_users", 50},
                        {"reputation_score", (i * 7) % 100},
                        {"accepts_dedicated", i % 3 == 0}});
    }
    return list.dump();
}

void route_slow_plane(TestControlPlane& plane, int nodes) {
    const json session = {
        {"session_id", "s-1"},
        {"provider_id", "node-0"},
        {"client_tunnel_ip", "10.66.0.2"},
        {"wg_config", "[Interface]\nPrivateKey = c2VjcmV0LWtleQ==\nAddress = 10.66.0.2/32\n"}};
    const auto slow = [](std::string body) {
        return TestControlPlane::Reply{200, std::move(body), ANSWER_AFTER_MS};
    };
    plane.route("POST", "/api/auth/login", slow(R"({"token":"tok-1"})"));
    plane.route("POST", "/api/sessions/disconnect-all", slow("{}"));
    plane.route("GET", "/api/providers", slow(node_list(nodes)));
    plane.route("GET", "/api/user/stats", slow(R"({"total_sessions":3})"));
    plane.route("POST", "/api/sessions/request", slow(session.dump()));
    plane.route("POST", "/api/sessions/s-1/disconnect", slow("{}"));
    plane.route("POST", "/api/user/heartbeat", slow("{}"));
}

// The largest gap between ticks of a 1 ms timer, from reset() on.
class StallMeter {
  public:
    StallMeter() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(1);
    }
    void reset() {
        worst_ = 0;
        clock_.start();
    }
    qint64 worst_ms() const { return worst_; }

  private:
    void tick() { worst_ = std::max(worst_, clock_.restart()); }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worst_ = 0;
};

// Runs step, then turns the event loop until done holds (at most 60 s); the worst stall.
qint64 measure(StallMeter& meter, const std::function<void()>& step,
               const std::function<bool()>& done) {
    meter.reset();
    step();
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A last turn, so a stall at the very end is counted.
    QCoreApplication::processEvents();
    return done() ? meter.worst_ms() : -1;
}

QString status_of(const KLROClient& client) {
    return client.main_st ? client.main_st->text() : QString();
}

void run(int nodes) {
    TestControlPlane plane;
    route_slow_plane(plane, nodes);
    ClientEnv env;
    env.planes = plane.config();
    env.tunnel.runner = std::make_shared<RecordingRunner>();
    env.tunnel.file_exists = [](const std::string&) { return false; };
    env.tunnel.temp_dir = temp_dir();
    env.arguments = {"kolra"};
    env.tray_support = false;
    auto* client = new KLROClient(std::move(env));
    client->wg_path = "/usr/bin/wg-quick";
    StallMeter meter;
    const QString loaded = QString("%1 providers").arg(nodes);

    const qint64 sign_in = measure(
        meter,
        [&] {
            client->login_screen()->e_user->setText("bench");
            client->login_screen()->e_pass->setText("pw");
            client->do_login();
        },
        [&] { return client->main_shown && status_of(*client) == loaded; });
    const qint64 refresh = measure(
        meter,
        [&] {
            client->main_st->setText("");
            client->load_providers();
        },
        [&] { return status_of(*client) == loaded; });
    const qint64 connect = measure(
        meter,
        [&] {
            client->select_provider(0);
            client->connect_selected();
        },
        [&] { return client->connected.load(); });
    const qint64 disconnect = measure(
        meter, [&] { client->disconnect(); },
        [&] { return !client->connected && status_of(*client) == "Disconnected"; });
    const qint64 quit = measure(
        meter, [&] { client->_quit_app(); }, [&] { return client->root.isNull(); });
    std::printf(
        "%7d nodes  sign-in %5lld ms  refresh %5lld ms  connect %5lld ms  "
        "disconnect %5lld ms  quit %5lld ms\n",
        nodes, static_cast<long long>(sign_in), static_cast<long long>(refresh),
        static_cast<long long>(connect), static_cast<long long>(disconnect),
        static_cast<long long>(quit));
    std::fflush(stdout);
    delete client;
}

}  // namespace

int main(int argc, char** argv) {
    TempEnv temp_env;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    std::printf("Longest UI stall per step, control plane answering after %d ms\n",
                ANSWER_AFTER_MS);
    for (int nodes : sizes) run(nodes);
    return 0;
}
