#pragma once

#include <QSize>
#include <QWidget>

// A screen of the main window: the window takes the size the screen declares while it shows it,
// unless the display is smaller.
class Screen : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    virtual QSize screen_size() const = 0;
    // The least the screen can be given without cutting anything; the window scrolls a screen
    // that would need less. A screen that scrolls itself can take any height.
    virtual QSize smallest_size() const { return screen_size(); }
};
