#include "controlplane/provider_list.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "base/bounded_json.h"
#include "base/debug_log.h"
#include "controlplane/endpoints.h"
#include "controlplane/provider_list_reader.h"

namespace {

// The most elements the body can hold that are kept: each is an object, opened by a '{', and
// holds at least a text provider_id, online true and status "active". Room reserved for them
// that is never written stays virtual, and the records are never copied while the list grows.
size_t most_kept(const std::string& body) {
    constexpr std::string_view SMALLEST_KEPT =
        R"({"provider_id":"","online":true,"status":"active"})";
    const auto opened = static_cast<size_t>(std::count(body.begin(), body.end(), '{'));
    return std::min(opened, body.size() / SMALLEST_KEPT.size());
}

void read_into(const std::string& body, ProviderLoad& load) {
    ProviderListReader reader;
    reader.kept.reserve(most_kept(body));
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
