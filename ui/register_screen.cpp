#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/klro_client.h"
#include "connection/failure_reason.h"
#include "controlplane/control_plane.h"
#include "ui/auth_reply.h"
#include "ui/widgets.h"

namespace {

struct FieldLook {
    const char* caption;
    const char* key;
    bool password;
    const char* name;  // what a screen reader says
};

constexpr FieldLook FIELDS[] = {
    {"USERNAME *", "user", false, "Username"},
    {"EMAIL *", "email", false, "Email"},
    {"PASSWORD *", "pass", true, "Password"},
};

// Scrolls the area by whole units of a tenth of its visible height; a wheel turned away from
// the user (positive delta) scrolls towards the top.
bool scroll_by_wheel(QScrollArea* area, int delta) {
    if (!area) return false;
    const int units = -(delta / 120);
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->value() + units * (area->viewport()->height() / 10));
    return true;
}

// Blocks; for worker threads.
AuthOutcome create_account(ControlPlane& plane, const std::string& user, const std::string& email,
                           const std::string& pass) {
    try {
        return read_auth_reply(plane.register_account(user, email, pass));
    } catch (const ApiError& error) {
        AuthOutcome outcome;
        outcome.reason = request_failure_reason(error);
        return outcome;
    }
}

}  // namespace

void KLROClient::show_register() {
    QWidget* page = begin_screen(400, 680);
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);

    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(false);
    // Selectors keep the background off the widgets inside the view.
    area->setStyleSheet(
        QString("QScrollArea, QWidget#qt_scrollarea_viewport { background: %1; }").arg(C["bg"]));
    page_layout->addWidget(area);

    QFrame* container = make_panel(C["bg"]);
    container->setFixedWidth(400);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(35, 15, 35, 15);
    column->setSpacing(0);

    auto* back = make_button("← Back", {9, false, C["accent"], C["bg"], {}, false, 0});
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addSpacing(5);
    column->addWidget(make_label("Create Account", 20, true, C["text"]));
    column->addSpacing(2 + 8);

    QFrame* card = make_panel(C["card"]);
    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(18, 15, 18, 15);
    form->setSpacing(0);
    reg.clear();
    for (const FieldLook& field : FIELDS) {
        form->addSpacing(5);
        form->addWidget(make_label(field.caption, 8, true, C["dim"]));
        form->addSpacing(1);
        QLineEdit* entry = make_entry(9, 5, C["text"], C["input"], field.password);
        name_control(entry, field.name, "Required");
        form->addWidget(entry);
        reg[field.key] = entry;
    }
    form->addSpacing(10);
    terms = new QCheckBox("I accept the Terms of Service");
    terms->setFont(ui_font(9));
    // The style fills the tick area with the palette's Base; a background in the style sheet
    // would replace it, so the box stays transparent over the card.
    QPalette tick_area = terms->palette();
    tick_area.setColor(QPalette::Base, C.color("input"));
    terms->setPalette(tick_area);
    terms->setStyleSheet(QString("QCheckBox { color: %1; border: 1px solid transparent; }"
                                 " QCheckBox:focus { border-color: %2; }")
                             .arg(C["text"], focus_colour()));
    form->addWidget(terms, 0, Qt::AlignLeft);
    form->addSpacing(8);
    auto* create = make_button("CREATE ACCOUNT", {10, true, WHITE, C["green"], {}, true, 8});
    form->addWidget(create);
    column->addWidget(card);
    column->addSpacing(8 + 6);
    reg_status = make_label("", 9, false, C["dim"], C["bg"]);
    reg_status->setAlignment(Qt::AlignHCenter);
    reg_status->setProperty("announce", true);
    column->addWidget(reg_status);
    column->addSpacing(6);

    page->show();
    container->adjustSize();
    area->setWidget(container);

    page->installEventFilter(root);
    for (QWidget* w : page->findChildren<QWidget*>()) w->installEventFilter(root);
    QPointer<QScrollArea> scroller = area;
    root->on_wheel = [scroller](int delta) { return scroll_by_wheel(scroller, delta); };

    chain_focus({back, reg[FIELDS[0].key], reg[FIELDS[1].key], reg[FIELDS[2].key], terms, create});
    name_control(back, "Back", "Back to sign-in");
    reg[FIELDS[0].key]->setFocus(Qt::OtherFocusReason);
    follow_busy(session, {back, create});
    QObject::connect(back, &QPushButton::clicked, page, [this] { show_login(); });
    QObject::connect(create, &QPushButton::clicked, page, [this] { do_register(); });
}

void KLROClient::do_register() {
    if (session.busy()) return;
    const auto field = [this](const char* key) {
        const auto it = reg.find(key);
        return it != reg.end() && it->second ? it->second->text().trimmed() : QString();
    };
    const QString user = field("user"), email = field("email"), pass = field("pass");
    if (user.isEmpty() || email.isEmpty() || pass.isEmpty()) {
        set_label(reg_status, "Fill required fields (*)", C["red"]);
        return;
    }
    if (!terms || !terms->isChecked()) {
        set_label(reg_status, "Accept Terms of Service", C["red"]);
        return;
    }
    set_label(reg_status, "Creating account...", C["dim"]);
    if (reg_status) reg_status->setToolTip({});
    session.set_busy(true);
    session.run<AuthOutcome>({
        [user = user.toStdString(), email = email.toStdString(), pass = pass.toStdString(),
         plane = session.plane()] { return create_account(*plane, user, email, pass); },
        [this, user](AuthOutcome& outcome) {
            session.set_busy(false);
            show_account_outcome(outcome, user);
        },
        [this] { return session.quitting.load(); },
    });
}

void KLROClient::show_account_outcome(const AuthOutcome& outcome, const QString& user) {
    switch (outcome.kind) {
        case AuthOutcome::Kind::Unreadable:
            set_label(reg_status, "Connection error", C["red"]);
            if (reg_status) reg_status->setToolTip(QString::fromStdString(outcome.reason));
            return;
        case AuthOutcome::Kind::Refused:
            set_label(reg_status, outcome.detail, C["red"]);
            if (reg_status) reg_status->setToolTip(QString::fromStdString(outcome.reason));
            return;
        case AuthOutcome::Kind::Success:
            break;
    }
    if (outcome.token) {
        token.set(outcome.token);
        username = user.toStdString();
        QMessageBox::information(root, "Success", "Account created!");
        show_main();
    } else {
        QMessageBox::information(root, "Success", "Account created! Please log in.");
        show_login();
    }
}
