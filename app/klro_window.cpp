#include "app/klro_window.h"

#include <QCloseEvent>

KLROWindow::KLROWindow() : QWidget(nullptr) {}

void KLROWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (on_close_request) on_close_request();
}
