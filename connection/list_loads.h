#pragma once

#include <QString>

#include <optional>
#include <string>

#include "connection/provider_filter.h"
#include "controlplane/control_plane.h"
#include "controlplane/records.h"

// The control-plane fetches behind the exit-node list and the usage figures. They block; for
// worker threads.

// The exit-node list, read and filtered for search (lower-cased) and mode.
ProviderListUpdate fetch_list_update(ControlPlane& plane, const QString& search,
                                     const QString& mode);

// Why a load failed, as one sentence for the screen.
std::string load_failure_reason(const ProviderLoad& load);

// The account's usage figures, or nothing when they cannot be had.
std::optional<UsageStats> fetch_stats(ControlPlane& plane, const std::string& token);
