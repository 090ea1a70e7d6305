/*
 * Applies the benchmark settings found in the environment to a client that has already been built.
 */
#include "app/bench_hook.h"

#include <QtGlobal>

#include <chrono>

#include "app/first_frame.h"
#include "app/klro_client.h"
#include "app/klro_client_testing.h"
#include "connection/refresh_timer.h"
#include "connection/session_controller.h"

void apply_bench_hook(KLROClient& client) {
    if (!qEnvironmentVariableIsSet("KOLRA_BENCH_REFRESH_MS")) return;
    if (client.root()) report_first_frame(client.root());
    bool number = false;
    const int period_ms = qEnvironmentVariableIntValue("KOLRA_BENCH_REFRESH_MS", &number);
    // Values such as 0, 20000 or text leave the period as it was, though the first frame is still
    // reported.
    if (number && period_ms >= 1 && period_ms <= 15000)
        session_of(client).refresh_timer().set_period(std::chrono::milliseconds(period_ms));
}
