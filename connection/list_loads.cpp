/*
 * Fetches the exit-node list and the usage figures and turns each outcome into a plain value. A
 * failed list load carries its failure text, and usage figures that cannot be had come back empty,
 * without an ApiError from the request.
 */
#include "connection/list_loads.h"

#include "connection/failure_reason.h"
#include "controlplane/provider_list.h"

ProviderListUpdate fetch_list_update(ControlPlane& plane, const HeldList& held,
                                     const QString& search, const QString& mode) {
    ProviderListUpdate update{fetch_providers(plane, held.etag), {}, {}, search, mode};
    // After a failure all and shown stay empty and held is untouched, so load.failure has to be
    // looked at before the rows are used.
    if (update.load.failure.empty()) {
        update.all = update.load.unchanged ? held.rows : ProviderRows(std::move(update.load.kept));
        update.shown = filtered_view(update.all, search, mode);
    }
    return update;
}

std::string load_failure_reason(const ProviderLoad& load) {
    if (!load.transport_failure) return reply_failure_reason(200);
    if (load.transport_failure->kind == ApiFailure::TooLarge)
        return "The exit-node list is too large to load.";
    return request_failure_reason(*load.transport_failure);
}

StatsFetch fetch_stats(ControlPlane& plane, const std::string& token) {
    ApiReply reply;
    try {
        reply = plane.user_stats(token);
    } catch (const ApiError&) {
        return {};
    }
    // Tested before the body, so a refused token is reported whatever the reply holds.
    if (reply.status == 401) return {std::nullopt, true};
    const auto body = parse_body(reply.body);
    if (reply.status != 200 || !body || !body->is_object()) return {};
    return {read_stats(*body), false};
}
