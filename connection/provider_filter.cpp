#include "connection/provider_filter.h"

#include <algorithm>

#include "base/search_fold.h"

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return (ch & 0x80) == 0; });
}

char ascii_lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Whether the folded field contains the folded search: case and diacritics count for nothing.
// Runs on every keystroke for every record, so plain ASCII fields, whose folding is lower-casing,
// are compared in place; others are folded in full. ascii_search is the folded search when it is
// ASCII, else empty: a folded ASCII field cannot contain a search that is not.
bool matches(const std::optional<std::string>& field, const QString& search,
             const std::string& ascii_search) {
    if (!field) return false;
    if (is_ascii(*field)) {
        if (ascii_search.empty()) return false;
        const auto found =
            std::search(field->begin(), field->end(), ascii_search.begin(), ascii_search.end(),
                        [](char a, char b) { return ascii_lower(a) == b; });
        return found != field->end();
    }
    return search_fold(QString::fromStdString(*field)).contains(search);
}

}  // namespace

std::vector<size_t> shown_positions(const std::vector<ProviderRecord>& records,
                                    const QString& typed, const QString& mode) {
    const QString search = search_fold(typed);
    const std::string utf8 = search.toStdString();
    const std::string ascii_search = is_ascii(utf8) ? utf8 : std::string();
    std::vector<size_t> shown;
    shown.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const ProviderRecord& record = records[i];
        if (!search.isEmpty() && !matches(record.city, search, ascii_search) &&
            !matches(record.country, search, ascii_search))
            continue;
        if (mode == "online" && !record.is_online()) continue;
        if (mode == "dedicated" && !record.accepts_dedicated.value_or(false)) continue;
        shown.push_back(i);
    }
    if (mode == "fast") {
        std::stable_sort(shown.begin(), shown.end(), [&records](size_t a, size_t b) {
            return records[a].speed_mbps.value_or(0) > records[b].speed_mbps.value_or(0);
        });
    }
    return shown;
}

std::vector<ProviderRecord> filtered_view(const std::vector<ProviderRecord>& records,
                                          const QString& search, const QString& mode) {
    const std::vector<size_t> shown = shown_positions(records, search, mode);
    std::vector<ProviderRecord> rows;
    rows.reserve(shown.size());
    for (size_t position : shown) rows.push_back(records[position]);
    return rows;
}
