/*
 * Fetches usage figures for the held token on a worker and keeps the last ones received; a reply
 * without figures leaves the earlier ones in place.
 */
#include "connection/usage_figures.h"

#include "connection/list_loads.h"
#include "connection/token_holder.h"
#include "connection/workers.h"

UsageFigures::UsageFigures(Workers& workers, std::function<std::shared_ptr<ControlPlane>()> plane,
                           const TokenHolder& token)
    : workers_(workers), plane_(std::move(plane)), token_(token) {}

void UsageFigures::load() {
    const auto held = token_.get();
    if (!held) return;
    workers_.run<StatsFetch>({
        [held, plane = plane_()] { return fetch_stats(*plane, *held); },
        [this](StatsFetch& fetched) {
            if (fetched.expired) emit expired();
            if (!fetched.stats) return;
            stats_ = std::move(fetched.stats);
            emit changed(*stats_);
        },
        [this, held] { return token_.get() != held; },
    });
}
