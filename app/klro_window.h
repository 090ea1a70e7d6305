#pragma once

#include <QWidget>

#include <functional>

// The one top-level window. Its close request and wheel events are handed to the client.
class KLROWindow : public QWidget {
    Q_OBJECT
  public:
    KLROWindow();

    std::function<void()> on_close_request;
    // Set by screens that scroll with the wheel anywhere in the window; returns true when the
    // event was used.
    std::function<bool(int delta)> on_wheel;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
