#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app/klro_client.h"
#include "base/paths.h"
#include "desktop/tray_image.h"

namespace {

QString tray_title(bool connected) {
    return connected ? "Kolra - Connected" : "Kolra - Disconnected";
}

// The menu top to bottom. Actions only hand their work to the UI thread's next turn.
std::vector<TrayMenuEntry> tray_menu(KLROClient& client) {
    KLROClient* c = &client;
    return {
        {QString("Kolra v%1").arg(VERSION), false, {}, {}},
        {},
        {"Show Portal", true, {}, [c] { c->_tray_show(); }},
        {"Connect", true, [c] { return !c->connected.load(); }, [c] { c->_tray_connect(); }},
        {"Disconnect", true, [c] { return c->connected.load(); }, [c] { c->_tray_disconnect(); }},
        {},
        {"Settings", true, {}, [c] { c->schedule_on_ui(0, [c] { c->show_settings(); }); }},
        {"Quit", true, {}, [c] { c->_tray_quit(); }},
    };
}

}  // namespace

void KLROClient::_setup_tray() {
    if (!env.image_support || !env.tray_support || tray_icon.load()) return;
    const std::optional<QImage> image = create_tray_icon_image(false);
    std::unique_ptr<TrayIcon> icon =
        tray_factory(tray_menu(*this), image.value_or(QImage()), tray_title(false));
    if (!icon) return;
    tray_owner = std::move(icon);
    tray_icon.store(tray_owner.get());
}

void KLROClient::_update_tray_icon() {
    TrayIcon* icon = tray_icon.load();
    if (!icon || !env.image_support) return;
    const bool now_connected = connected.load();
    if (const std::optional<QImage> image = create_tray_icon_image(now_connected)) {
        icon->set_image(*image);
    }
    icon->set_title(tray_title(now_connected));
    try {
        icon->refresh_menu();
    } catch (const std::exception&) {
        // Image and title have changed; the menu catches up when it is next built.
    }
}

void KLROClient::_tray_show() {
    schedule_on_ui(0, [this] { _restore_window(); });
}

void KLROClient::_restore_window() {
    if (!root) return;
    root->show();
    if (root->isMinimized()) root->showNormal();
    root->raise();
    root->activateWindow();
}

void KLROClient::_tray_connect() {
    if (!connected && token.held()) schedule_on_ui(0, [this] { _tray_smart_connect(); });
}

void KLROClient::_tray_disconnect() {
    schedule_on_ui(0, [this] { disconnect(); });
}

void KLROClient::_tray_quit() {
    schedule_on_ui(0, [this] { _quit_app(); });
}

void KLROClient::stop_tray() {
    TrayIcon* icon = tray_icon.load();
    if (!icon) return;
    try {
        icon->stop();
    } catch (const std::exception&) {
        // The quit goes on without the icon.
    }
}

void KLROClient::tray_notify(const QString& message) {
    TrayIcon* icon = tray_icon.load();
    if (!icon) return;
    try {
        icon->notify(message, "Kolra");
    } catch (const std::exception&) {
        // A notification that cannot be shown is dropped.
    }
}
