#include "desktop/desktop_notifier.h"

// Windows shows the tray icon's balloon as its notification.
std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
    return nullptr;
}
