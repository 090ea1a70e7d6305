#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/klro_client.h"
#include "base/debug_log.h"
#include "connection/failure_reason.h"
#include "controlplane/control_plane.h"
#include "tunnel/sweeps.h"
#include "ui/auth_reply.h"
#include "ui/widgets.h"

namespace {

QLabel* caption(const Palette& C, const QString& text) {
    return make_label(text, 8, true, C["dim"]);
}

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

void KLROClient::show_login() {
    QWidget* page = begin_screen(400, 560);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(35, 20, 35, 20);
    outer->setSpacing(0);

    if (QWidget* logo = make_logo(":/assets/klro_logo.png", 64, "Logo error: ")) {
        outer->addWidget(logo, 0, Qt::AlignHCenter);
        outer->addSpacing(5);
    }
    outer->addWidget(make_label("Kolra", 22, true, C["text"]), 0, Qt::AlignHCenter);
    outer->addWidget(make_label("Decentralized Privacy Network", 9, false, C["dim"]), 0,
                     Qt::AlignHCenter);
    outer->addSpacing(15);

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
    auto* sign_in = make_button("SIGN IN", {10, true, WHITE, C["accent"], PRESSED_ACCENT, true, 8});
    form->addWidget(sign_in);
    outer->addWidget(card);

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
    outer->addSpacing(10);
    outer->addStretch(1);
    outer->addWidget(make_label("v4.3", 8, false, C["dim"]), 0, Qt::AlignHCenter);

    name_control(e_user, "Username");
    name_control(e_pass, "Password");
    status->setProperty("announce", true);
    page->show();
    chain_focus({e_user, e_pass, sign_in, create});
    e_user->setFocus(Qt::OtherFocusReason);
    follow_busy(session, {sign_in, create});
    QObject::connect(e_pass, &QLineEdit::returnPressed, page, [this] { do_login(); });
    QObject::connect(sign_in, &QPushButton::clicked, page, [this] { do_login(); });
    QObject::connect(create, &QPushButton::clicked, page, [this] { show_register(); });
}

namespace {

// Signs in and, once granted, ends the account's earlier sessions and sweeps stale tunnels.
// Blocks; for worker threads.
AuthOutcome sign_in(ControlPlane& plane, const std::string& user, const std::string& pass,
                    const TunnelEnv& tunnel) {
    AuthOutcome outcome;
    try {
        outcome = read_auth_reply(plane.login(user, pass));
    } catch (const ApiError& error) {
        outcome.reason = request_failure_reason(error);
    }
    if (outcome.kind != AuthOutcome::Kind::Success || !outcome.token) return outcome;
    try {
        plane.end_all_sessions(*outcome.token);
        cleanup_stale_wireguard(tunnel);
        log_debug("Post-login cleanup done");
    } catch (const std::exception&) {
    }
    return outcome;
}

}  // namespace

void KLROClient::do_login() {
    if (session.busy()) return;
    const QString user = e_user ? e_user->text().trimmed() : QString();
    const QString pass = e_pass ? e_pass->text().trimmed() : QString();
    if (user.isEmpty() || pass.isEmpty()) {
        set_label(status, "Enter username and password", C["red"]);
        return;
    }
    set_label(status, "Signing in...", C["dim"]);
    if (status) status->setToolTip({});
    session.set_busy(true);
    session.run<AuthOutcome>({
        [user = user.toStdString(), pass = pass.toStdString(), tunnel = env.tunnel,
         plane = session.plane()] { return sign_in(*plane, user, pass, tunnel); },
        [this, user](AuthOutcome& outcome) {
            session.set_busy(false);
            if (outcome.kind == AuthOutcome::Kind::Refused) {
                set_label(status, outcome.detail, C["red"]);
                if (status) status->setToolTip(QString::fromStdString(outcome.reason));
                return;
            }
            if (outcome.kind != AuthOutcome::Kind::Success || !outcome.token) {
                set_label(status, "Connection error", C["red"]);
                if (status) status->setToolTip(QString::fromStdString(outcome.reason));
                return;
            }
            token.set(outcome.token);
            username = user.toStdString();
            connected = false;
            current_session.reset();
            show_main();
        },
        [this] { return session.quitting.load(); },
    });
}
