#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

#include "desktop/qt_tray_icon.h"
#include "desktop/tray_icon.h"

class SessionController;

// The tray icon, its menu and its look. Follows the session: the image, the title and the
// Connect/Disconnect entries show whether a tunnel is up, and both entries are disabled while
// an action runs (the menu reads the session each time it opens). The user's choices leave as
// signals.
class Tray : public QObject {
    Q_OBJECT

  public:
    Tray(const SessionController& session, bool image_support);

    // Makes the icon once; without a tray image or a system tray there is none. It starts as
    // disconnected whatever the session's state.
    void set_up(bool tray_support);
    // Image, title and menu follow the session's connected state.
    void update();
    // A desktop notification titled "Kolra" while the icon exists; failures are ignored.
    void notify(const QString& message);
    // Removes the icon from the tray; failures are ignored.
    void stop();

    // Makes the icon; tests put a recording fake here, since the offscreen platform has no
    // system tray.
    TrayIconFactory factory = make_system_tray_icon;
    // The icon in use, or none. Read from any thread; changed on the UI thread only.
    std::atomic<TrayIcon*> icon{nullptr};

  signals:
    void showRequested();
    void connectRequested();
    void disconnectRequested();
    void settingsRequested();
    void quitRequested();

  private:
    std::vector<TrayMenuEntry> menu();

    const SessionController& session_;
    const bool image_support_;
    std::unique_ptr<TrayIcon> owned_;
};
