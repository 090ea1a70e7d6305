#include "app/klro_window.h"

#include <QCloseEvent>
#include <QStackedLayout>

#include "base/palette.h"
#include "ui/screen.h"

KLROWindow::KLROWindow(const Palette& palette)
    : QWidget(nullptr), C(palette), pages_(new QStackedLayout(this)) {
    setWindowTitle("Kolra");
    setFixedSize(580, 550);
    setStyleSheet(QString("KLROWindow { background: %1; }").arg(C["bg"]));
    setAttribute(Qt::WA_StyledBackground, true);
    pages_->setContentsMargins(0, 0, 0, 0);
}

// The page's own background, set before its children are polished, which a style set later
// would do again.
void KLROWindow::style_page(QWidget* page) const {
    if (page->objectName() == "page") return;
    page->setObjectName("page");
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setStyleSheet(QString("QWidget#page { background: %1; }").arg(C["bg"]));
}

void KLROWindow::add_hidden(Screen* screen) {
    style_page(screen);
    screen->hide();
    screen->setParent(this);
}

void KLROWindow::show_screen(Screen* screen) {
    style_page(screen);
    setFixedSize(screen->screen_size());
    if (pages_->indexOf(screen) < 0) pages_->addWidget(screen);
    pages_->setCurrentWidget(screen);
    screen->show();
    pages_->activate();
}

void KLROWindow::clear(QWidget* keep) {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == keep) continue;
        pages_->removeWidget(child);
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

void KLROWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (on_close_request) on_close_request();
}

void KLROWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tell_view();
}

void KLROWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    tell_view();
}

void KLROWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) tell_view();
}

void KLROWindow::tell_view() {
    if (in_view() == told_in_view_) return;
    told_in_view_ = in_view();
    emit inViewChanged(told_in_view_);
}
