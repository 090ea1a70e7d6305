/*
 * Keeps the loaded nodes, the rows shown and the selected position in step with search and filter.
 * Typing or choosing a filter rebuilds the rows at once, while load fetches and filters on a
 * worker and hands the result to take. Because the search or filter can change meanwhile, take
 * uses the worker's rows only if both still match.
 */
#include "connection/exit_node_list.h"

#include <exception>

#include "base/debug_log.h"
#include "connection/list_loads.h"
#include "connection/provider_filter.h"
#include "connection/token_holder.h"
#include "connection/workers.h"

ExitNodeList::ExitNodeList(Workers& workers, std::function<std::shared_ptr<ControlPlane>()> plane,
                           const TokenHolder& token)
    : workers_(workers), plane_(std::move(plane)), token_(token) {}

const ProviderRecord* ExitNodeList::selected() const {
    // The position outlives changes of the rows, so it is checked on each read: with 5 rows, 4 is
    // the last valid one and 5 gives nullptr.
    if (!selected_ || *selected_ < 0 || *selected_ >= static_cast<int>(filtered_.size()))
        return nullptr;
    return &filtered_[static_cast<size_t>(*selected_)];
}

void ExitNodeList::set_search(const QString& typed) {
    search_ = typed.trimmed().toLower();
    // The text is lower-cased by now, so the placeholder must be written in lower case here.
    if (search_ == QLatin1String("city, state, zip...")) search_.clear();
    refilter();
}

void ExitNodeList::set_filter(const QString& mode) {
    mode_ = mode;
    refilter();
}

void ExitNodeList::refilter() {
    filtered_ = filtered_view(providers_, search_, mode_);
    log_shown();
    emit shownChanged();
}

void ExitNodeList::log_shown() const {
    log_debug("Filter=" + mode_.toStdString() + ", Search=" + search_.toStdString() +
              ", Showing: " + std::to_string(filtered_.size()) + " providers");
}

void ExitNodeList::select(int index) {
    selected_ = index;
    emit selectionChanged();
}

void ExitNodeList::clear_selection() {
    selected_.reset();
    emit selectionChanged();
}

void ExitNodeList::reset_view() {
    // Nothing is signalled or filtered here; filtered_ keeps its old rows until the next refilter
    // or load.
    selected_.reset();
    mode_ = "all";
    search_.clear();
}

void ExitNodeList::load(ListLoad kind, std::function<void()> after) {
    if (kind == ListLoad::Shown) emit loadStarted();
    const std::optional<std::string> asked_with = token_.get();
    ++loads_in_flight_;
    workers_.run<ProviderListUpdate>({
        [search = search_, mode = mode_, plane = plane_(), held = held_] {
            return fetch_list_update(*plane, held, search, mode);
        },
        [this, kind, after](ProviderListUpdate& update) {
            --loads_in_flight_;
            take(update, kind);
            // The lists replaced are freed on a worker thread.
            workers_.spawn([old = std::move(update)] {});
            if (after) after();
        },
        [this, asked_with] { return token_.get() != asked_with; },
        [](ProviderListUpdate&) {},
        [this, after] {
            --loads_in_flight_;
            if (after) after();
        },
    });
}

void ExitNodeList::take(ProviderListUpdate& update, ListLoad kind) {
    const ProviderLoad& load = update.load;
    // A failed load returns before the lists are touched, so the previous rows stay usable.
    if (!load.failure.empty()) {
        fail(kind, load.failure, load.failed_step, load_failure_reason(load));
        return;
    }
    // Swapping leaves the old list in update, which load then passes to a worker to free. It also
    // happens for an unchanged reply, so update.all must hold the full list then too.
    std::swap(providers_, update.all);
    // Without an ETag no rows are held for the next fetch.
    held_ = {load.etag.empty() ? ProviderRows() : providers_, load.etag};
    if (load.unchanged) {
        log_debug("List unchanged, Online+Active: " + std::to_string(providers_.size()));
    } else {
        log_debug("Total from API: " + std::to_string(load.total) +
                  ", Online+Active: " + std::to_string(providers_.size()));
    }
    try {
        // If the load began with an empty search and the user has since typed "ber", the worker's
        // rows are ignored and refilter builds them anew.
        if (update.search == search_ && update.mode == mode_) {
            std::swap(filtered_, update.shown);
            log_shown();
            emit shownChanged();
        } else {
            refilter();
        }
    } catch (const std::exception& failure) {
        fail(kind, failure.what(), "filtering and drawing the list", "");
        return;
    }
    emit loaded(kind);
}

void ExitNodeList::fail(ListLoad kind, const std::string& failure, const std::string& step,
                        const std::string& reason) {
    log_error("Load failed: " + failure + "\n  in load_providers, while " + step);
    emit loadFailed(kind, reason);
}
