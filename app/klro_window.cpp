#include "app/klro_window.h"

#include <QCloseEvent>
#include <QWheelEvent>

KLROWindow::KLROWindow() : QWidget(nullptr) {}

void KLROWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (on_close_request) on_close_request();
}

bool KLROWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && on_wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (on_wheel(wheel->angleDelta().y())) return true;
    }
    return QWidget::eventFilter(watched, event);
}
