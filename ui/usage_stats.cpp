/*
 * Fetches the account's usage totals off the interface thread and writes them to the client's
 * labels. Without a token nothing is asked, and after a failed fetch the labels keep what they
 * show.
 */
#include <QLabel>

#include "app/klro_client.h"
#include "controlplane/control_plane.h"
#include "ui/provider_formats.h"
#include "ui/widgets.h"

namespace {

// The account's usage figures, or nothing when they cannot be had. Blocks; for worker threads.
std::optional<UsageStats> fetch_stats(ControlPlane& plane, const std::string& token) {
    ApiReply reply;
    try {
        reply = plane.user_stats(token);
    } catch (const ApiError&) {
        return std::nullopt;
    }
    const auto body = parse_body(reply.body);
    if (reply.status != 200 || !body || !body->is_object()) return std::nullopt;
    return read_stats(*body);
}

}  // namespace

void KLROClient::load_user_stats() {
    const auto held = token.get();
    if (!held) return;
    // The first callable works on its own copies of the token and the plane handle and leaves the
    // client alone; only the second touches labels. The third turns true once the current token
    // differs from the one the request used.
    session.run<std::optional<UsageStats>>({
        [held, plane = session.plane()] { return fetch_stats(*plane, *held); },
        [this](std::optional<UsageStats>& stats) {
            if (!stats) return;
            if (dl_stat) dl_stat->setText(gigabytes(stats->total_download));
            if (ul_stat) ul_stat->setText(gigabytes(stats->total_upload));
            if (sess_stat)
                sess_stat->setText(QString::fromStdString(decimal(stats->total_sessions)));
        },
        [this, held] { return token.get() != held; },
    });
}
