#include <QLabel>

#include "app/klro_client.h"
#include "controlplane/api_request.h"
#include "ui/provider_formats.h"
#include "ui/widgets.h"

void KLROClient::load_user_stats() {
    const auto held = token.get();
    if (!held) return;
    ApiReply reply;
    try {
        reply = api_request("GET", "/api/user/stats", bearer_options(*held, 5));
    } catch (const ApiError&) {
        return;
    }
    const auto body = parse_body(reply.body);
    if (reply.status != 200 || !body || !body->is_object()) return;
    const UsageStats stats = read_stats(*body);
    if (dl_stat) dl_stat->setText(gigabytes(stats.total_download));
    if (ul_stat) ul_stat->setText(gigabytes(stats.total_upload));
    if (sess_stat) sess_stat->setText(QString::fromStdString(decimal(stats.total_sessions)));
}
