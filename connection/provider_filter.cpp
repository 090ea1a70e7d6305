#include "connection/provider_filter.h"

#include <algorithm>

#include "base/search_fold.h"

namespace {

// Positions in records of the rows shown, in display order.
std::vector<std::uint32_t> shown_positions(const ProviderRows& records, const QString& typed,
                                           const QString& mode) {
    // Case and diacritics count for nothing: the fields' folds were made when they were read.
    const QString search = search_fold(typed);
    const bool online_only = mode == QLatin1String("online");
    const bool dedicated_only = mode == QLatin1String("dedicated");
    std::vector<std::uint32_t> shown;
    shown.reserve(records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const ProviderRecord& record = records[i];
        if (!search.isEmpty() && !record.city.fold().contains(search) &&
            !record.country.fold().contains(search))
            continue;
        if (online_only && !record.is_online()) continue;
        if (dedicated_only && !record.accepts_dedicated.value_or(false)) continue;
        shown.push_back(i);
    }
    if (mode == QLatin1String("fast")) {
        std::stable_sort(shown.begin(), shown.end(), [&records](std::uint32_t a, std::uint32_t b) {
            return records[a].speed_mbps.value_or(0) > records[b].speed_mbps.value_or(0);
        });
    }
    return shown;
}

}  // namespace

ProviderRows filtered_view(const ProviderRows& records, const QString& search,
                           const QString& mode) {
    return ProviderRows(records, shown_positions(records, search, mode));
}
