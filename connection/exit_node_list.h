#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/list_loads.h"
#include "controlplane/control_plane.h"
#include "controlplane/provider_rows.h"

class TokenHolder;
class Workers;
struct ProviderListUpdate;

// Who asked for a list: the screen (its build, the refresh button, a disconnect), whose load
// reports on the status line, or the refresh timer, whose load updates the list only.
enum class ListLoad { Shown, Refresh };

// The exit-node list: the nodes of the last load that are online and active, the rows shown for
// the search and the filter, and the selection, a position among the rows shown that survives
// loads and filter changes (a position beyond the end counts as none). Filtering runs on this
// object's thread at every change; loads run on the workers. The screens read it and follow its
// signals.
class ExitNodeList : public QObject {
    Q_OBJECT

  public:
    ExitNodeList(Workers& workers, std::function<std::shared_ptr<ControlPlane>()> plane,
                 const TokenHolder& token);

    const ProviderRows& providers() const { return providers_; }
    // Positions into providers(), in display order.
    const ProviderRows& filtered_providers() const { return filtered_; }
    std::optional<int> selected_idx() const { return selected_; }
    // The record at the selected position, or nullptr when there is none there.
    const ProviderRecord* selected() const;
    // "all", "online", "fast" or "dedicated".
    const QString& filter_mode() const { return mode_; }
    // The search as typed, trimmed and lower-cased; the placeholder counts as none.
    const QString& search() const { return search_; }
    // Whether a list is still on its way.
    bool loading() const { return loads_in_flight_ > 0; }

    // The search as the user typed it; the placeholder "City, State, ZIP..." in any case counts
    // as an empty search. Filters at once.
    void set_search(const QString& typed);
    // Filters at once, also for the mode already chosen.
    void set_filter(const QString& mode);
    // The rows shown for the search and filter of the moment, logged and announced.
    void refilter();
    void select(int index);
    void clear_selection();
    // What a new main screen starts from: no selection, no search, the filter on all.
    void reset_view();
    // Fetches the list and filters it on a worker; on arrival it replaces the list and the rows
    // shown, or the failure is logged and announced. A list asked for under another token than
    // the one held on arrival is dropped. after runs on this thread once the load has ended.
    void load(ListLoad kind, std::function<void()> after = {});

  signals:
    // A screen's load has begun.
    void loadStarted();
    // The list and the rows shown have been replaced.
    void loaded(ListLoad kind);
    // reason says why in one sentence (may be empty); the log has the whole account.
    void loadFailed(ListLoad kind, const std::string& reason);
    // The rows shown have been replaced.
    void shownChanged();
    void selectionChanged();

  private:
    void take(ProviderListUpdate& update, ListLoad kind);
    void log_shown() const;
    void fail(ListLoad kind, const std::string& failure, const std::string& step,
              const std::string& reason);

    Workers& workers_;
    std::function<std::shared_ptr<ControlPlane>()> plane_;
    const TokenHolder& token_;
    ProviderRows providers_;
    ProviderRows filtered_;
    std::optional<int> selected_;
    QString mode_ = "all";
    QString search_;
    int loads_in_flight_ = 0;
    // The last list fetched with its ETag, which later fetches ask with.
    HeldList held_;
};
