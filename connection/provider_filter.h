#pragma once

#include <QString>

#include <vector>

#include "controlplane/provider_list.h"

// Positions in records of the rows shown for a search (lower-cased) and a filter mode ("all",
// "online", "fast", "dedicated"), in display order. Safe on any thread.
std::vector<size_t> shown_positions(const std::vector<ProviderRecord>& records,
                                    const QString& typed, const QString& mode);

// The rows shown for a search and a filter mode, in display order. Safe on any thread.
std::vector<ProviderRecord> filtered_view(const std::vector<ProviderRecord>& records,
                                          const QString& search, const QString& mode);

// A fetched list with its rows for the search and mode it was filtered for.
struct ProviderListUpdate {
    ProviderLoad load;
    std::vector<ProviderRecord> shown;
    QString search;
    QString mode;
};
