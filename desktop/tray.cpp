/*
 * Carries the session's changes to the desktop and the user's menu choices back out. A connection
 * change leads to update(), which repaints the icon, and an announced notice leads through tell()
 * to a notification. Until set_up() has made an icon, update(), show_balloon() and stop() return
 * early, while a message can still go out through the notifier. Menu actions only emit signals, so
 * nothing here acts on the connection itself.
 */
#include "desktop/tray.h"

#include <exception>
#include <optional>

#include "base/paths.h"
#include "connection/connection_status.h"
#include "connection/session_controller.h"
#include "desktop/tray_image.h"

namespace {

// States without a title of their own, Connecting among them, read as disconnected.
QString tray_title(ConnectionState state) {
    if (state == ConnectionState::Connected) return "Kolra - Connected";
    if (state == ConnectionState::ConnectionLost) return "Kolra - Connection lost";
    return "Kolra - Disconnected";
}

QString notice_text(Notice notice) {
    switch (notice) {
        case Notice::Connected:
            return "VPN Connected";
        case Notice::Disconnected:
            return "VPN Disconnected";
        case Notice::Lost:
            return "VPN Connection lost: re-connecting";
        case Notice::Reconnected:
            return "VPN Re-connected";
    }
    return {};
}

}  // namespace

Tray::Tray(const SessionController& session, bool image_support, TrayIconFactory factory,
           std::unique_ptr<DesktopNotifier> notifier)
    : session_(session),
      image_support_(image_support),
      factory_(std::move(factory)),
      notifier_(std::move(notifier)) {
    connect(&session.connection(), &ConnectionStatus::connectedChanged, this, &Tray::update);
    connect(&session, &SessionController::notified, this, &Tray::tell);
}

void Tray::tell(Notice notice) {
    notify(notice_text(notice));
}

// The menu top to bottom. Visibility and availability are evaluated each time the menu opens.
std::vector<TrayMenuEntry> Tray::menu() {
    // The menu's lambdas copy these two pointers, because they are called long after menu() has
    // returned. The session therefore has to outlive the icon.
    const SessionController* s = &session_;
    const ConnectionStatus* c = &session_.connection();
    const auto idle = [s, c] { return !s->busy() && c->state() != ConnectionState::Connecting; };
    return {
        {QString("Kolra v%1").arg(VERSION), false, {}, {}},
        {},
        {"Show Portal", true, {}, [this] { emit showRequested(); }},
        {"Connect", true, [c] { return !c->connected(); }, [this] { emit connectRequested(); },
         idle},
        {"Disconnect", true, [c] { return c->connected(); }, [this] { emit disconnectRequested(); },
         idle},
        {},
        {"Settings", true, {}, [this] { emit settingsRequested(); }},
        {"Quit", true, {}, [this] { emit quitRequested(); }},
    };
}

void Tray::set_up(bool tray_support) {
    if (!image_support_ || !tray_support || icon()) return;
    const std::optional<QImage> image = create_tray_icon_image(false);
    std::unique_ptr<TrayIcon> made =
        factory_(menu(), image.value_or(QImage()), tray_title(ConnectionState::Disconnected));
    if (!made) return;
    // Ownership is settled before the pointer is published, so a thread that reads icon() gets an
    // object already held by owned_.
    owned_ = std::move(made);
    icon_.store(owned_.get());
}

void Tray::update() {
    TrayIcon* shown = icon();
    if (!shown || !image_support_) return;
    // The connected look only while the tunnel carries traffic; the menu follows connected().
    const ConnectionState state = session_.connection().state();
    // connected() can still hold while the state is ConnectionLost. Then this is false: the image
    // is the grey one and the title "Kolra - Connection lost", yet the menu still offers
    // Disconnect.
    const bool looks_connected =
        session_.connection().connected() && state != ConnectionState::ConnectionLost;
    // Without an image the icon keeps its previous one, and the title still changes.
    if (const std::optional<QImage> image = create_tray_icon_image(looks_connected)) {
        shown->set_image(*image);
    }
    shown->set_title(looks_connected ? tray_title(ConnectionState::Connected) : tray_title(state));
    try {
        shown->refresh_menu();
    } catch (const std::exception&) {
        // Image and title have changed; the menu catches up when it is next built.
    }
}

void Tray::notify(const QString& message) {
    if (notifier_) {
        // The callback holds its own copy of the message, so it does not depend on the caller's
        // string.
        notifier_->notify("Kolra", message, [this, message] { show_balloon(message); });
        return;
    }
    show_balloon(message);
}

void Tray::show_balloon(const QString& message) {
    TrayIcon* shown = icon();
    if (!shown) return;
    try {
        shown->notify(message, "Kolra");
    } catch (const std::exception&) {
        // A notification that cannot be shown is dropped.
    }
}

void Tray::stop() {
    TrayIcon* shown = icon();
    if (!shown) return;
    try {
        // owned_ keeps the object after this, so pointers taken from icon() stay valid until the
        // Tray is destroyed.
        shown->stop();
    } catch (const std::exception&) {
        // The quit goes on without the icon.
    }
}
