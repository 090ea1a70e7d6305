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
    size_t total = 0;        // records in the reply
    bool unchanged = false;  // the plane answered 304: the list of the ETag asked with holds
    std::string etag;        // the list's ETag, when the plane gave one
    std::string failure;
    std::string failed_step;
    std::optional<ApiError> transport_failure;  // when no control plane could be reached
};

// The list from plane's GET /api/providers, read while it arrives: records straight from the
// text (no document is built), only the online, active ones kept; the failure when the body is
// not JSON (or nests deeper than MAX_JSON_DEPTH), not an array, or holds an element that is not
// an object. With the etag of the list held, a 304 comes back as unchanged, without records.
// Logs "API response: {status}". Blocks; for worker threads.
ProviderLoad fetch_providers(ControlPlane& plane, const std::string& etag = {});
