/*
 * Builds the sign-in form and carries one sign-in from the fields to the controller and back. The
 * button and the Return key both end in submit, which checks the fields, writes the progress text
 * and calls the controller. The answer comes back through signInFinished to show_outcome, which
 * writes a refusal or an error on the status line. A granted sign-in changes nothing here.
 */
#include "ui/login_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/paths.h"
#include "connection/auth_reply.h"
#include "connection/session_controller.h"
#include "ui/widgets.h"

namespace {

QLabel* caption(const Palette& C, const QString& text) {
    return make_label(text, 8, true, C["dim"]);
}

// The two rules have the same stretch, which keeps the word in the middle at any width. The row is
// made without a parent and gets one when the caller adds it to a layout.
QWidget* divider(const Palette& C) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(make_rule(C["border"]), 1, Qt::AlignVCenter);
    layout->addWidget(make_label(" OR ", 8, false, C["dim"]));
    layout->addWidget(make_rule(C["border"]), 1, Qt::AlignVCenter);
    return row;
}

}  // namespace

LoginScreen::LoginScreen(SessionController& controller, const Palette& palette, QWidget* parent)
    : Screen(parent), controller_(controller), C(palette) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(35, 20, 35, 20);
    outer->setSpacing(0);

    // make_logo can return null; the screen then starts with the name, and the gap below the logo
    // is left out too.
    if (QWidget* logo =
            make_logo(":/assets/klro_logo_64.png", ":/assets/klro_logo.png", 64, "Logo error: ")) {
        outer->addWidget(logo, 0, Qt::AlignHCenter);
        outer->addSpacing(5);
    }
    outer->addWidget(make_label("Kolra", 22, true, C["text"]), 0, Qt::AlignHCenter);
    outer->addWidget(make_label("Decentralized Privacy Network", 9, false, C["dim"]), 0,
                     Qt::AlignHCenter);
    outer->addSpacing(15);
    // Sets e_user, e_pass and sign_in_, so it has to run before the naming, focus and signal code
    // further down.
    outer->addWidget(build_card());

    outer->addSpacing(12);
    outer->addWidget(divider(C));
    outer->addSpacing(12);
    auto* create =
        make_button("CREATE ACCOUNT", {10, true, C["text"], C["card"], C["input"], true, 8});
    outer->addWidget(create);
    outer->addSpacing(10);
    status = make_label("", 9, false, C["dim"]);
    status->setAlignment(Qt::AlignHCenter);
    outer->addWidget(status);
    status_reason = make_reason_label(C);
    outer->addWidget(status_reason);
    outer->addSpacing(10);
    outer->addStretch(1);
    outer->addWidget(make_label(QString("v%1").arg(VERSION), 8, false, C["dim"]), 0,
                     Qt::AlignHCenter);

    name_control(e_user, "Username");
    name_control(e_pass, "Password");
    status->setProperty("announce", true);
    show();
    chain_focus({e_user, e_pass, sign_in_, create});
    e_user->setFocus(Qt::OtherFocusReason);
    follow_busy(controller_, {sign_in_, create});
    // Return submits from the password field only; in the user name field it is not connected to
    // anything.
    connect(e_pass, &QLineEdit::returnPressed, this, &LoginScreen::submit);
    connect(sign_in_, &QPushButton::clicked, this, &LoginScreen::submit);
    connect(create, &QPushButton::clicked, this, &LoginScreen::createAccountRequested);
    connect(&controller_, &SessionController::signInFinished, this, &LoginScreen::show_outcome);
}

QWidget* LoginScreen::build_card() {
    QFrame* card = make_panel(C["card"]);
    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(22, 18, 22, 18);
    form->setSpacing(0);
    form->addWidget(make_label("Sign In", 14, true, C["text"]));
    form->addWidget(make_label("Enter your credentials", 9, false, C["dim"]));
    form->addSpacing(10);
    form->addWidget(caption(C, "USERNAME"));
    e_user = make_entry(10, 7, C["text"], C["input"]);
    form->addSpacing(2);
    form->addWidget(e_user);
    form->addSpacing(8);
    form->addWidget(caption(C, "PASSWORD"));
    e_pass = make_entry(10, 7, C["text"], C["input"], true);
    form->addSpacing(2);
    form->addWidget(e_pass);
    form->addSpacing(12);
    sign_in_ = make_button("SIGN IN", {10, true, WHITE, C["accent"], PRESSED_ACCENT, true, 8});
    form->addWidget(sign_in_);
    return card;
}

void LoginScreen::submit() {
    // The buttons follow the controller's busy state, but Return in the password field does not
    // pass through a button, so the check is needed here as well.
    if (controller_.busy()) return;
    const QString user = e_user->text().trimmed();
    // Blanks at either end are dropped from the password as well as the name: " abc " is sent as
    // "abc", and a field of blanks alone counts as empty.
    const QString pass = e_pass->text().trimmed();
    if (user.isEmpty() || pass.isEmpty()) {
        set_label(status, "Enter username and password", C["red"]);
        return;
    }
    // The progress text and the clearing of the last failure come before the call, so an outcome
    // that arrived during the call would not be overwritten.
    set_label(status, "Signing in...", C["dim"]);
    status->setToolTip({});
    set_label(status_reason, {}, C["dim"]);
    controller_.sign_in(user, pass);
    emit signInRequested();
}

// A granted sign-in leaves this screen; anything else stays on it.
void LoginScreen::show_outcome(const AuthOutcome& outcome) {
    // A success without a token is not let through: it falls to the code below and shows as
    // "Connection error".
    if (outcome.kind == AuthOutcome::Kind::Success && outcome.token) return;
    const bool refused = outcome.kind == AuthOutcome::Kind::Refused;
    set_label(status, refused ? outcome.detail : QString("Connection error"), C["red"]);
    status->setToolTip(QString::fromStdString(outcome.reason));
    // A refusal explains itself on the status line, so its reason goes into the tooltip alone. For
    // other failures the status text is general, and the reason is also written out below it.
    set_label(status_reason, refused ? QString() : QString::fromStdString(outcome.reason),
              C["dim"]);
}

void LoginScreen::show_session_expired() {
    set_label(status, "Your session has expired. Please sign in again.", C["yellow"]);
    // The text above is complete in itself, so the tooltip of an earlier failure is taken away.
    status->setToolTip({});
}
