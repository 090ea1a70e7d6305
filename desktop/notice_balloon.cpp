/*
 * Shows a short notice in a window of its own that closes after a fixed time or at a click.
 * show_notice closes the notice before, builds the new one, sizes it, places it and only then
 * shows it. Windows delete themselves on closing, and the one shared pointer to the current notice
 * follows that.
 */
#include "desktop/notice_balloon.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "base/palette.h"

namespace {

constexpr int MARGIN = 12;
constexpr int WIDTH = 320;

// Turns null by itself once the window is deleted, so a notice that timed out or was clicked away
// is not closed again.
QPointer<NoticeBalloon> shown;

QLabel* add_label(QVBoxLayout* layout, const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    // Markup in a title or message appears as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    layout->addWidget(label);
    return label;
}

}  // namespace

NoticeBalloon::NoticeBalloon(const QString& title, const QString& message)
    : QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The notice must not take the keyboard focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName("noticeBalloon");
    const Palette C;
    // The application's style sheet reaches every label; this one's rules are nearer.
    setPalette(C.qt_palette());
    setStyleSheet(QString("QFrame#noticeBalloon { background: %1; border: 1px solid %2; }"
                          " QLabel { color: %3; background: transparent; border: none; }")
                      .arg(C["card"], C["border"], C["text"]));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGIN, MARGIN / 2, MARGIN, MARGIN / 2);
    add_label(layout, title, ui_font(10, true));
    add_label(layout, message, ui_font(10));
    setFixedWidth(WIDTH);
    // Bound to this window: if it is deleted earlier, the timer's call is dropped.
    QTimer::singleShot(SHOWN, this, &QWidget::close);
}

NoticeBalloon* NoticeBalloon::show_notice(const QString& title, const QString& message,
                                          const QRect& anchor) {
    if (shown) shown->close();
    shown = new NoticeBalloon(title, message);
    // place works with width() and height(), so the size must be settled first.
    shown->adjustSize();
    shown->place(anchor);
    shown->show();
    return shown;
}

void NoticeBalloon::mousePressEvent(QMouseEvent*) {
    close();
}

// Above or below the icon, whichever side of the screen it is on; else the corner.
void NoticeBalloon::place(const QRect& anchor) {
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    // The bottom-right corner, kept when the anchor is not valid.
    QPoint at(room.right() - width() - MARGIN, room.bottom() - height() - MARGIN);
    if (anchor.isValid()) {
        const bool below = anchor.center().y() < room.center().y();
        // Centred on the icon but held inside the screen: with room from 0 to 1919 and an icon
        // centre at 1900, 1740 is cut to 1599.
        at = QPoint(qBound(room.left(), anchor.center().x() - width() / 2, room.right() - width()),
                    below ? anchor.bottom() + MARGIN : anchor.top() - height() - MARGIN);
    }
    move(at);
}
