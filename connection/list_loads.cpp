#include "connection/list_loads.h"

#include "connection/failure_reason.h"
#include "controlplane/provider_list.h"

ProviderListUpdate fetch_list_update(ControlPlane& plane, const QString& search,
                                     const QString& mode) {
    ProviderListUpdate update{fetch_providers(plane), {}, {}, search, mode};
    if (update.load.failure.empty()) {
        update.all = ProviderRows(std::move(update.load.kept));
        update.shown = filtered_view(update.all, search, mode);
    }
    return update;
}

std::string load_failure_reason(const ProviderLoad& load) {
    return load.transport_failure ? request_failure_reason(*load.transport_failure)
                                  : reply_failure_reason(200);
}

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
