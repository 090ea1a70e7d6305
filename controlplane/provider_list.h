#pragma once

#include <optional>
#include <string>
#include <vector>

#include "controlplane/control_plane.h"
#include "controlplane/records.h"

// The exit-node list as fetched: the online, active records in the order received, or why the
// fetch failed and in which step.
struct ProviderLoad {
    std::vector<ProviderRecord> kept;
    size_t total = 0;  // records in the reply
    std::string failure;
    std::string failed_step;
    std::optional<ApiError> transport_failure;  // when no control plane could be reached
};

// The list from plane's GET /api/providers, read while it arrives: records straight from the
// text (no document is built), only the online, active ones kept; the failure when the body is
// not JSON (or nests deeper than MAX_JSON_DEPTH), not an array, or holds an element that is not
// an object. Logs "API response: {status}". Blocks; for worker threads.
ProviderLoad fetch_providers(ControlPlane& plane);
