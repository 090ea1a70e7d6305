#pragma once

#include <QString>

#include <functional>
#include <memory>

// The desktop's own notification service: org.freedesktop.Notifications over the D-Bus session
// bus on Linux. Where there is none (Windows, a desktop without the service) the tray icon's
// balloon tells the user instead.
class DesktopNotifier {
  public:
    virtual ~DesktopNotifier() = default;
    // Shows title and message without waiting for the service; fallback runs on this thread
    // when the service cannot show them (none on the bus, an error reply).
    virtual void notify(const QString& title, const QString& message,
                        std::function<void()> fallback) = 0;
};

// The notifier of this system, or none where the tray's balloon is the desktop's way (Windows).
std::unique_ptr<DesktopNotifier> make_desktop_notifier();
