#include "app/bench_hook.h"

#include <QtGlobal>

#include "app/first_frame.h"
#include "app/klro_client.h"

void apply_bench_hook(KLROClient& client) {
    if (!qEnvironmentVariableIsSet("KOLRA_BENCH_REFRESH_MS")) return;
    if (client.root) report_first_frame(client.root);
    bool number = false;
    const int period_ms = qEnvironmentVariableIntValue("KOLRA_BENCH_REFRESH_MS", &number);
    if (number && period_ms >= 1 && period_ms <= 15000) client.refresh_period_ms = period_ms;
}
