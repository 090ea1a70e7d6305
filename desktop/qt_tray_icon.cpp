/*
 * Wraps the system tray icon and its menu, built once from a list of entries. Each entry gets one
 * action at the same index, and refresh_menu walks both lists together to apply the entries'
 * tests. That happens during construction, whenever the menu is about to open and when a caller
 * asks, so the tests must be ready to run before the constructor is called.
 */
#include "desktop/qt_tray_icon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#ifndef _WIN32
#include "desktop/notice_balloon.h"
#endif

QtTrayIcon::QtTrayIcon(std::vector<TrayMenuEntry> entries, const QImage& image,
                       const QString& title)
    : entries_(std::move(entries)),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
    tray_->setObjectName("kolra");
    for (const TrayMenuEntry& entry : entries_) {
        if (entry.is_separator()) {
            // Separators are stored too; without them the later indexes of actions_ and entries_
            // would no longer match.
            actions_.push_back(menu_->addSeparator());
            continue;
        }
        QAction* action = menu_->addAction(entry.text);
        action->setEnabled(entry.enabled);
        if (entry.action) QObject::connect(action, &QAction::triggered, entry.action);
        actions_.push_back(action);
    }
    QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] { refresh_menu(); });
    refresh_menu();
    // The tray icon does not take ownership of the menu. menu_ is declared before tray_, so it is
    // destroyed after it.
    tray_->setContextMenu(menu_.get());
    set_image(image);
    set_title(title);
}

QtTrayIcon::~QtTrayIcon() {
    tray_->hide();
}

void QtTrayIcon::set_image(const QImage& image) {
    tray_->setIcon(QIcon(QPixmap::fromImage(image)));
}

void QtTrayIcon::set_title(const QString& title) {
    tray_->setToolTip(title);
}

void QtTrayIcon::refresh_menu() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TrayMenuEntry& entry = entries_[i];
        // An entry without a test keeps the state it was built with.
        if (entry.visible) actions_[i]->setVisible(entry.visible());
        // An entry declared disabled stays disabled even when its test says it is available.
        if (entry.available) actions_[i]->setEnabled(entry.enabled && entry.available());
    }
}

// Windows shows the icon's balloon in the system's look; elsewhere Qt's balloon would draw fixed
// colours, so the notice is the client's own.
void QtTrayIcon::notify(const QString& message, const QString& title) {
#ifdef _WIN32
    tray_->showMessage(title, message);
#else
    // The geometry can be empty where the platform does not tell the icon's place; the notice then
    // goes to the corner.
    NoticeBalloon::show_notice(title, message, tray_->geometry());
#endif
}

void QtTrayIcon::stop() {
    tray_->hide();
}

std::unique_ptr<TrayIcon> make_system_tray_icon(std::vector<TrayMenuEntry> entries, QImage image,
                                                QString title) {
    auto icon = std::make_unique<QtTrayIcon>(std::move(entries), image, title);
    icon->tray()->show();
    return icon;
}
