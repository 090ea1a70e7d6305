#include "base/debug_log.h"
#include "connection/failure_reason.h"
#include "connection/session_controller.h"
#include "controlplane/control_plane.h"

namespace {

// The account's usage figures, or nothing when they cannot be had. Blocks; for worker threads.
std::optional<UsageStats> fetch_stats(ControlPlane& plane, const std::string& token) {
    ApiReply reply;
    try {
        reply = plane.user_stats(token);
    } catch (const ApiError&) {
        return std::nullopt;
    }
    const auto body = parse_body(reply.body);
    if (reply.status != 200 || !body || !body->is_object()) return std::nullopt;
    return read_stats(*body);
}

std::string load_failure_reason(const ProviderLoad& load) {
    if (!load.transport_failure) return reply_failure_reason(200);
    if (load.transport_failure->kind == ApiFailure::TooLarge)
        return "The exit-node list is too large to load.";
    return request_failure_reason(*load.transport_failure);
}

void log_loaded(const ProviderLoad& load, size_t kept) {
    if (load.unchanged) {
        log_debug("List unchanged, Online+Active: " + std::to_string(kept));
    } else {
        log_debug("Total from API: " + std::to_string(load.total) +
                  ", Online+Active: " + std::to_string(kept));
    }
}

}  // namespace

void SessionController::load_providers(const QString& search, const QString& mode,
                                       std::function<void()> after) {
    const std::optional<std::string> asked_with = token.get();
    ++loads_in_flight_;
    // A 304 says that the list of the ETag is still current: its rows are shown again.
    run<ProviderListUpdate>({
        [search, mode, plane = plane(), held = held_list_] {
            ProviderListUpdate update{fetch_providers(*plane, held.etag), {}, {}, search, mode};
            if (update.load.failure.empty()) {
                update.all =
                    update.load.unchanged ? held.rows : ProviderRows(std::move(update.load.kept));
                update.shown = filtered_view(update.all, search, mode);
            }
            return update;
        },
        [this, after = std::move(after)](ProviderListUpdate& update) {
            --loads_in_flight_;
            ProviderLoad& load = update.load;
            if (load.failure.empty()) {
                std::swap(providers, update.all);
                held_list_ = {load.etag.empty() ? ProviderRows() : providers, load.etag};
                log_loaded(load, providers.size());
                emit providersLoaded(update);
            } else {
                emit providerLoadFailed(load.failure, load.failed_step, load_failure_reason(load));
            }
            // The lists replaced are freed on a worker thread.
            spawn([old = std::move(update)] {});
            if (after) after();
        },
        [this, asked_with] { return token.get() != asked_with; },
        [](ProviderListUpdate&) {},
        [this] { --loads_in_flight_; },
    });
}

void SessionController::load_user_stats() {
    const auto held = token.get();
    if (!held) return;
    run<std::optional<UsageStats>>({
        [held, plane = plane()] { return fetch_stats(*plane, *held); },
        [this](std::optional<UsageStats>& stats) {
            if (stats) emit statsLoaded(*stats);
        },
        [this, held] { return token.get() != held; },
    });
}
