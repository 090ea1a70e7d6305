#include "controlplane/provider_list.h"

#include <stdexcept>

#include "app/debug_log.h"
#include "controlplane/api_request.h"

namespace {

bool keep_at_load(const ProviderRecord& record) {
    return record.is_online() && record.status == "active";
}

}  // namespace

ProviderLoad fetch_providers() {
    ProviderLoad load;
    load.failed_step = "requesting GET /api/providers";
    try {
        const ApiReply reply = api_request("GET", "/api/providers", ApiOptions{{}, {}, 10});
        log_debug("API response: " + std::to_string(reply.status));
        load.failed_step = "reading the provider list";
        const auto body = parse_body(reply.body);
        if (!body) throw std::runtime_error("the reply body is not JSON");
        if (!body->is_array()) throw std::runtime_error("the reply body is not a JSON array");
        for (const json& element : *body) {
            if (!element.is_object()) throw std::runtime_error("an element is not an object");
            // A record without a text provider_id cannot be shown or connected to.
            auto record = read_provider(element);
            if (record && keep_at_load(*record)) load.kept.push_back(std::move(*record));
        }
        load.total = body->size();
    } catch (const std::exception& failure) {
        load.failure = failure.what();
        load.kept.clear();
    }
    return load;
}
