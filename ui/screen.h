#pragma once

#include <QSize>
#include <QWidget>

// A screen of the main window: the window takes the size the screen declares while it shows it.
class Screen : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    virtual QSize screen_size() const = 0;
};
