/*
 * Takes the exit-node list from the session to the main screen. load_providers hands the session
 * the current search and filter; the result returns through the signals connected in
 * follow_session, which must therefore run before the first load. A result that still fits the
 * search and filter is taken over as it is, otherwise apply_filter filters again, and both ways
 * end in render_providers.
 */
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include <stdexcept>

#include "base/debug_log.h"
#include "connection/session_controller.h"
#include "ui/main_screen.h"
#include "ui/provider_view.h"

void MainScreen::follow_session() {
    connect(&session_, &SessionController::providersLoaded, this, &MainScreen::show_provider_load);
    connect(&session_, &SessionController::providerLoadFailed, this,
            &MainScreen::show_load_failure);
    connect(&session_, &SessionController::statsLoaded, this, &MainScreen::show_stats);
}

// The search as typed, lower-cased, with the placeholder counting as no search.
QString MainScreen::current_search() const {
    QString search = search_entry ? search_entry->text().trimmed().toLower() : QString();
    // The text is lower-cased by now, so the placeholder is compared in lower case too.
    if (search == "city, state, zip...") search.clear();
    return search;
}

// The list is fetched, read and filtered for the search and filter of the moment on a worker
// thread; the screen then takes both lists in one step.
void MainScreen::load_providers(std::function<void()> then) {
    set_main_status("Loading...", "dim");
    session_.load_providers(current_search(), filter_var, std::move(then));
}

void MainScreen::show_provider_load(ProviderListUpdate& update) {
    try {
        // Search or filter may have changed while the worker ran. The prepared list is used only
        // if both are unchanged; otherwise the loaded providers are filtered for the present ones.
        if (update.search == current_search() && update.mode == filter_var) {
            // Swapping avoids a copy and leaves the former list in update.shown, which must not be
            // read as the new one afterwards.
            std::swap(session_.filtered_providers, update.shown);
            log_shown();
            render_providers();
        } else {
            apply_filter();
        }
        // Counts all loaded providers; the number of those shown goes to provider_count.
        set_main_status(QString("%1 providers").arg(session_.providers.size()), "green");
    } catch (const std::exception& failure) {
        // Exceptions must not leave a slot into Qt's event loop, so they end here as a failed
        // load.
        show_load_failure(failure.what(), "filtering and drawing the list", "");
    }
}

void MainScreen::show_load_failure(const std::string& failure, const std::string& step,
                                   const std::string& reason) {
    show_main_failure("Load failed", reason);
    // The technical failure and the step go only to the log; the screen gets the reason.
    log_error("Load failed: " + failure + "\n  in load_providers, while " + step);
}

void MainScreen::apply_filter() {
    session_.filtered_providers = filtered_view(session_.providers, current_search(), filter_var);
    log_shown();
    render_providers();
}

void MainScreen::log_shown() const {
    log_debug("Filter=" + filter_var.toStdString() + ", Search=" + current_search().toStdString() +
              ", Showing: " + std::to_string(session_.filtered_providers.size()) + " providers");
}

void MainScreen::render_providers() {
    // Without a list or a counter, that part of the redraw is skipped.
    if (list_canvas) list_canvas->reload();
    if (provider_count)
        provider_count->setText(QString::number(session_.filtered_providers.size()));
}

void MainScreen::select_provider(int index) {
    session_.selected_idx = index;
    render_providers();
}

void MainScreen::_on_list_mousewheel(int delta) {
    if (!list_canvas) return;
    const int units = -(delta / 120);
    QScrollBar* bar = list_canvas->verticalScrollBar();
    // A delta of 240 gives -2 units; in a viewport 180 px high that is 36 px towards the top.
    // setValue keeps the result within the bar's range.
    bar->setValue(bar->value() + units * (list_canvas->viewport()->height() / 10));
}
