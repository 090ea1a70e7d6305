#pragma once

#include <QPushButton>

// A push button as the keyboard expects it: Return and Enter press it, as Space does, and it
// keeps the focus while it is disabled, so that the next key goes where the user left it and
// not to the control after it (Space on CONNECT would otherwise reach the Settings button while
// the connect runs).
class PushButton : public QPushButton {
    Q_OBJECT

  public:
    using QPushButton::QPushButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};
