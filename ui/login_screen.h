#pragma once

#include <QWidget>

#include "base/palette.h"

class QLabel;
class QLineEdit;
class QPushButton;
class SessionController;
struct AuthOutcome;

// The sign-in screen: the user name and password, SIGN IN, CREATE ACCOUNT and a status line.
// Its buttons follow the controller's busyChanged; a refused or failed sign-in shows on the
// status line, with why in its tooltip.
class LoginScreen : public QWidget {
    Q_OBJECT

  public:
    LoginScreen(SessionController& controller, const Palette& palette, QWidget* parent);

    // SIGN IN as the user pressed it: nothing while an action runs; both fields are needed.
    void submit();

    QLineEdit* e_user = nullptr;
    QLineEdit* e_pass = nullptr;
    QLabel* status = nullptr;

  signals:
    // The fields as typed, trimmed and not empty.
    void signInRequested(const QString& user, const QString& pass);
    void createAccountRequested();

  private:
    QWidget* build_card();
    void show_outcome(const AuthOutcome& outcome);

    SessionController& controller_;
    const Palette C;
    QPushButton* sign_in_ = nullptr;
};
