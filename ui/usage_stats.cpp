#include <QLabel>

#include "connection/session_controller.h"
#include "ui/main_screen.h"
#include "ui/provider_formats.h"

void MainScreen::load_user_stats() {
    session_.load_user_stats();
}

void MainScreen::show_stats(const UsageStats& stats) {
    if (dl_stat) dl_stat->setText(gigabytes(stats.total_download));
    if (ul_stat) ul_stat->setText(gigabytes(stats.total_upload));
    if (sess_stat) sess_stat->setText(QString::fromStdString(decimal(stats.total_sessions)));
}
