#pragma once

#include <QString>

#include "controlplane/provider_list.h"
#include "controlplane/provider_rows.h"

// The rows shown for a search (lower-cased; it matches a place or the provider id) and a filter
// mode ("all", "online", "fast", "dedicated"), in display order; they share their records with
// records. Safe on any thread.
ProviderRows filtered_view(const ProviderRows& records, const QString& search, const QString& mode);

// A fetched list with its rows for the search and mode it was filtered for.
struct ProviderListUpdate {
    ProviderLoad load;
    ProviderRows all;
    ProviderRows shown;
    QString search;
    QString mode;
};
