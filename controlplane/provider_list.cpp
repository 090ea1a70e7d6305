#include "controlplane/provider_list.h"

#include "base/debug_log.h"
#include "controlplane/endpoints.h"
#include "controlplane/provider_list_parser.h"

ProviderLoad fetch_providers(ControlPlane& plane) {
    ProviderListParser parser;
    long status = 0;
    try {
        status = plane.providers(
            {[&parser](long long announced) { parser.begin(announced); },
             [&parser](const char* data, size_t size) { return parser.take(data, size); }});
    } catch (const ApiError& failure) {
        ProviderLoad load;
        load.failed_step = std::string("requesting GET ") + endpoint::PROVIDERS;
        load.failure = failure.what();
        load.transport_failure = failure;
        return load;
    }
    log_debug("API response: " + std::to_string(status));
    return parser.finish();
}
