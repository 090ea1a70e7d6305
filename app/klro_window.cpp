/*
 * Holds the screens in a stacked layout inside a scroll area and gives the window a fixed size to
 * suit the current one. show_screen() records the wanted size and fit() applies it, again whenever
 * the window is shown or changes display. Show, hide and state events all end in tell_view(),
 * which emits inViewChanged only when the answer differs from the last one told.
 */
#include "app/klro_window.h"

#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWindow>

#include "base/palette.h"
#include "ui/screen.h"

// Keeps a reference to the palette, which therefore has to outlive the window.
KLROWindow::KLROWindow(const Palette& palette)
    : QWidget(nullptr), C(palette), view_(new QScrollArea), host_(new QWidget) {
    setWindowTitle("Kolra");
    setFixedSize(580, 550);
    // The selectors name the view and the host by object name, so these must match the names set
    // below.
    setStyleSheet(QString("KLROWindow, QScrollArea#window_view, QWidget#window_host "
                          "{ background: %1; }")
                      .arg(C["bg"]));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    view_->setObjectName("window_view");
    view_->setFrameShape(QFrame::NoFrame);
    view_->setFocusPolicy(Qt::NoFocus);
    view_->setWidgetResizable(true);
    host_->setObjectName("window_host");
    pages_ = new QStackedLayout(host_);
    pages_->setContentsMargins(0, 0, 0, 0);
    view_->setWidget(host_);
    frame->addWidget(view_);
}

QSize KLROWindow::room() const {
    const QScreen* shown_on = screen();
    // Without a known display the size has no limit.
    if (!shown_on) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // With a free area of 960x516 and a frame of 31 above and 1 on each other side, 958x484 is
    // left; a screen of 580x550 then gets 580x484 and scrolls.
    return shown_on->availableGeometry().size().shrunkBy(frame);
}

void KLROWindow::fit() {
    // The screen keeps its declared size inside the view; the window is never larger than the
    // screen's free area, and the view scrolls what does not fit.
    setFixedSize(wanted_.boundedTo(room()));
}

// The page's own background, set before its children are polished, which a style set later
// would do again.
void KLROWindow::style_page(QWidget* page) const {
    // The object name marks a page already styled, so a prepared screen is not styled again when
    // shown.
    if (page->objectName() == "page") return;
    page->setObjectName("page");
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setStyleSheet(QString("QWidget#page { background: %1; }").arg(C["bg"]));
}

void KLROWindow::add_hidden(Screen* screen) {
    style_page(screen);
    screen->hide();
    // Becomes a child of the host but not yet a page of the stack; show_screen() adds it there.
    keeping_focus(screen, [&] { screen->setParent(host_); });
}

// Moving a screen into the host takes the focus out of it; the control it chose gets it back.
void KLROWindow::keeping_focus(Screen* screen, const std::function<void()>& move) {
    const QPointer<QWidget> chosen = screen->focusWidget();
    move();
    // Acts only if the move made the control lose its place as the chosen one.
    if (chosen && chosen->focusWidget() != chosen) chosen->setFocus(Qt::OtherFocusReason);
}

void KLROWindow::show_screen(Screen* screen) {
    style_page(screen);
    wanted_ = screen->screen_size();
    host_->setMinimumSize(screen->smallest_size());
    fit();
    if (pages_->indexOf(screen) < 0) keeping_focus(screen, [&] { pages_->addWidget(screen); });
    pages_->setCurrentWidget(screen);
    screen->show();
    // Lays the page out now instead of on a later turn of the event loop.
    pages_->activate();
}

void KLROWindow::clear(QWidget* keep) {
    QList<QWidget*> children = host_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Screens start as children of the window itself, and so do boxes such as the link question;
    // they go too.
    children += findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child == keep || child == view_) continue;
        pages_->removeWidget(child);
        child->hide();
        // Detached at once, so a second clear() does not find it, but deleted later: the call
        // often comes from a signal of the very screen being removed.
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
    if (!wanted_.isEmpty()) fit();
    // The native window exists only once the widget is shown, and the flag keeps later shows from
    // connecting again.
    if (!follows_screen_ && windowHandle()) {
        follows_screen_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] {
            if (!wanted_.isEmpty()) fit();
        });
    }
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
    // Stored before the signal, so a change caused by a slot is compared with the new state.
    told_in_view_ = in_view();
    emit inViewChanged(told_in_view_);
}
