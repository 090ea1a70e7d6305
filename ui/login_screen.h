#pragma once

#include "base/palette.h"
#include "ui/screen.h"

class QLabel;
class QLineEdit;
class QPushButton;
class SessionController;
struct AuthOutcome;

// The sign-in screen: the user name and password, SIGN IN, CREATE ACCOUNT and a status line.
// Its buttons follow the controller's busyChanged; a refused or failed sign-in shows on the
// status line, with why in its tooltip and, for "Connection error", on the line below.
class LoginScreen : public Screen {
    Q_OBJECT

  public:
    LoginScreen(SessionController& controller, const Palette& palette, QWidget* parent);

    QSize screen_size() const override { return {400, 560}; }

    // SIGN IN as the user pressed it: nothing while an action runs; both fields are needed, and
    // the controller signs in with them.
    void submit();
    // The status line says that the control plane no longer accepted the sign-in.
    void show_session_expired();

    QLineEdit* e_user = nullptr;
    QLineEdit* e_pass = nullptr;
    QLabel* status = nullptr;
    // Under "Connection error": why, in a sentence.
    QLabel* status_reason = nullptr;

  signals:
    // The controller has been asked to sign in.
    void signInRequested();
    void createAccountRequested();

  private:
    QWidget* build_card();
    void show_outcome(const AuthOutcome& outcome);

    SessionController& controller_;
    const Palette C;
    QPushButton* sign_in_ = nullptr;
};
