#include "controlplane/provider_list.h"

#include <stdexcept>

#include "base/bounded_json.h"
#include "base/debug_log.h"
#include "controlplane/endpoints.h"
#include "controlplane/provider_list_reader.h"

namespace {

void read_into(const std::string& body, ProviderLoad& load) {
    ProviderListReader reader;
    if (!json_depth_within(body) || !nlohmann::json::sax_parse(body, &reader)) {
        throw std::runtime_error("the reply body is not JSON");
    }
    if (reader.not_array) throw std::runtime_error("the reply body is not a JSON array");
    if (reader.non_object_element) throw std::runtime_error("an element is not an object");
    load.kept = std::move(reader.kept);
    load.total = reader.total;
}

}  // namespace

ProviderLoad read_provider_list(const std::string& body) {
    ProviderLoad load;
    load.failed_step = "reading the provider list";
    try {
        read_into(body, load);
    } catch (const std::exception& failure) {
        load.failure = failure.what();
    }
    return load;
}

ProviderLoad fetch_providers(ControlPlane& plane) {
    ApiReply reply;
    try {
        reply = plane.providers();
    } catch (const ApiError& failure) {
        ProviderLoad load;
        load.failed_step = std::string("requesting GET ") + endpoint::PROVIDERS;
        load.failure = failure.what();
        load.transport_failure = failure;
        return load;
    }
    log_debug("API response: " + std::to_string(reply.status));
    return read_provider_list(reply.body);
}
