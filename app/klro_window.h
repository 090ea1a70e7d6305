#pragma once

#include <QWidget>

#include <functional>

// The one top-level window. Its close request is handed to the client.
class KLROWindow : public QWidget {
    Q_OBJECT
  public:
    KLROWindow();

    std::function<void()> on_close_request;

  protected:
    void closeEvent(QCloseEvent* event) override;
};
