// One search keystroke on the main screen with N exit nodes loaded: the filter runs and the
// list viewport is redrawn synchronously. Runs on the offscreen platform.

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <benchmark/benchmark.h>

#include "app/klro_client.h"
#include "base/paths.h"
#include "ui/main_screen.h"
#include "ui/provider_view.h"

namespace {

const char* const CITIES[] = {"Paris", "Berlin", "Madrid", "Oslo",   "Lima",
                              "Tokyo", "Austin", "Cairo",  "Dublin", "Quito"};
const char* const COUNTRIES[] = {"France", "Germany", "Spain", "Norway",  "Peru",
                                 "Japan",  "USA",     "Egypt", "Ireland", "Ecuador"};

std::vector<ProviderRecord> generated(int n) {
    std::vector<ProviderRecord> records;
    for (int i = 0; i < n; ++i) {
        ProviderRecord r;
        r.provider_id = "node-" + std::to_string(i);
        r.online = true;
        r.city = CITIES[i % 10];
        r.country = COUNTRIES[(i / 10) % 10];
        r.speed_mbps = (i * 37) % 2000;
        r.latency_ms = (i * 13) % 150;
        r.reputation_score = (i * 7) % 100;
        r.accepts_dedicated = i % 3 == 0;
        records.push_back(std::move(r));
    }
    return records;
}

void keystroke(benchmark::State& state) {
    ClientEnv env;
    env.planes = {};
    KLROClient client(env);
    client.token.set("bench");
    client.username = "bench";
    client.show_main();
    client.providers = generated(static_cast<int>(state.range(0)));
    client.apply_filter();
    QLineEdit* entry = client.main_screen()->search_entry;
    entry->setText("");
    QApplication::processEvents();
    bool typed = false;
    for (auto _ : state) {
        // Alternately types "a" and erases it: each is one keystroke.
        QTest::keyClick(entry, typed ? Qt::Key_Backspace : Qt::Key_A);
        client.main_screen()->list_canvas->viewport()->repaint();
        typed = !typed;
    }
    state.counters["shown"] = static_cast<double>(client.filtered_providers.size());
}

}  // namespace

BENCHMARK(keystroke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
