#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

#include "connection/connection_state.h"
#include "desktop/desktop_notifier.h"
#include "desktop/qt_tray_icon.h"
#include "desktop/tray_icon.h"

class SessionController;

// The tray icon, its menu and its look. Follows the session: the image and the title show
// whether the tunnel is connected (or lost), the Connect/Disconnect entries whether one is held,
// and both entries are disabled while an action runs or a connect is under way (the menu reads
// the session each time it opens); the desktop is told what the session announces, through its
// notification service where it has one, else through the icon's balloon. The user's choices
// leave as signals.
class Tray : public QObject {
    Q_OBJECT

  public:
    // factory makes the icon; tests put a recording fake there, since the offscreen platform
    // has no system tray.
    Tray(const SessionController& session, bool image_support, TrayIconFactory factory,
         std::unique_ptr<DesktopNotifier> notifier = nullptr);

    // Makes the icon once; without a tray image or a system tray there is none. It starts as
    // disconnected whatever the session's state.
    void set_up(bool tray_support);
    // Image, title and menu follow the session's connected state.
    void update();
    // A desktop notification titled "Kolra": through the notifier, or its balloon while the icon
    // exists; failures are ignored.
    void notify(const QString& message);
    // Removes the icon from the tray; failures are ignored.
    void stop();
    // The icon in use, or none. Any thread.
    TrayIcon* icon() const { return icon_.load(); }

  signals:
    void showRequested();
    void connectRequested();
    void disconnectRequested();
    void settingsRequested();
    void quitRequested();

  private:
    std::vector<TrayMenuEntry> menu();

    void tell(Notice notice);
    void show_balloon(const QString& message);

    const SessionController& session_;
    const bool image_support_;
    TrayIconFactory factory_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<TrayIcon> owned_;
    std::atomic<TrayIcon*> icon_{nullptr};  // changed on the UI thread only
};
