#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <stdexcept>

#include "app/debug_log.h"
#include "app/klro_client.h"
#include "controlplane/api_request.h"
#include "ui/provider_view.h"

namespace {

// A failure of the load, with the step where it arose.
struct LoadFailure {
    std::string step;
    std::string what;
};

bool keep_at_load(const ProviderRecord& record) {
    return record.is_online() && record.status == "active";
}

bool matches(const std::optional<std::string>& field, const QString& search) {
    return field && QString::fromStdString(*field).toLower().contains(search);
}

std::vector<ProviderRecord> filtered(const std::vector<ProviderRecord>& records,
                                     const QString& search, const QString& mode) {
    std::vector<ProviderRecord> result;
    for (const ProviderRecord& record : records) {
        if (!search.isEmpty() && !matches(record.city, search) && !matches(record.country, search))
            continue;
        if (mode == "online" && !record.is_online()) continue;
        if (mode == "dedicated" && !record.accepts_dedicated.value_or(false)) continue;
        result.push_back(record);
    }
    if (mode == "fast") {
        std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
            return a.speed_mbps.value_or(0) > b.speed_mbps.value_or(0);
        });
    }
    return result;
}

}  // namespace

void KLROClient::load_providers() {
    set_main_status("Loading...", "dim");
    repaint_now();
    std::string step = "requesting GET /api/providers";
    try {
        const ApiReply reply = api_request("GET", "/api/providers", ApiOptions{{}, {}, 10});
        log_debug("API response: " + std::to_string(reply.status));
        step = "reading the provider list";
        const auto body = parse_body(reply.body);
        if (!body) throw std::runtime_error("the reply body is not JSON");
        if (!body->is_array()) throw std::runtime_error("the reply body is not a JSON array");
        std::vector<ProviderRecord> kept;
        for (const json& element : *body) {
            if (!element.is_object()) throw std::runtime_error("an element is not an object");
            // A record without a text provider_id cannot be shown or connected to.
            auto record = read_provider(element);
            if (record && keep_at_load(*record)) kept.push_back(std::move(*record));
        }
        providers = std::move(kept);
        log_debug("Total from API: " + std::to_string(body->size()) +
                  ", Online+Active: " + std::to_string(providers.size()));
        step = "filtering and drawing the list";
        apply_filter();
        set_main_status(QString("%1 providers").arg(providers.size()), "green");
    } catch (const std::exception& failure) {
        set_main_status("Load failed", "red");
        log_error("Load failed: " + std::string(failure.what()) + "\n  in load_providers, while " +
                  step);
    }
}

void KLROClient::apply_filter() {
    QString search = search_entry ? search_entry->text().trimmed().toLower() : QString();
    if (search == "city, state, zip...") search.clear();
    filtered_providers = filtered(providers, search, filter_var);
    log_debug("Filter=" + filter_var.toStdString() + ", Search=" + search.toStdString() +
              ", Showing: " + std::to_string(filtered_providers.size()) + " providers");
    render_providers();
}

void KLROClient::render_providers() {
    if (list_canvas) list_canvas->reload();
    if (provider_count) provider_count->setText(QString::number(filtered_providers.size()));
}

void KLROClient::select_provider(int index) {
    selected_idx = index;
    render_providers();
}
