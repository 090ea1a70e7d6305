#include "connection/provider_filter.h"

#include <algorithm>

#include "base/search_fold.h"

namespace {

// Whether the provider id holds search (folded). The ids the control plane sends are ASCII and
// compare without case as they stand; any other id is folded as the places are.
bool id_holds(const std::string& id, const QString& search) {
    const bool ascii = std::all_of(id.begin(), id.end(), [](unsigned char c) { return c < 0x80; });
    if (ascii) {
        return QLatin1StringView(id.data(), static_cast<qsizetype>(id.size()))
            .contains(search, Qt::CaseInsensitive);
    }
    return search_fold(QString::fromStdString(id)).contains(search);
}

// Positions in records of the rows shown, in display order.
std::vector<std::uint32_t> shown_positions(const ProviderRows& records, const QString& typed,
                                           const QString& mode) {
    // Case and diacritics count for nothing: the places' folds were made when they were read.
    const QString search = search_fold(typed);
    const bool online_only = mode == QLatin1String("online");
    const bool dedicated_only = mode == QLatin1String("dedicated");
    std::vector<std::uint32_t> shown;
    shown.reserve(records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const ProviderRecord& record = records[i];
        if (!search.isEmpty() && !record.city.fold().contains(search) &&
            !record.country.fold().contains(search) && !id_holds(record.provider_id, search))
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
