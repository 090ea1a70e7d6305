#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <stdexcept>

#include "app/klro_client.h"
#include "base/debug_log.h"
#include "connection/failure_reason.h"
#include "controlplane/provider_list.h"
#include "ui/provider_filter.h"
#include "ui/provider_view.h"
#include "ui/search_fold.h"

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

// Positions in records of the rows shown, in display order.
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

}  // namespace

// The search as typed, lower-cased, with the placeholder counting as no search.
QString KLROClient::current_search() const {
    QString search = search_entry ? search_entry->text().trimmed().toLower() : QString();
    if (search == "city, state, zip...") search.clear();
    return search;
}

std::vector<ProviderRecord> filtered_view(const std::vector<ProviderRecord>& records,
                                          const QString& search, const QString& mode) {
    const std::vector<size_t> shown = shown_positions(records, search, mode);
    std::vector<ProviderRecord> rows;
    rows.reserve(shown.size());
    for (size_t position : shown) rows.push_back(records[position]);
    return rows;
}

void KLROClient::load_providers() {
    load_providers_then({});
}

// The list is fetched, read and filtered for the search and filter of the moment on a worker
// thread; the screen then takes both lists in one step.
void KLROClient::load_providers_then(std::function<void()> then) {
    set_main_status("Loading...", "dim");
    const std::optional<std::string> asked_with = token.get();
    ++loads_in_flight_;
    session.run<ProviderListUpdate>({
        [search = current_search(), mode = filter_var, plane = session.plane()] {
            ProviderListUpdate update{fetch_providers(*plane), {}, search, mode};
            if (update.load.failure.empty()) {
                update.shown = filtered_view(update.load.kept, search, mode);
            }
            return update;
        },
        [this, then = std::move(then)](ProviderListUpdate& update) {
            --loads_in_flight_;
            show_provider_load(update);
            if (then) then();
        },
        [this, asked_with] { return token.get() != asked_with; },
        [](ProviderListUpdate&) {},
        [this] { --loads_in_flight_; },
    });
}

void KLROClient::show_provider_load(ProviderListUpdate& update) {
    ProviderLoad& load = update.load;
    std::string step = load.failed_step;
    const std::string reason = load.transport_failure
                                   ? request_failure_reason(*load.transport_failure)
                                   : (load.failure.empty() ? "" : reply_failure_reason(200));
    try {
        if (!load.failure.empty()) throw std::runtime_error(load.failure);
        providers.swap(load.kept);
        log_debug("Total from API: " + std::to_string(load.total) +
                  ", Online+Active: " + std::to_string(providers.size()));
        step = "filtering and drawing the list";
        if (update.search == current_search() && update.mode == filter_var) {
            filtered_providers.swap(update.shown);
            log_shown();
            render_providers();
        } else {
            apply_filter();
        }
        set_main_status(QString("%1 providers").arg(providers.size()), "green");
    } catch (const std::exception& failure) {
        show_main_failure("Load failed", reason);
        log_error("Load failed: " + std::string(failure.what()) + "\n  in load_providers, while " +
                  step);
    }
    // The lists replaced are freed on a worker thread.
    session.spawn([old = std::move(update)] {});
}

void KLROClient::apply_filter() {
    const std::vector<size_t> shown = shown_positions(providers, current_search(), filter_var);
    // Assigning over the previous rows reuses their storage.
    filtered_providers.resize(shown.size());
    for (size_t row = 0; row < shown.size(); ++row) filtered_providers[row] = providers[shown[row]];
    log_shown();
    render_providers();
}

void KLROClient::log_shown() {
    log_debug("Filter=" + filter_var.toStdString() + ", Search=" + current_search().toStdString() +
              ", Showing: " + std::to_string(filtered_providers.size()) + " providers");
}

void KLROClient::render_providers() {
    if (list_canvas) list_canvas->reload();
    if (provider_count) provider_count->setText(QString::number(filtered_providers.size()));
}

void KLROClient::select_provider(int index) {
    selected_idx = index;
    render_providers();
}
