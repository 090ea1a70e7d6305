/*
 * Shows the sign-in and registration pages, passes what the user enters to the session and acts on
 * the outcome. Requests start from a page's signals, while outcomes come back through the
 * session's signals, which wire_sign_in connects apart from any page. A page can thus be replaced
 * without losing the answer. A success that brings a token leads to the main page.
 */
#include <QMessageBox>

#include "app/klro_client.h"
#include "connection/auth_reply.h"

void KLROClient::wire_sign_in() {
    QObject::connect(&session, &SessionController::signInFinished, ui_context_.get(),
                     [this](const AuthOutcome& outcome) {
                         // Both conditions are needed: a success without a token does not open the
                         // main page, and other outcomes change nothing here.
                         if (outcome.kind == AuthOutcome::Kind::Success && outcome.token) {
                             show_main();
                         }
                     });
    QObject::connect(&session, &SessionController::accountFinished, ui_context_.get(),
                     [this](const AuthOutcome& outcome) { show_account_outcome(outcome); });
}

void KLROClient::show_login() {
    clear();
    root->setFixedSize(400, 560);
    auto* screen = new LoginScreen(session, C, root);
    place_page(screen);
    login_screen_ = screen;
    QObject::connect(screen, &LoginScreen::signInRequested, screen,
                     [this](const QString& user, const QString& pass) {
                         session.sign_in(user, pass, env.tunnel);
                         // Begins the main page once the request has been handed over, so less is
                         // left to build when signInFinished arrives.
                         prepare_main();
                     });
    QObject::connect(screen, &LoginScreen::createAccountRequested, screen,
                     [this] { show_register(); });
}

void KLROClient::show_register() {
    clear();
    root->setFixedSize(400, 680);
    auto* screen = new RegisterScreen(session, C, root);
    place_page(screen);
    register_screen_ = screen;
    QObject::connect(screen, &RegisterScreen::accountRequested, screen,
                     [this](const QString& user, const QString& email, const QString& pass) {
                         session.register_account(user, email, pass);
                         prepare_main();
                     });
    QObject::connect(screen, &RegisterScreen::backRequested, screen, [this] { show_login(); });
}

void KLROClient::do_login() {
    if (login_screen_) login_screen_->submit();
}

void KLROClient::do_register() {
    if (register_screen_) register_screen_->submit();
}

// A failure returns at once and leaves the page as it is. A new account that comes with a token is
// already signed in; one without a token sends the user to the sign-in page.
void KLROClient::show_account_outcome(const AuthOutcome& outcome) {
    if (outcome.kind != AuthOutcome::Kind::Success) return;
    if (outcome.token) {
        // The box runs its own event loop until the user closes it, so the page changes only
        // afterwards.
        QMessageBox::information(root, "Success", "Account created!");
        show_main();
    } else {
        QMessageBox::information(root, "Success", "Account created! Please log in.");
        show_login();
    }
}
