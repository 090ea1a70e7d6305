#pragma once

#include <QString>

#include <optional>
#include <string>

#include "connection/provider_filter.h"
#include "controlplane/control_plane.h"
#include "controlplane/records.h"

// The control-plane fetches behind the exit-node list and the usage figures. They block; for
// worker threads.

// The exit-node list held with its ETag, which a later fetch asks with.
struct HeldList {
    ProviderRows rows;
    std::string etag;
};

// The exit-node list, read and filtered for search (lower-cased) and mode. A 304 says that the
// held list is still current: its rows are filtered again.
ProviderListUpdate fetch_list_update(ControlPlane& plane, const HeldList& held,
                                     const QString& search, const QString& mode);

// Why a load failed, as one sentence for the screen.
std::string load_failure_reason(const ProviderLoad& load);

// The account's usage figures, or nothing when they cannot be had; expired when the control
// plane refused the token (401).
struct StatsFetch {
    std::optional<UsageStats> stats;
    bool expired = false;
};
StatsFetch fetch_stats(ControlPlane& plane, const std::string& token);
