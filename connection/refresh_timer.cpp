/*
 * Reloads the exit-node list on a repeating clock timer. Each tick schedules the next whether or
 * not it loaded, so a skipped load does not end the chain.
 */
#include "connection/refresh_timer.h"

#include "base/clock.h"
#include "connection/exit_node_list.h"
#include "connection/token_holder.h"

RefreshTimer::RefreshTimer(std::shared_ptr<Clock> clock, ExitNodeList& list,
                           const TokenHolder& token)
    : clock_(std::move(clock)), list_(list), token_(token) {}

void RefreshTimer::start() {
    // A second start would run two chains of ticks side by side.
    if (running_) return;
    running_ = true;
    clock_->call_after(period_, this, [this] { tick(); });
}

bool RefreshTimer::may_load() const {
    // A tick while the list is still on its way waits for the next one.
    return token_.held() && list_shown_ && !list_.loading();
}

void RefreshTimer::tick() {
    if (!window_visible_) {
        // A flag, not a count: three ticks missed out of view make one load when the window
        // returns.
        missed_ = true;
    } else if (may_load()) {
        list_.load(ListLoad::Refresh);
    }
    clock_->call_after(period_, this, [this] { tick(); });
}

void RefreshTimer::set_window_visible(bool visible) {
    const bool shown_again = visible && !window_visible_;
    window_visible_ = visible;
    if (!shown_again || !missed_) return;
    missed_ = false;
    if (may_load()) list_.load(ListLoad::Refresh);
}
