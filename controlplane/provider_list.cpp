/*
 * Fetches the exit-node list by feeding the reply's bytes to a ProviderListParser as they arrive,
 * and turns a transport failure, a 304 or a finished body into a ProviderLoad.
 */
#include "controlplane/provider_list.h"

#include "base/debug_log.h"
#include "controlplane/endpoints.h"
#include "controlplane/provider_list_parser.h"

namespace {

constexpr long NOT_MODIFIED = 304;

}  // namespace

ProviderLoad fetch_providers(ControlPlane& plane, const std::string& etag) {
    ProviderListParser parser;
    StreamedReply reply;
    try {
        // The parser outlives both callbacks because providers blocks. begin resets it for each
        // base URL tried, so records from a broken transfer do not mix with the next one's.
        reply = plane.providers(
            {[&parser](long long announced) { parser.begin(announced); },
             [&parser](const char* data, size_t size) { return parser.take(data, size); }},
            etag);
    } catch (const ApiError& failure) {
        ProviderLoad load;
        load.failed_step = std::string("requesting GET ") + endpoint::PROVIDERS;
        load.failure = failure.what();
        load.transport_failure = failure;
        return load;
    }
    log_debug("API response: " + std::to_string(reply.status));
    // This must come before finish(), which would report the empty body of a 304 as not JSON.
    if (reply.status == NOT_MODIFIED && !etag.empty()) {
        ProviderLoad load;
        load.unchanged = true;
        load.etag = etag;
        return load;
    }
    ProviderLoad load = parser.finish();
    load.etag = std::move(reply.etag);
    return load;
}
