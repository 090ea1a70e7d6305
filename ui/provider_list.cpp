#include <QLabel>
#include <QLineEdit>

#include <stdexcept>

#include "app/klro_client.h"
#include "base/debug_log.h"
#include "connection/failure_reason.h"
#include "controlplane/provider_list.h"
#include "ui/provider_filter.h"
#include "ui/provider_view.h"

// The search as typed, lower-cased, with the placeholder counting as no search.
QString KLROClient::current_search() const {
    QString search = search_entry ? search_entry->text().trimmed().toLower() : QString();
    if (search == "city, state, zip...") search.clear();
    return search;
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
            ProviderListUpdate update{fetch_providers(*plane), {}, {}, search, mode};
            if (update.load.failure.empty()) {
                update.all = ProviderRows(std::move(update.load.kept));
                update.shown = filtered_view(update.all, search, mode);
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
        std::swap(providers, update.all);
        log_debug("Total from API: " + std::to_string(load.total) +
                  ", Online+Active: " + std::to_string(providers.size()));
        step = "filtering and drawing the list";
        if (update.search == current_search() && update.mode == filter_var) {
            filtered_providers = std::move(update.shown);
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
    // The records replaced are freed on a worker thread.
    session.spawn([old = std::move(update)] {});
}

void KLROClient::apply_filter() {
    filtered_providers = filtered_view(providers, current_search(), filter_var);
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
