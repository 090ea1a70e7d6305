// One search keystroke on the main screen with N exit nodes loaded: the filter runs and the
// list viewport is redrawn synchronously. Runs on the offscreen platform.

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <benchmark/benchmark.h>

#include "app/klro_client.h"
#include "base/paths.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/provider_list_view.h"

namespace {

const char* const CITIES[] = {"Paris", "Berlin", "Madrid", "Oslo",   "Lima",
                              "Tokyo", "Austin", "Cairo",  "Dublin", "Quito"};
const char* const COUNTRIES[] = {"France", "Germany", "Spain", "Norway",  "Peru",
                                 "Japan",  "USA",     "Egypt", "Ireland", "Ecuador"};

// n exit nodes as the control plane sends them.
std::string generated(int n) {
    // Each value follows from the index alone, so runs of the same size get the same list. Cities
    // change with every node and countries with every tenth: node-23 is in Oslo, Spain, with 851
    // Mbps, 149 ms, a score of 61 and no dedicated use.
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        list.push_back({{"provider_id", "node-" + std::to_string(i)},
                        {"online", true},
                        {"status", "active"},
                        {"city", CITIES[i % 10]},
                        {"country", COUNTRIES[(i / 10) % 10]},
                        {"speed_mbps", (i * 37) % 2000},
                        {"latency_ms", (i * 13) % 150},
                        {"reputation_score", (i * 7) % 100},
                        {"accepts_dedicated", i % 3 == 0}});
    }
    return list.dump();
}

// A control plane inside the process: every sign-in is granted and the list holds n generated
// exit nodes; nothing else is answered.
class GeneratedPlane : public ControlPlane {
  public:
    // The list is turned into text once, here, so that a request only hands it over.
    explicit GeneratedPlane(int n) : list_(generated(n)) {}

    ApiReply login(const std::string&, const std::string&) override {
        return {200, R"({"token":"bench"})"};
    }
    ApiReply register_account(const std::string&, const std::string&, const std::string&) override {
        return refused();
    }
    // The body goes through the reader, its size first and then all bytes in one piece; the
    // returned reply therefore carries only the status.
    StreamedReply providers(const BodyReader& reader, const std::string&) override {
        reader.start(static_cast<long long>(list_.size()));
        reader.take(list_.data(), list_.size());
        return {200, {}};
    }
    ApiReply user_stats(const std::string&) override { return refused(); }
    ApiReply heartbeat(const std::string&) override { return refused(); }
    ApiReply request_session(const std::string&, const std::string&) override { return refused(); }
    ApiReply quick_connect(const std::string&) override { return refused(); }
    ApiReply end_session(const std::string&, const std::string&) override { return refused(); }
    void end_all_sessions(const std::string&) override {}

  private:
    static ApiReply refused() { return {404, "{}"}; }
    std::string list_;
};

// Only the loop over state is timed. The client, the sign-in and the loading of the list come
// before it and do not count.
void keystroke(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    ClientEnv env;
    env.control_plane = std::make_shared<GeneratedPlane>(nodes);
    KLROClient client(env);
    client.login_screen()->e_user->setText("bench");
    client.login_screen()->e_pass->setText("pw");
    client.do_login();
    // The sign-in and the list are completed through the event loop, so events are processed until
    // the main screen exists and all nodes have passed the empty filter. There is no time limit.
    while (!client.main_screen() || client.filtered_providers().size() != size_t(nodes))
        QApplication::processEvents();
    QLineEdit* entry = client.main_screen()->search_entry;
    // The entry must start empty to match typed = false, and events still waiting are handled now
    // rather than inside the first timed round.
    entry->setText("");
    QApplication::processEvents();
    bool typed = false;
    for (auto _ : state) {
        // Alternately types "a" and erases it: each is one keystroke.
        QTest::keyClick(entry, typed ? Qt::Key_Backspace : Qt::Key_A);
        // repaint draws before it returns, whereas update would only queue the drawing and leave
        // it out of the measured time.
        client.main_screen()->list_canvas->viewport()->repaint();
        typed = !typed;
    }
    // Taken after the last keystroke, so it depends on whether that one typed the letter or erased
    // it.
    state.counters["shown"] = static_cast<double>(client.filtered_providers().size());
}

}  // namespace

// Each Arg is a run of its own and arrives as state.range(0).
BENCHMARK(keystroke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Qt chooses its platform while QApplication is constructed, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    // Temporary files go to a directory of this run, which QTemporaryDir removes at the end of
    // main.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The benchmarks create widgets, so they must run while app exists.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
