#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "desktop/tray_icon.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

// Makes the tray icon from its menu, its first image and its title (the tooltip).
using TrayIconFactory =
    std::function<std::unique_ptr<TrayIcon>(std::vector<TrayMenuEntry>, QImage, QString)>;

// The tray icon on the system tray, living in the UI thread's event loop. The menu opens on the
// platform's menu gesture; activating the icon itself does nothing. Entries with a visibility
// test are shown or hidden, and entries with an availability test enabled or disabled, each time
// the menu is about to open and at every refresh.
class QtTrayIcon : public TrayIcon {
  public:
    QtTrayIcon(std::vector<TrayMenuEntry> entries, const QImage& image, const QString& title);
    ~QtTrayIcon() override;

    void set_image(const QImage& image) override;
    void set_title(const QString& title) override;
    void refresh_menu() override;
    void notify(const QString& message, const QString& title) override;
    void stop() override;

    QSystemTrayIcon* tray() const { return tray_.get(); }
    QMenu* menu() const { return menu_.get(); }

  private:
    std::vector<TrayMenuEntry> entries_;
    std::vector<QAction*> actions_;  // one per entry, separators included
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

// The factory the client uses unless a test replaces it: a QtTrayIcon, shown at once.
std::unique_ptr<TrayIcon> make_system_tray_icon(std::vector<TrayMenuEntry> entries, QImage image,
                                                QString title);
