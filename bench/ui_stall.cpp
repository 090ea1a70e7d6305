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
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/klro_client.h"
#include "base/paths.h"
#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "support/test_control_plane.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/register_screen.h"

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

// The processor time the calling thread has used, in microseconds.
qint64 thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The longest gap between two ticks, and the most processor time the UI thread used within one
// gap. On a shared machine the first also holds the time the thread waited for a processor; the
// second is the part the client itself spent.
struct Stall {
    qint64 wall_ms = 0;
    qint64 busy_ms = 0;
};

// The largest gap between ticks of a 1 ms timer, from reset() on.
class StallMeter {
  public:
    StallMeter() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(1);
    }
    void reset() {
        worst_ = {};
        clock_.start();
        cpu_us_ = thread_cpu_us();
    }
    Stall worst() const { return worst_; }

  private:
    void tick() {
        const qint64 cpu_us = thread_cpu_us();
        worst_.wall_ms = std::max(worst_.wall_ms, clock_.restart());
        worst_.busy_ms = std::max(worst_.busy_ms, (cpu_us - cpu_us_) / 1000);
        cpu_us_ = cpu_us;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 cpu_us_ = 0;
    Stall worst_;
};

// Runs step, then turns the event loop until done holds (at most 60 s); the worst stall, or -1
// when done never held.
Stall measure(StallMeter& meter, const std::function<void()>& step,
              const std::function<bool()>& done) {
    meter.reset();
    step();
    QElapsedTimer limit;
    limit.start();
    // Waiting for events as the application's own loop does: a loop that never sleeps would
    // compete with the client's worker threads for the processor.
    while (!done() && limit.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A last turn, so a stall at the very end is counted.
    QCoreApplication::processEvents();
    return done() ? meter.worst() : Stall{-1, -1};
}

QString status_of(const KLROClient& client) {
    return client.main_screen()->main_st ? client.main_screen()->main_st->text() : QString();
}

void run(int nodes) {
    TestControlPlane plane;
    route_slow_plane(plane, nodes);
    ClientEnv env;
    env.planes = plane.config();
    env.tunnel.runner = std::make_shared<RecordingRunner>();
    env.tunnel.file_exists = [](const std::string& path) { return path == "/usr/bin/wg-quick"; };
    env.tunnel.temp_dir = temp_dir();
    env.arguments = {"kolra"};
    env.tray_support = false;
    auto* client = new KLROClient(std::move(env));
    StallMeter meter;
    const QString loaded = QString("%1 providers").arg(nodes);

    const Stall sign_in = measure(
        meter,
        [&] {
            client->login_screen()->e_user->setText("bench");
            client->login_screen()->e_pass->setText("pw");
            client->do_login();
        },
        [&] { return client->main_screen() && status_of(*client) == loaded; });
    const Stall refresh = measure(
        meter,
        [&] {
            client->main_screen()->main_st->setText("");
            client->load_providers();
        },
        [&] { return status_of(*client) == loaded; });
    const Stall connect = measure(
        meter,
        [&] {
            client->select_provider(0);
            client->connect_selected();
        },
        [&] { return client->connected(); });
    const Stall disconnect = measure(
        meter, [&] { client->disconnect(); },
        [&] { return !client->connected() && status_of(*client) == "Disconnected"; });
    const Stall quit = measure(
        meter, [&] { client->_quit_app(); }, [&] { return !client->root(); });
    std::printf("%7d nodes", nodes);
    const std::pair<const char*, Stall> steps[] = {{"sign-in", sign_in},
                                                   {"refresh", refresh},
                                                   {"connect", connect},
                                                   {"disconnect", disconnect},
                                                   {"quit", quit}};
    for (const auto& [name, stall] : steps) {
        std::printf("  %s %4lld/%lld ms", name, static_cast<long long>(stall.wall_ms),
                    static_cast<long long>(stall.busy_ms));
    }
    std::printf("\n");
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
    std::printf("Longest UI stall per step (wall/busy), control plane answering after %d ms\n",
                ANSWER_AFTER_MS);
    for (int nodes : sizes) run(nodes);
    return 0;
}
