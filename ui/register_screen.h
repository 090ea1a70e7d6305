#pragma once

#include <map>
#include <string>

#include "base/palette.h"
#include "ui/screen.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class SessionController;
struct AuthOutcome;

// The account-creation screen: user name, email and password (reg["user"], reg["email"],
// reg["pass"]), the terms box, CREATE ACCOUNT, Back (also Escape) and a status line, in a view
// that the wheel scrolls from anywhere on the screen. Its buttons follow the controller's
// busyChanged; a refused or failed attempt shows on the status line, with why in its tooltip.
class RegisterScreen : public Screen {
    Q_OBJECT

  public:
    RegisterScreen(SessionController& controller, const Palette& palette, QWidget* parent);

    QSize screen_size() const override { return {400, 680}; }
    QSize smallest_size() const override { return {400, 0}; }

    // CREATE ACCOUNT as the user pressed it: nothing while an action runs; all fields and the
    // terms box are needed, and the controller creates the account with them.
    void submit();

    std::map<std::string, QLineEdit*> reg;
    QCheckBox* terms = nullptr;
    QLabel* reg_status = nullptr;
    // Under "Connection error": why, in a sentence.
    QLabel* reg_reason = nullptr;

  signals:
    // The controller has been asked to create the account.
    void accountRequested();
    void backRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QScrollArea* build_area();
    QWidget* build_card();
    QString field(const char* key) const;
    // A refusal or failure on the status line; a success leaves it to whoever moves on.
    void show_outcome(const AuthOutcome& outcome);
    void show_reason(const QString& reason);

    SessionController& controller_;
    const Palette C;
    QScrollArea* area_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* create_ = nullptr;
};
