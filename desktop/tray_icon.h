#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

// One entry of the tray menu; a separator has no text.
struct TrayMenuEntry {
    QString text;
    bool enabled = true;
    std::function<bool()> visible;  // shown always when empty
    std::function<void()> action;
    std::function<bool()> available = {};  // enabled when it holds; always when empty
    bool is_separator() const { return text.isEmpty(); }
};

// The tray icon as the client uses it: a thin seam over the system tray so that menu states
// and titles can be checked where no tray exists.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void set_image(const QImage& image) = 0;
    virtual void set_title(const QString& title) = 0;
    // Evaluates the entries' visibility and availability again.
    virtual void refresh_menu() = 0;
    virtual void notify(const QString& message, const QString& title) = 0;
    // Removes the icon from the tray.
    virtual void stop() = 0;
};
