#include "ui/push_button.h"

#include <QKeyEvent>

void PushButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!enter || !plain) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // A held key presses once.
    if (!event->isAutoRepeat()) click();
    event->accept();
}

// Qt asks a focused button that is being disabled to hand its focus on; the Tab keys reach a
// disabled button's parent instead, so they still move the focus.
bool PushButton::focusNextPrevChild(bool next) {
    if (!isEnabled() && hasFocus()) return true;
    return QPushButton::focusNextPrevChild(next);
}
