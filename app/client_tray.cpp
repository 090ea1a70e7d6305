/*
 * Turns the tray menu's choices into client actions and lets the client update, stop or notify
 * through the tray. A choice arrives as a signal and its action is queued with no delay, so it
 * runs after the tray's own handler has returned. The tray object must exist before connect_tray,
 * and the connections end with it.
 */
#include "app/klro_client.h"

void KLROClient::connect_tray() {
    QObject::connect(tray.get(), &Tray::showRequested, tray.get(), [this] { _tray_show(); });
    QObject::connect(tray.get(), &Tray::connectRequested, tray.get(), [this] { _tray_connect(); });
    QObject::connect(tray.get(), &Tray::disconnectRequested, tray.get(),
                     [this] { _tray_disconnect(); });
    QObject::connect(tray.get(), &Tray::settingsRequested, tray.get(),
                     [this] { schedule_on_ui(0, [this] { show_settings(); }); });
    QObject::connect(tray.get(), &Tray::quitRequested, tray.get(), [this] { _tray_quit(); });
}

void KLROClient::_setup_tray() {
    tray->set_up(env.tray_support());
}

void KLROClient::_update_tray_icon() {
    tray->update();
}

// Each choice from the menu only hands its work to the UI thread's next turn.
void KLROClient::_tray_show() {
    schedule_on_ui(0, [this] { _restore_window(); });
}

void KLROClient::_restore_window() {
    if (!root) return;
    root->show();
    // show alone leaves a minimized window minimized.
    if (root->isMinimized()) root->showNormal();
    root->raise();
    root->activateWindow();
}

void KLROClient::_tray_connect() {
    // Checked when the choice is made, not when the queued call runs; while connected or signed
    // out the choice is dropped.
    if (!connected && token.held()) schedule_on_ui(0, [this] { _tray_smart_connect(); });
}

void KLROClient::_tray_disconnect() {
    schedule_on_ui(0, [this] { disconnect(); });
}

void KLROClient::_tray_quit() {
    schedule_on_ui(0, [this] { _quit_app(); });
}

void KLROClient::stop_tray() {
    tray->stop();
}

void KLROClient::tray_notify(const QString& message) {
    tray->notify(message);
}
