// Temporary definitions of the screens and tray methods that other subsystems provide, so that
// this branch links on its own. Removed when those subsystems land.
#include <QLabel>

#include "app/klro_client.h"
#include "controlplane/api_request.h"

void KLROClient::show_login() {
    clear();
}

void KLROClient::show_main() {}

void KLROClient::load_providers() {
    set_main_status("Loading...", "dim");
    try {
        api_request("GET", "/api/providers");
    } catch (const ApiError&) {
        set_main_status("Load failed", "red");
    }
}

void KLROClient::render_providers() {}

void KLROClient::set_main_status(const QString& text, const char* colour) {
    if (!main_st) return;
    main_st->setText(text);
    main_st->setStyleSheet(QString("color: %1;").arg(C[colour]));
}
